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

// A memory-backed file holding data, named by its /proc/self/fd path.
// Returns the descriptor, or -1.
static inline int
fuzz_file(const uint8_t *data, size_t size, char *path, size_t path_size)
{
	int fd = memfd_create("fuzz", 0);
	if (fd < 0)
		return -1;
	if (write(fd, data, size) != (ssize_t)size) {
		close(fd);
		return -1;
	}
	snprintf(path, path_size, "/proc/self/fd/%d", fd);
	return fd;
}

// A broken invariant: abort, which libFuzzer reports as a crash.
#define CHECK(cond)                                                            \
	do {                                                                   \
		if (!(cond)) {                                                 \
			fprintf(stderr, "check failed: %s\n", #cond);          \
			abort();                                               \
		}                                                              \
	} while (0)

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
