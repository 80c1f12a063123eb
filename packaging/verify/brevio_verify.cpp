// brevio-verify: the command (man brevio-verify) and dpkg's hook. The
// checks of statements are the checker's, in libexec beside this
// program's folder; dpkg's hook (--dpkg-hook) decides here which archives
// it is given.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dpkg_hook.h"

namespace {

// The checker of this installation: ../libexec/brevio-verify/check from
// the folder that holds this program, under whatever root it lies.
bool checker_path(char *out, size_t size)
{
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return false;
  self[n] = '\0';
  for (int i = 0; i < 2; i++) {
    char *slash = strrchr(self, '/');
    if (!slash)
      return false;
    *slash = '\0';
  }
  return snprintf(out, size, "%s/libexec/brevio-verify/check", self) < static_cast<int>(size);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("brevio-verify %s\n", BREVIO_VERIFY_VERSION);
    return 0;
  }
  char checker[PATH_MAX];
  if (!checker_path(checker, sizeof checker)) {
    fprintf(stderr, "brevio-verify: cannot find its own folder in /proc/self/exe\n");
    return argc == 2 && strcmp(argv[1], "--dpkg-hook") == 0 ? 1 : 2;
  }
  if (argc == 2 && strcmp(argv[1], "--dpkg-hook") == 0)
    return dpkg_hook(checker);
  execv(checker, argv);
  fprintf(stderr, "brevio-verify: the checker %s is missing or cannot run (%s): install brevio-verify again\n", checker,
          strerror(errno));
  return 2;
}
