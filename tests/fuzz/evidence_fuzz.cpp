// SPDX-License-Identifier: MIT
// brevio-verify's reading of a release's evidence from any bytes: an
// .rpm's header found within the file, and a statement's fields and sums
// found within its text.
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
  const char *sum;
  if (statement_sum_of(text, "brevio_0.1.0_amd64.deb", &sum, &length))
    CHECK(sum >= text && sum + length <= text + strlen(text));
  buffer_free(&value);
  free(text);
  return 0;
}
