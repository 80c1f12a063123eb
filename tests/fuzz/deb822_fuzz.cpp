// SPDX-License-Identifier: MIT
// brevio-verify's reading of control files and indexes: stanzas stay within
// the bytes, values are trimmed, and the version order is an order.
#include <string.h>

#include "deb822.h"
#include "fuzz_file.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

void count_relation(const char *name, const char *, const char *, void *context)
{
  CHECK(*name);
  ++*static_cast<int *>(context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);
  size_t at = 0, length;
  const char *stanza;
  buffer value{};
  while (next_stanza(text, size, &at, &stanza, &length)) {
    CHECK(stanza >= text && stanza + length <= text + size && length > 0);
    CHECK(at <= size);
    if (stanza_value(stanza, length, "Package", &value) && value.size) {
      CHECK(value.data[0] != ' ' && value.data[0] != '\t');
      CHECK(value.data[value.size - 1] != ' ' && value.data[value.size - 1] != '\n');
    }
  }
  // Two versions from the bytes, split at the first NUL or line end.
  char *copy = static_cast<char *>(malloc(size + 1));
  memcpy(copy, data, size);
  copy[size] = '\0';
  char *second = copy + strcspn(copy, "\n");
  if (*second)
    *second++ = '\0';
  int ab = compare_versions(copy, second), ba = compare_versions(second, copy);
  CHECK(sign(ab) == -sign(ba));
  CHECK(compare_versions(copy, copy) == 0);
  int relations = 0;
  each_relation(copy, count_relation, &relations);
  free(copy);
  buffer_free(&value);
  return 0;
}
