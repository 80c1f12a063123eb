// SPDX-License-Identifier: MIT
#include <string.h>

#include "fuzz_file.h"
#include "probes.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *name = read_as_file(data, size, os_from_file);
	if (name == nullptr)
		return 0;
	size_t len = strlen(name);
	CHECK(len <= 499);

	// The first piece that starts with the key holds the value; the
	// result is drawn from that piece, after the key.
	const uint8_t *match = nullptr;
	size_t match_len = 0;
	for (size_t at = 0; at < size && match == nullptr;) {
		size_t n = piece_length(data + at, size - at);
		if (n >= 12 && memcmp(data + at, "PRETTY_NAME=", 12) == 0) {
			match = data + at;
			match_len = n;
		}
		at += n;
	}
	if (match == nullptr)
		CHECK(strcmp(name, "Linux") == 0);
	else
		CHECK(len == 0 || memmem(match + 12, match_len - 12, name, len) != nullptr);
	free(name);
	return 0;
}
