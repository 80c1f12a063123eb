#include "deb822.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

const char *line_end(const char *p, const char *end)
{
  const char *n = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
  return n ? n : end;
}

// A value without the blanks and line ends around it.
void trim(const char **start, const char **end)
{
  while (*start < *end && (blank(**start) || **start == '\r' || **start == '\n'))
    (*start)++;
  while (*end > *start && (blank((*end)[-1]) || (*end)[-1] == '\r' || (*end)[-1] == '\n'))
    (*end)--;
}

// The parts of a version: epoch (0 where none), upstream, revision.
void split_version(const char *v, unsigned long *epoch, const char **upstream, size_t *upstream_size,
                   const char **revision)
{
  while (isspace(static_cast<unsigned char>(*v)))
    v++;
  *epoch = 0;
  const char *colon = strchr(v, ':');
  if (colon) {
    for (const char *p = v; p < colon; p++)
      *epoch = *epoch * 10 + unsigned(*p - '0');
    v = colon + 1;
  }
  const char *hyphen = strrchr(v, '-');
  *upstream = v;
  *upstream_size = hyphen ? size_t(hyphen - v) : strlen(v);
  *revision = hyphen ? hyphen + 1 : "";
}

// dpkg's order of the characters of a version: '~' before the end,
// letters before the rest.
int order(int c)
{
  if (isdigit(c))
    return 0;
  if (isalpha(c))
    return c;
  if (c == '~')
    return -1;
  if (c)
    return c + 256;
  return 0;
}

int compare_part(const char *a, size_t na, const char *b, size_t nb)
{
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    int first_diff = 0;
    while ((i < na && !isdigit(static_cast<unsigned char>(a[i]))) ||
           (j < nb && !isdigit(static_cast<unsigned char>(b[j])))) {
      int ac = i < na ? order(static_cast<unsigned char>(a[i])) : 0;
      int bc = j < nb ? order(static_cast<unsigned char>(b[j])) : 0;
      if (ac != bc)
        return ac - bc;
      i++;
      j++;
    }
    while (i < na && a[i] == '0')
      i++;
    while (j < nb && b[j] == '0')
      j++;
    while (i < na && isdigit(static_cast<unsigned char>(a[i])) && j < nb && isdigit(static_cast<unsigned char>(b[j]))) {
      if (!first_diff)
        first_diff = a[i] - b[j];
      i++;
      j++;
    }
    if (i < na && isdigit(static_cast<unsigned char>(a[i])))
      return 1;
    if (j < nb && isdigit(static_cast<unsigned char>(b[j])))
      return -1;
    if (first_diff)
      return first_diff;
  }
  return 0;
}

} // namespace

bool next_stanza(const char *text, size_t size, size_t *at, const char **stanza, size_t *length)
{
  const char *end = text + size, *p = text + *at;
  // Line ends before a stanza are skipped; blanks are not (a line of
  // blanks alone begins a stanza, as apt reads it).
  while (p < end && (*p == '\n' || *p == '\r'))
    p++;
  if (p >= end) {
    *at = size;
    return false;
  }
  const char *start = p;
  // A stanza ends at an empty line, or one that holds a \r alone.
  while (p < end) {
    const char *e = line_end(p, end);
    if (e >= end) {
      p = end;
      break;
    }
    const char *next = e + 1;
    if (next < end && (*next == '\n' || (*next == '\r' && next + 1 < end && next[1] == '\n'))) {
      p = next;
      break;
    }
    p = next;
  }
  *stanza = start;
  *length = size_t(p - start);
  *at = size_t(p - text);
  return true;
}

namespace {

// The next field of STANZA from *AT, as apt reads it: its name runs to
// the first ':' (over line ends too: a line without one joins the next
// one's name), blanks at the stanza's start and before the ':' left out;
// its value runs over the lines that begin with a blank.
bool next_field(const char *stanza, size_t length, size_t *at, const char **name, size_t *name_length,
                const char **value, const char **value_end)
{
  const char *end = stanza + length, *p = stanza + *at;
  if (*at == 0)
    while (p < end && (blank(*p) || *p == '\n' || *p == '\r'))
      p++;
  if (p >= end)
    return false;
  const char *colon = static_cast<const char *>(memchr(p, ':', size_t(end - p)));
  if (!colon)
    return false;
  const char *name_end = colon;
  while (name_end > p && (blank(name_end[-1]) || name_end[-1] == '\r' || name_end[-1] == '\n'))
    name_end--;
  *name = p;
  *name_length = size_t(name_end - p);
  const char *v = colon + 1, *last = line_end(v, end);
  while (last < end && last + 1 < end && blank(last[1]))
    last = line_end(last + 1, end);
  *at = size_t((last < end ? last + 1 : end) - stanza);
  trim(&v, &last);
  *value = v;
  *value_end = last;
  return true;
}

bool is_field(const char *name, size_t length, const char *field)
{
  return strlen(field) == length && strncasecmp(name, field, length) == 0;
}

} // namespace

bool stanza_value(const char *stanza, size_t length, const char *field, buffer *value)
{
  size_t at = 0, name_length;
  const char *name, *v, *v_end;
  bool found = false;
  // (The last of a field given twice, as apt reads it.)
  while (next_field(stanza, length, &at, &name, &name_length, &v, &v_end))
    if (is_field(name, name_length, field)) {
      buffer_clear(value);
      buffer_add(value, v, size_t(v_end - v));
      found = true;
    }
  return found;
}

void each_value(const char *stanza, size_t length, const char *field,
                void (*found)(const char *value, size_t size, void *context), void *context)
{
  size_t at = 0, name_length;
  const char *name, *v, *v_end;
  while (next_field(stanza, length, &at, &name, &name_length, &v, &v_end))
    if (is_field(name, name_length, field)) {
      // (The value's first line: a digest is one word.)
      const char *stop = line_end(v, v_end);
      const char *trimmed = v;
      trim(&trimmed, &stop);
      found(trimmed, size_t(stop - trimmed), context);
    }
}

int compare_versions(const char *a, const char *b)
{
  unsigned long ea, eb;
  const char *ua, *ub, *ra, *rb;
  size_t na, nb;
  split_version(a, &ea, &ua, &na, &ra);
  split_version(b, &eb, &ub, &nb, &rb);
  if (ea != eb)
    return ea < eb ? -1 : 1;
  int c = compare_part(ua, na, ub, nb);
  return c ? c : compare_part(ra, strlen(ra), rb, strlen(rb));
}

bool version_satisfies(const char *version, const char *op, const char *wanted)
{
  int c = compare_versions(version, wanted);
  if (strcmp(op, "<<") == 0)
    return c < 0;
  if (strcmp(op, "<=") == 0 || strcmp(op, "<") == 0)
    return c <= 0;
  if (strcmp(op, "=") == 0)
    return c == 0;
  if (strcmp(op, ">=") == 0 || strcmp(op, ">") == 0)
    return c >= 0;
  if (strcmp(op, ">>") == 0)
    return c > 0;
  return true; // an operator that no tool reads: the relation counts
}

void each_relation(const char *value, void (*found)(const char *name, const char *op, const char *version, void *context),
                   void *context)
{
  const char *p = value;
  while (*p) {
    // One alternative: up to ',' or '|'.
    size_t length = strcspn(p, ",|");
    char item[1024];
    size_t n = length < sizeof item - 1 ? length : sizeof item - 1;
    memcpy(item, p, n);
    item[n] = '\0';
    const char *s = item;
    while (isspace(static_cast<unsigned char>(*s)))
      s++;
    size_t name_length = strcspn(s, " \t\r\n(:[<");
    char name[256] = "";
    if (name_length > 0 && name_length < sizeof name) {
      char op[3] = "", version[256] = "";
      memcpy(name, s, name_length);
      const char *paren = strchr(s + name_length, '(');
      if (paren) {
        const char *q = paren + 1;
        while (isspace(static_cast<unsigned char>(*q)))
          q++;
        size_t op_length = strspn(q, "<>=");
        if (op_length > 2)
          op_length = 2;
        memcpy(op, q, op_length);
        q += op_length;
        while (isspace(static_cast<unsigned char>(*q)))
          q++;
        size_t v_length = strcspn(q, " \t\r\n)");
        if (v_length < sizeof version)
          memcpy(version, q, v_length);
      }
      found(name, op, version, context);
    }
    p += length;
    if (*p)
      p++;
  }
}
