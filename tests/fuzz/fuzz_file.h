// SPDX-License-Identifier: MIT
// Hands the fuzzer's bytes to a reader as the content of a file.
#ifndef BREVIO_FUZZ_FILE_H
#define BREVIO_FUZZ_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// A broken invariant: abort, which libFuzzer reports as a crash.
#define CHECK(cond)                                                            \
	do {                                                                   \
		if (!(cond)) {                                                 \
			fprintf(stderr, "check failed: %s\n", #cond);          \
			abort();                                               \
		}                                                              \
	} while (0)

// What reader makes of data as a file's content (a memory-backed file,
// named by its /proc/self/fd path); null only when that file cannot be had.
static inline char *
read_as_file(const uint8_t *data, size_t size, char *(*reader)(const char *))
{
	int fd = memfd_create("fuzz", 0);
	if (fd < 0)
		return nullptr;
	char *text = nullptr;
	if (write(fd, data, size) == (ssize_t)size) {
		char path[64];
		snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
		text = reader(path);
		CHECK(text != nullptr);
	}
	close(fd);
	return text;
}

// The pieces fgets hands a reader with a 512-byte buffer: up to and with
// a newline, or 511 bytes, whichever comes first.
static inline size_t
piece_length(const uint8_t *data, size_t size)
{
	size_t n = 0;
	while (n < size && n < 511) {
		if (data[n++] == '\n')
			break;
	}
	return n;
}

#endif
