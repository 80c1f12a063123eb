#include "release_names.h"

#include <string.h>

const char *const release_names[4] = {"brevio", "brevio-verify", "brevio-archive-keyring", "brevio-release"};

bool release_package(const char *name)
{
  // (No <algorithm>: the release's builds take the C library's headers
  // from a sysroot, where the C++ headers' include_next finds none.)
  // cppcheck-suppress useStlAlgorithm
  for (const char *n : release_names)
    if (strcmp(n, name) == 0)
      return true;
  return false;
}
