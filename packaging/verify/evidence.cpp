#include "evidence.h"

#include <stdint.h>
#include <string.h>

namespace {

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

} // namespace

// Where an .rpm's header begins: after the 96-byte lead and the
// signature header (16 bytes, 16 an entry and its data, padded to 8).
bool rpm_header_start(const unsigned char *data, size_t size, size_t *start)
{
  if (size < 112)
    return false;
  uint64_t entries = be32(data + 104), bytes = be32(data + 108);
  uint64_t at = 96 + (16 + 16 * entries + bytes + 7) / 8 * 8;
  if (at > size)
    return false;
  *start = size_t(at);
  return true;
}

bool rpm_header_span(const unsigned char *data, size_t size, size_t *start, size_t *length)
{
  if (!rpm_header_start(data, size, start) || size - *start < 16)
    return false;
  uint64_t n = 16 + 16 * uint64_t(be32(data + *start + 8)) + be32(data + *start + 12);
  if (n > size - *start)
    return false;
  *length = size_t(n);
  return true;
}

// The value of a statement's field: the first line "NAME: VALUE".
bool statement_field(const char *text, const char *name, buffer *out)
{
  size_t length = strlen(name);
  for (const char *line = text; line && *line;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? size_t(end - line) : strlen(line);
    if (n >= length + 2 && strncmp(line, name, length) == 0 && line[length] == ':' && line[length + 1] == ' ') {
      buffer_clear(out);
      buffer_add(out, line + length + 2, n - length - 2);
      return true;
    }
    line = end ? end + 1 : nullptr;
  }
  return false;
}

bool statement_sum_of(const char *text, const char *name, const char **sum, size_t *length)
{
  const char *files = strstr(text, "\nFiles:\n");
  const char *after = strncmp(text, "Files:\n", 7) == 0 ? text + 7 : files ? files + 8 : nullptr;
  for (const char *line = after; line && *line == ' ';) {
    const char *end = strchr(line, '\n');
    size_t n = end ? size_t(end - line) : strlen(line);
    const char *first = line + 1;
    size_t first_length = strcspn(first, " \n");
    const char *second = first + first_length;
    while (*second == ' ')
      second++;
    size_t second_length = strcspn(second, " \n");
    if (second < line + n && second_length == strlen(name) && strncmp(second, name, second_length) == 0) {
      *sum = first;
      *length = first_length;
      return true;
    }
    line = end ? end + 1 : nullptr;
  }
  return false;
}
