// The parts of a release's evidence that brevio-verify reads itself: an
// .rpm's header, where rpm's signatures end and what rpm digests, and a
// rebuild statement's fields and sums.
#ifndef BREVIO_VERIFY_EVIDENCE_H
#define BREVIO_VERIFY_EVIDENCE_H

#include <stddef.h>

#include "support.h"

// Where an .rpm's header begins in DATA: after the 96-byte lead and the
// signature header. False where DATA is too short for that.
bool rpm_header_start(const unsigned char *data, size_t size, size_t *start);

// The header that rpm digests (SHA256HEADER): from its magic to the end
// of its data. False where DATA does not hold it whole.
bool rpm_header_span(const unsigned char *data, size_t size, size_t *start, size_t *length);

// The value of a statement's field: the first line "NAME: VALUE".
bool statement_field(const char *text, const char *name, buffer *out);

// A clearsigned text (DATA, SIZE bytes) without its armour, its
// dash-escaping undone, each line ending in a line feed, into OUT: what a
// rebuild statement sums of a .dsc. A text that is not clearsigned, line
// by line as it is.
void unarmoured_text(const char *data, size_t size, buffer *out);

// A statement's "Files:" lines (" SUM NAME"), in the order they come,
// into *OUT (the caller frees it): how many. A line whose words are
// longer than a sum or a name can be is left out.
struct named_sum {
  char name[512];
  char sum[65];
};
int statement_file_sums(const char *text, named_sum **out);

// The whole fingerprints of a text (DATA, SIZE bytes), one a line, blank
// lines and "#" comments (also after a fingerprint) aside, into OUT in
// capitals, at most MAX: how many; or -1, the line's number into *LINE
// and its word into BAD, where a line holds anything else.
int fingerprint_lines(const char *data, size_t size, char (*out)[65], int max, int *line, char *bad, size_t bad_size);

#endif
