// SPDX-License-Identifier: MIT
#include <ctype.h>
#include <regex.h>
#include <string.h>

#include "fuzz_file.h"
#include "probes.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *up = read_as_file(data, size, uptime_from_file);
	if (up == nullptr)
		return 0;

	regex_t shape;
	CHECK(regcomp(&shape, "^((-?[0-9]+d -?[0-9]+h )|(-?[0-9]+h ))?-?[0-9]+m$", REG_EXTENDED | REG_NOSUB) == 0);
	CHECK(strcmp(up, "unknown") == 0 || regexec(&shape, up, 0, nullptr, 0) == 0);
	regfree(&shape);

	// A file that starts (after white space) with up to nine digits and then
	// something no number goes on with always has a value.
	size_t at = 0;
	while (at < size && isspace(data[at]))
		at++;
	size_t digits = 0;
	while (at + digits < size && isdigit(data[at + digits]))
		digits++;
	bool plain = digits >= 1 && digits <= 9 &&
		     (at + digits == size || data[at + digits] == ' ' || data[at + digits] == '\n');
	if (plain)
		CHECK(strcmp(up, "unknown") != 0);
	free(up);
	return 0;
}
