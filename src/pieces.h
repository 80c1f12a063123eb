// SPDX-License-Identifier: MIT
#ifndef BREVIO_PIECES_H
#define BREVIO_PIECES_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// Text files read in the pieces fgets would give with a 512-byte buffer: a
// piece ends after a newline, after 511 bytes, or at the end of the file,
// and a read error ends the reading. The pieces are served from one chunk
// and NUL-terminated in place: fgets costs a lock, a call chain and a copy
// per line, which on a many-core cpuinfo was most of the program's work.
struct piece_reader {
	FILE *file;
	char *next;   /* first byte not yet handed out */
	char *end;    /* end of the bytes read */
	char held;    /* the byte under the last piece's terminator */
	bool drained; /* end of file reached */
	char chunk[4096];
};

static const size_t piece_limit = 511;

// Starts reading file, which must not have been read from yet.
void start_pieces(struct piece_reader *r, FILE *file);

// The first newline among the next bytes a piece may take, or null; span
// gets how many bytes those are.
static inline char *
piece_newline(const struct piece_reader *r, size_t *span)
{
	size_t avail = (size_t)(r->end - r->next);
	*span = avail < piece_limit ? avail : piece_limit;
	return static_cast<char *>(memchr(r->next, '\n', *span));
}

// Hands out the next n bytes as a piece, NUL-terminated in place.
static inline char *
take_piece(struct piece_reader *r, size_t n)
{
	char *piece = r->next;
	r->next += n;
	r->held = *r->next;
	*r->next = '\0';
	return piece;
}

// The next piece when the span bytes the chunk holds for it have no
// newline: a long line, the end of the chunk or of the file.
char *read_piece_slow(struct piece_reader *r, size_t span);

// The next piece, or null at the end of the file or after a read error. It
// stays valid until the next call. Nearly every piece is a line that the
// chunk holds whole, so that case is kept inline.
static inline char *
read_piece(struct piece_reader *r)
{
	*r->next = r->held;
	size_t span;
	const char *newline = piece_newline(r, &span);
	if (newline == nullptr)
		return read_piece_slow(r, span);
	return take_piece(r, (size_t)(newline - r->next) + 1);
}

// Whether piece begins with the len bytes of key. Nearly every piece
// differs in its first byte, which is cheaper to test than to call for.
static inline bool
piece_starts_with(const char *piece, const char *key, size_t len)
{
	return piece[0] == key[0] && strncmp(piece, key, len) == 0;
}

#endif
