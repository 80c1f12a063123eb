# shellcheck shell=bash
# The Debian archive that every root of brevio's is laid from, chosen in
# one way (sourced, not run): BREVIO_DEBIAN_MIRROR where set, else the
# archive that this machine's apt takes its own release from.
debian_mirror() {
  if [ -n "${BREVIO_DEBIAN_MIRROR:-}" ]; then echo "$BREVIO_DEBIAN_MIRROR"; return; fi
  local codename one_line=() deb822=() f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && one_line+=("$f"); done
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && deb822+=("$f"); done
  {
    # One-line sources: deb [options] URI SUITE COMPONENT...
    [ ${#one_line[@]} -eq 0 ] || awk -v suite="$codename" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) print $i }' "${one_line[@]}"
    # deb822 sources, one paragraph an entry.
    [ ${#deb822[@]} -eq 0 ] || awk -v suite="$codename" 'BEGIN { RS = ""; FS = "\n" } {
        types = uris = suites = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i; else if ($i ~ /^URIs:/) uris = $i
          else if ($i ~ /^Suites:/) suites = $i; else if ($i ~ /^Enabled: *no/) enabled = 0
        }
        if (enabled && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
          split(uris, u, " "); print u[2] } }' "${deb822[@]}"
  } | sed -n 1p
}
