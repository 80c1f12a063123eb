// SPDX-License-Identifier: MIT
// brevio-verify's reading of OpenPGP packets: armour, hex or base64 turned
// into no more bytes than there is room for, and key IDs read from any
// bytes without reading past them.
#include <stdlib.h>

#include "fuzz_file.h"
#include "openpgp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  unsigned char *binary = static_cast<unsigned char *>(malloc(size + 1));
  size_t n = openpgp_binary(reinterpret_cast<const char *>(data), size, binary, size + 1);
  CHECK(n <= size + 1);
  uint64_t ids[8];
  int unnamed;
  CHECK(keyring_key_ids(data, size, ids, 8) <= 8);
  CHECK(signature_issuers(data, size, ids, 8, &unnamed) <= 8);
  CHECK(unnamed >= 0);
  if (n) {
    CHECK(keyring_key_ids(binary, n, ids, 8) <= 8);
    CHECK(signature_issuers(binary, n, ids, 8, &unnamed) <= 8);
  }
  free(binary);
  return 0;
}
