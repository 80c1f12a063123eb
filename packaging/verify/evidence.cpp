/*
 * Finds the header inside an .rpm and picks fields, file sums and fingerprints out of text,
 * working on bytes the caller already holds. rpm_header_span builds on rpm_header_start; the other
 * parsers stand apart, and no state is kept between calls. statement_field and statement_file_sums
 * need text that ends in a null byte, while the rest go by an explicit size and never read past
 * it.
 */
#include "evidence.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

} // namespace

// Where an .rpm's header begins: after the 96-byte lead and the
// signature header (16 bytes, 16 an entry and its data, padded to 8).
bool rpm_header_start(const unsigned char *data, size_t size, size_t *start)
{
  // 112 is the lead plus the signature header's fixed 16 bytes, whose last two words, at 104 and
  // 108, are read next.
  if (size < 112)
    return false;
  uint64_t entries = be32(data + 104), bytes = be32(data + 108);
  // With 1 entry and 4 bytes of data, 16 + 16 + 4 = 36 is padded to 40, so the header begins at
  // 136. The sum is done in 64 bits, so that large 32-bit counts can't wrap round and pass the
  // check below.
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
  // The header has the same layout as the signature header, but its length is taken without
  // padding, since only the bytes themselves are digested.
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
    // The colon and blank must follow at once, so a longer name that begins with NAME doesn't
    // match. "NAME: " with nothing after it is found, with an empty value; where no line matches,
    // OUT keeps what it held.
    if (n >= length + 2 && strncmp(line, name, length) == 0 && line[length] == ':' && line[length + 1] == ' ') {
      buffer_clear(out);
      buffer_add(out, line + length + 2, n - length - 2);
      return true;
    }
    line = end ? end + 1 : nullptr;
  }
  return false;
}

void unarmoured_text(const char *data, size_t size, buffer *out)
{
  const char *begin = "-----BEGIN PGP SIGNED MESSAGE-----";
  const char *end_of_data = data + size;
  bool signed_text = false, header = false;
  for (const char *line = data; line < end_of_data;) {
    const char *end = static_cast<const char *>(memchr(line, '\n', size_t(end_of_data - line)));
    size_t n = end ? size_t(end - line) : size_t(end_of_data - line);
    // Only the very first line can open a clearsigned text; the same words further down are plain
    // content.
    if (line == data && n == strlen(begin) && memcmp(line, begin, n) == 0) {
      signed_text = header = true;
    } else if (signed_text && header) {
      // The armour's own header lines are dropped up to and including the first empty line, where
      // the signed text begins.
      header = n != 0;
    } else if (signed_text && n == 29 && memcmp(line, "-----BEGIN PGP SIGNATURE-----", 29) == 0) {
      break;
    } else {
      const char *from = n >= 2 && line[0] == '-' && line[1] == ' ' ? line + 2 : line;
      buffer_add(out, from, n - size_t(from - line));
      buffer_add(out, "\n", 1);
    }
    line += n + 1;
  }
}

int statement_file_sums(const char *text, named_sum **out)
{
  int count = 0, room = 16;
  *out = static_cast<named_sum *>(calloc(size_t(room), sizeof **out));
  const char *files = strncmp(text, "Files:\n", 7) == 0 ? text : strstr(text, "\nFiles:\n");
  // A match inside the text starts at the line feed before "Files:", so the search skips that one
  // to find the end of the "Files:" line itself.
  const char *line = files ? strchr(files + (files == text ? 0 : 1), '\n') : nullptr;
  // The first line that doesn't begin with a blank ends the list.
  for (line = line ? line + 1 : nullptr; line && *line == ' ' && *out;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? size_t(end - line) : strlen(line);
    // " SUM NAME": two words after the blank.
    const char *word = line;
    const char *stop = line + n;
    const char *w[2] = {};
    size_t length[2] = {};
    int found = 0;
    while (found < 2) {
      while (word < stop && (*word == ' ' || *word == '\t'))
        word++;
      if (word >= stop)
        break;
      const char *after = word;
      while (after < stop && *after != ' ' && *after != '\t')
        after++;
      w[found] = word;
      length[found++] = size_t(after - word);
      word = after;
    }
    // (A word longer than a sum or a name can be is no line of theirs: a
    // cut one could pass for another.)
    if (found == 2 && length[0] < sizeof (*out)->sum && length[1] < sizeof (*out)->name) {
      if (count == room) {
        room *= 2;
        // The result goes to a second pointer first, because a failed realloc leaves the old array
        // allocated and *out must still hold it.
        named_sum *more = static_cast<named_sum *>(realloc(*out, size_t(room) * sizeof **out));
        if (!more)
          break;
        *out = more;
      }
      named_sum &e = (*out)[count++];
      // The words point into the text and have no null byte of their own, so the precision sets
      // where each copy ends.
      snprintf(e.sum, sizeof e.sum, "%.*s", int(length[0]), w[0]);
      snprintf(e.name, sizeof e.name, "%.*s", int(length[1]), w[1]);
    }
    line = end ? end + 1 : nullptr;
  }
  return *out ? count : 0;
}

int fingerprint_lines(const char *data, size_t size, char (*out)[65], int max, int *line_number, char *bad,
                      size_t bad_size)
{
  int count = 0, number = 0;
  const char *end_of_data = data + size;
  for (const char *line = data; line < end_of_data;) {
    const char *end = static_cast<const char *>(memchr(line, '\n', size_t(end_of_data - line)));
    size_t n = end ? size_t(end - line) : size_t(end_of_data - line);
    number++;
    char word[128];
    size_t w = 0;
    bool long_word = false;
    // Blanks are dropped rather than ending the word, so a fingerprint written in groups of four
    // digits is joined into one.
    for (size_t i = 0; i < n && line[i] != '#'; i++) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r')
        continue;
      if (w + 1 < sizeof word)
        word[w++] = c;
      else
        long_word = true;
    }
    word[w] = '\0';
    if (w == 0) {
    } else if (!long_word && (w == 40 || w == 64) && strspn(word, "0123456789abcdefABCDEF") == w) {
      // Lines beyond MAX are still checked, but neither stored nor counted.
      if (count < max) {
        memcpy(out[count], word, w + 1);
        for (char *c = out[count]; *c; c++)
          if (*c >= 'a' && *c <= 'f')
            *c = char(*c - 'a' + 'A');
        count++;
      }
    } else {
      *line_number = number;
      snprintf(bad, bad_size, "%s", word);
      return -1;
    }
    line += n + 1;
  }
  return count;
}
