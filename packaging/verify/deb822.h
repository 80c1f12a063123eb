// Debian's control files and indexes (deb822) as dpkg and apt read them:
// stanzas of "Name: value" lines, continued by lines that begin with a
// blank; field names of any case.
#ifndef BREVIO_VERIFY_DEB822_H
#define BREVIO_VERIFY_DEB822_H

#include <stddef.h>

#include "support.h"

// The next stanza of TEXT from *AT: its first byte and length, *AT moved
// past it; false at the end. Stanzas end at a line that is empty or holds
// only blanks: apt ends them at no fewer places, so that no field of one
// of apt's stanzas is read as another stanza's.
bool next_stanza(const char *text, size_t size, size_t *at, const char **stanza, size_t *length);

// The value of FIELD (of any case) in STANZA, blanks around it and the
// line ends of its continuation lines kept within; the last one where the
// field is given twice, as apt reads it. False where STANZA has none.
bool stanza_value(const char *stanza, size_t length, const char *field, buffer *value);

// Calls FOUND(VALUE, SIZE, CONTEXT) for each line of STANZA that gives
// FIELD (of any case), the value's first line with the blanks around it
// trimmed.
void each_value(const char *stanza, size_t length, const char *field,
                void (*found)(const char *value, size_t size, void *context), void *context);

// dpkg's comparison of versions ([EPOCH:]UPSTREAM[-REVISION]): below,
// equal to or above 0 as A is older than, the same as or newer than B.
int compare_versions(const char *a, const char *b);

// Whether VERSION satisfies the relation OP (<<, <=, =, >=, >>, and the
// old < and >, which mean <= and >=) with WANTED.
bool version_satisfies(const char *version, const char *op, const char *wanted);

// Calls FOUND for each package that a relation field (Depends, Conflicts,
// Breaks, Replaces...) names, alternatives included: its name without an
// architecture qualifier, and its OP and VERSION ("" where none).
void each_relation(const char *value, void (*found)(const char *name, const char *op, const char *version, void *context),
                   void *context);

#endif
