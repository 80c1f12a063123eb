// SPDX-License-Identifier: MIT
// Prints what brevio-verify reads of a Packages index FILE: a line
// "FIELD HASH PACKAGE VERSION ARCHITECTURE" for each hash line of each
// stanza, as dpkg's hook takes them, for deb822_compare.py to hold
// against apt's own reading.
#include <stdio.h>
#include <string.h>

#include "deb822.h"
#include "support.h"

namespace {

struct context {
  const char *field;
  const char *stanza;
  size_t length;
};

void print_value(buffer *b, const char *stanza, size_t length, const char *field)
{
  b->size = 0;
  if (!stanza_value(stanza, length, field, b) || !b->data || !*b->data)
    buffer_add_text(b, "-");
  for (char *c = b->data; *c; c++)
    if (*c == ' ' || *c == '\n' || *c == '\t')
      *c = '_';
}

void found(const char *value, size_t size, void *data)
{
  const context *c = static_cast<const context *>(data);
  buffer package{}, version{}, arch{};
  print_value(&package, c->stanza, c->length, "Package");
  print_value(&version, c->stanza, c->length, "Version");
  print_value(&arch, c->stanza, c->length, "Architecture");
  printf("%s %.*s %s %s %s\n", c->field, int(size), value, package.data, version.data, arch.data);
  buffer_free(&package);
  buffer_free(&version);
  buffer_free(&arch);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  buffer text{};
  if (!read_file(argv[1], 64 << 20, &text))
    return 2;
  size_t at = 0, length;
  const char *stanza;
  while (next_stanza(text.data, text.size, &at, &stanza, &length)) {
    const char *fields[] = {"SHA256", "SHA512"};
    for (const char *f : fields) {
      context c = {f, stanza, length};
      each_value(stanza, length, f, found, &c);
    }
  }
  buffer_free(&text);
  return 0;
}
