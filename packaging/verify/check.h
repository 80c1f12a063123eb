// The check of package files against the statements of the rebuilders
// that /etc/brevio/rebuilders pins (man brevio-verify).
#ifndef BREVIO_VERIFY_CHECK_H
#define BREVIO_VERIFY_CHECK_H

// A file to check; with the gate, what the package manager announced
// for it (rpm's plugin adds the header that rpm read: its SHA-256 and the
// payload digest it holds), else null.
struct check_file {
  const char *path;
  const char *name, *version, *arch;
  const char *header_sha256, *payload;
  const char *sha256; // a .deb known by its digest alone (brevio's index), with no file
};

struct check_request {
  const char *root;       // "" or the root that rpm installs into
  const char *rebuilders; // the rebuilders' file, or null for ROOT/etc/brevio/rebuilders
  const char *min;        // --min, or null
  bool gate;              // dpkg's hook or rpm's plugin: the file must be root's alone, and as announced
  const check_file *files;
  int count;
};

// Says on standard output how each statement counted: 0 where enough
// counted for every file, 1 where fewer did; exits 2, said on standard
// error, where it could not check.
int check_files(const check_request &request);

// The release tools' checks of a release folder, with the caller's own
// keyring: --statement-sum, --pinned-keys, --release-signer and
// --statement-verdict (packaging/release/shared/statement_check.sh).
int release_tool(int argc, char **argv);

#endif
