# shellcheck shell=bash
# brevio's repository file for dnf, yum and zypper (sourced, not run), as
# brevio-release installs it and the repository serves it. type and
# autorefresh are zypper's: without autorefresh it never looks for updates
# by itself; dnf ignores both. includepkgs is dnf's: it takes only the
# release's own packages from this repository, so that a package of
# another name in brevio's metadata (another origin's update, signed again
# by brevio's key) never stands in for that origin's own copy, which the
# gate would refuse as brevio's; zypper has no such option, and ignores it.

# Whether URL can go into the files that apt, dnf and zypper parse: a
# plain http(s) URL only.
plain_url() { [[ $1 =~ ^https?://[A-Za-z0-9.:@%_~+/-]+$ ]]; } # URL

repo_file() { # URL
  cat <<REPO
[brevio]
name=brevio
type=rpm-md
baseurl=$1/rpm/\$basearch
enabled=1
autorefresh=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-brevio
includepkgs=brevio brevio-verify brevio-release
REPO
}
