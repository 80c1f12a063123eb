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

// The sum that a statement's "Files:" lines (" SUM NAME") give for NAME:
// its first, into *SUM (within TEXT) and *LENGTH. False where none does.
bool statement_sum_of(const char *text, const char *name, const char **sum, size_t *length);

#endif
