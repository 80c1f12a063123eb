// SPDX-License-Identifier: MIT
#include <string.h>

#include "fuzz_file.h"
#include "probes.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *cpu = read_as_file(data, size, cpu_from_file);
	if (cpu == nullptr)
		return 0;

	// Count the "model name" pieces, and find the first that has a value:
	// a colon, then one more byte, then at least one byte before a newline
	// or a NUL.
	long count = 0;
	bool has_model = false;
	for (size_t at = 0; at < size;) {
		size_t n = piece_length(data + at, size - at);
		const uint8_t *p = data + at;
		if (n >= 10 && memcmp(p, "model name", 10) == 0) {
			count++;
			const uint8_t *colon = (const uint8_t *)memchr(p, ':', n);
			if (!has_model && colon != nullptr && memchr(p, '\0', (size_t)(colon - p)) == nullptr) {
				size_t rest = n - (size_t)(colon - p) - 1;
				has_model = rest >= 2 && colon[1] != '\0' && colon[2] != '\n' && colon[2] != '\0';
			}
		}
		at += n;
	}
	if (!has_model) {
		CHECK(strcmp(cpu, "unknown") == 0);
	} else {
		char tail[64];
		snprintf(tail, sizeof tail, " (%ld cores)", count);
		size_t len = strlen(cpu), tail_len = strlen(tail);
		CHECK(len > tail_len && strcmp(cpu + len - tail_len, tail) == 0);
		CHECK(len - tail_len >= 1 && len - tail_len <= 255);
	}
	free(cpu);
	return 0;
}
