// SPDX-License-Identifier: MIT
// brevio-verify's reading of a release's evidence from any bytes: an
// .rpm's header found within the file, a statement's fields and sums
// found within its text, a clearsigned text without its armour, and a
// text of fingerprints.
#include <stdlib.h>
#include <string.h>

#include "evidence.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  size_t start, length;
  if (rpm_header_start(data, size, &start))
    CHECK(start <= size && start >= 96);
  if (rpm_header_span(data, size, &start, &length))
    CHECK(start <= size && length <= size - start && length >= 16);
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  buffer value{};
  if (statement_field(text, "Release", &value))
    CHECK(value.data && !strchr(value.data, '\n'));
  named_sum *sums = nullptr;
  int count = statement_file_sums(text, &sums);
  CHECK(count >= 0);
  for (int i = 0; i < count; i++)
    CHECK(strlen(sums[i].sum) <= 64 && strlen(sums[i].name) < sizeof sums[i].name && sums[i].name[0]);
  free(sums);
  buffer plain{};
  unarmoured_text(reinterpret_cast<const char *>(data), size, &plain);
  // (Each line kept ends in a line feed, and no line grows.)
  CHECK(plain.size == 0 || plain.data[plain.size - 1] == '\n');
  CHECK(plain.size <= size + 1);
  buffer_free(&plain);
  char keys[8][65], bad[64];
  int line = 0;
  int found = fingerprint_lines(reinterpret_cast<const char *>(data), size, keys, 8, &line, bad, sizeof bad);
  CHECK(found >= -1 && found <= 8);
  for (int i = 0; i < found; i++)
    CHECK((strlen(keys[i]) == 40 || strlen(keys[i]) == 64) &&
          strspn(keys[i], "0123456789ABCDEF") == strlen(keys[i]));
  if (found < 0)
    CHECK(line >= 1);
  buffer_free(&value);
  free(text);
  return 0;
}
