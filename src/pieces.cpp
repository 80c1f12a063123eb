// SPDX-License-Identifier: MIT
#include "pieces.h"

void
start_pieces(struct piece_reader *r, FILE *file)
{
	// Unbuffered, a 4 KiB fread goes straight into the chunk; buffered,
	// stdio would split it into reads of the file's 1 KiB block size (what
	// /proc reports) and copy them through a buffer of its own.
	setvbuf(file, nullptr, _IONBF, 0);
	r->file = file;
	r->next = r->end = r->chunk;
	r->held = '\0';
	r->drained = false;
}

char *
read_piece_slow(struct piece_reader *r, size_t span)
{
	const char *newline = nullptr;
	if (span < piece_limit && !r->drained) {
		// Keep the partial piece and fill the rest of the chunk behind it;
		// one byte stays free for the terminator.
		memmove(r->chunk, r->next, span);
		r->next = r->chunk;
		size_t room = sizeof r->chunk - 1 - span;
		size_t got = fread(r->chunk + span, 1, room, r->file);
		r->end = r->chunk + span + got;
		if (got < room) {
			r->drained = true;
			if (ferror(r->file)) {
				r->end = r->next;
				r->held = *r->next;
				return nullptr;
			}
		}
		newline = piece_newline(r, &span);
	}
	size_t n = newline != nullptr ? (size_t)(newline - r->next) + 1 : span;
	if (n == 0)
		return nullptr;
	return take_piece(r, n);
}
