// brevio-verify: the command (man brevio-verify), dpkg's hook and the
// check that rpm's plugin runs.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "dpkg_hook.h"

namespace {

// Status 2 also stands for "could not check", so a mistyped option can't be taken for a verdict of
// 0 or 1. As it never returns, the option loop can call it and then read argv[++i] without a
// second test.
[[noreturn]] void usage()
{
  fputs("usage: brevio-verify [--min N] [--rebuilders FILE] [PACKAGE-FILE...]\n", stderr);
  exit(2);
}

const char help[] =
    "brevio-verify: whether a brevio package is what rebuilders you trust rebuilt\n"
    "from its source (man brevio-verify).\n"
    "\n"
    "  brevio-verify [--min N] [--rebuilders FILE] [PACKAGE-FILE...]\n"
    "  brevio-verify --version\n"
    "\n"
    "For each PACKAGE-FILE, or else for the brevio packages installed now, it\n"
    "counts the statements of the rebuilders that FILE (/etc/brevio/rebuilders)\n"
    "pins that give the file's own SHA256. Exits 0 when N or more counted (2\n"
    "unless the file or --min says), 1 when fewer did, 2 when it could not check.\n";

} // namespace

int main(int argc, char **argv)
{
  // Matched only as the sole argument: with more words after it, --version reaches the option loop
  // and ends in usage().
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("brevio-verify %s\n", BREVIO_VERIFY_VERSION);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--dpkg-hook") == 0)
    return dpkg_hook(argv[0][0] == '/' ? argv[0] : "/usr/bin/brevio-verify");
  if (argc == 2 && strcmp(argv[1], "--apt-pins") == 0)
    return apt_pins(argv[0][0] == '/' ? argv[0] : "/usr/bin/brevio-verify");
  // Any number of arguments goes through here, since release_tool counts them itself for each
  // mode.
  if (argc >= 2 && (strcmp(argv[1], "--statement-sum") == 0 || strcmp(argv[1], "--pinned-keys") == 0 ||
                    strcmp(argv[1], "--release-signer") == 0 || strcmp(argv[1], "--statement-verdict") == 0))
    return release_tool(argc, argv);
  check_request request{};
  bool rpm = false, announced = false;
  int i = 1;
  // Stops at the first word that is no option and leaves i on it, so options must come first: in
  // "--min 3 a.deb --gate", i ends at 3 and --gate counts as a second package word.
  for (; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--min") == 0) {
      if (i + 1 >= argc)
        usage();
      request.min = argv[++i];
    } else if (strcmp(a, "--rebuilders") == 0) {
      if (i + 1 >= argc)
        usage();
      request.rebuilders = argv[++i];
    } else if (strcmp(a, "--gate") == 0) {
      request.gate = true;
    } else if (strcmp(a, "--gate-rpm") == 0) {
      request.gate = rpm = true;
    } else if (strcmp(a, "--announced") == 0) {
      request.gate = announced = true;
    } else if (strcmp(a, "--help") == 0) {
      fputs(help, stdout);
      return 0;
    } else if (strcmp(a, "--") == 0) {
      // The break skips the loop's own i++, so "--" is stepped over here.
      i++;
      break;
    } else if (a[0] == '-') {
      usage();
    } else {
      break;
    }
  }
  int words = argc - i;
  // No words at all is refused too: with gate set and a count of 0, check_files would have nothing
  // to look at and return 0, a pass.
  if (rpm && (words == 0 || words % 6 != 0)) {
    fputs("brevio-verify: --gate-rpm takes NAME VERSION ARCH FILE HEADER-SHA256 PAYLOAD-DIGEST for each package\n",
          stderr);
    return 2;
  }
  if (announced && (words == 0 || words % 4 != 0)) {
    fputs("brevio-verify: --announced takes NAME VERSION ARCH SHA256 for each .deb\n", stderr);
    return 2;
  }
  if (request.gate && !rpm && !announced && (words == 0 || words % 4 != 0)) {
    fputs("brevio-verify: --gate takes NAME VERSION ARCH FILE for each package\n", stderr);
    return 2;
  }
  // The root that rpm installs into, without its last '/'.
  static char root[PATH_MAX];
  const char *given = getenv("BREVIO_VERIFY_ROOT");
  snprintf(root, sizeof root, "%s", given ? given : "");
  // "/mnt/" becomes "/mnt" and "/" becomes "", so that root followed by "/etc/..." has no doubled
  // slash.
  for (size_t length = strlen(root); length > 0 && root[length - 1] == '/'; length--)
    root[length - 1] = '\0';
  request.root = root;
  int per = rpm ? 6 : request.gate ? 4 : 1;
  // One entry more than needed, as calloc of 0 may return null and look like a failure. Zeroed, so
  // a plain path leaves the announced fields null.
  check_file *files = static_cast<check_file *>(calloc(size_t(words / per + 1), sizeof *files));
  if (!files)
    return 2;
  for (int k = 0; k < words / per; k++) {
    char **w = argv + i + k * per;
    if (per == 1) {
      files[k].path = w[0];
    } else if (announced) {
      // Lower case only, because check_files compares the digest with the statement's sum by
      // strcmp.
      if (strlen(w[3]) != 64 || strspn(w[3], "0123456789abcdef") != 64) {
        fputs("brevio-verify: --announced takes a SHA256 of 64 hex digits\n", stderr);
        free(files);
        return 2;
      }
      // The digest stands in for the path, and as sha256 it keeps check_files from opening a file.
      files[k] = check_file{w[3], w[0], w[1], w[2], nullptr, nullptr, w[3]};
    } else {
      files[k] = check_file{w[3], w[0], w[1], w[2], rpm ? w[4] : nullptr, rpm ? w[5] : nullptr, nullptr};
    }
  }
  request.files = files;
  request.count = words / per;
  int status = check_files(request);
  free(files);
  return status;
}
