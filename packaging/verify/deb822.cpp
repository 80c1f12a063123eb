#include "deb822.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether the line from P to END holds blanks alone (or a lone \r).
bool empty_line(const char *p, const char *end)
{
  for (; p < end; p++)
    if (!blank(*p) && *p != '\r')
      return false;
  return true;
}

const char *line_end(const char *p, const char *end)
{
  const char *n = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
  return n ? n : end;
}

// Whether the line from P to END names FIELD before its ':'; the value's
// start then into *VALUE.
bool names_field(const char *p, const char *end, const char *field, const char **value)
{
  if (p == end || blank(*p))
    return false;
  const char *colon = static_cast<const char *>(memchr(p, ':', size_t(end - p)));
  if (!colon)
    return false;
  const char *name_end = colon;
  while (name_end > p && blank(name_end[-1]))
    name_end--;
  size_t length = strlen(field);
  if (size_t(name_end - p) != length || strncasecmp(p, field, length) != 0)
    return false;
  *value = colon + 1;
  return true;
}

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
  while (p < end) {
    const char *e = line_end(p, end);
    if (!empty_line(p, e))
      break;
    p = e < end ? e + 1 : end;
  }
  if (p >= end) {
    *at = size;
    return false;
  }
  const char *start = p;
  while (p < end) {
    const char *e = line_end(p, end);
    if (empty_line(p, e))
      break;
    p = e < end ? e + 1 : end;
  }
  *stanza = start;
  *length = size_t(p - start);
  *at = size_t(p - text);
  return true;
}

bool stanza_value(const char *stanza, size_t length, const char *field, buffer *value)
{
  const char *end = stanza + length, *p = stanza;
  bool found = false;
  while (p < end) {
    const char *e = line_end(p, end), *v;
    if (names_field(p, e, field, &v)) {
      // The value runs on over the lines that begin with a blank.
      const char *last = e;
      while (last < end) {
        const char *next = last + 1;
        if (next >= end || !blank(*next))
          break;
        last = line_end(next, end);
      }
      trim(&v, &last);
      value->size = 0;
      buffer_add(value, v, size_t(last - v));
      found = true;
    }
    // (A continuation line begins with a blank: no field is named there.)
    p = e < end ? e + 1 : end;
  }
  return found;
}

void each_value(const char *stanza, size_t length, const char *field,
                void (*found)(const char *value, size_t size, void *context), void *context)
{
  const char *end = stanza + length, *p = stanza;
  while (p < end) {
    const char *e = line_end(p, end), *v;
    if (names_field(p, e, field, &v)) {
      const char *stop = e;
      trim(&v, &stop);
      found(v, size_t(stop - v), context);
    }
    p = e < end ? e + 1 : end;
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
    char *s = item;
    while (isspace(static_cast<unsigned char>(*s)))
      s++;
    size_t name_length = strcspn(s, " \t\r\n(:[<");
    char name[256] = "";
    if (name_length > 0 && name_length < sizeof name) {
      char op[3] = "", version[256] = "";
      memcpy(name, s, name_length);
      char *paren = strchr(s + name_length, '(');
      if (paren) {
        char *q = paren + 1;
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
