// SPDX-License-Identifier: MIT
// The probes' readers on small fixture files, and the fallback helper.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "probes.h"
#include "support.h"

namespace {

// Takes over an owned text; null stays distinguishable from "".
std::string
take(char *text)
{
	EXPECT_NE(text, nullptr);
	std::string s = text != nullptr ? text : "<null>";
	free(text);
	return s;
}

// The lowest descriptor free now: the same before and after a call that
// closed everything it opened.
int
lowest_free_fd()
{
	int fd = dup(0);
	close(fd);
	return fd;
}

// A reader's result for path, failing the test when the reader left a
// descriptor open.
std::string
read_and_close(char *(*reader)(const char *), const std::string &path)
{
	int before = lowest_free_fd();
	std::string result = take(reader(path.c_str()));
	EXPECT_EQ(lowest_free_fd(), before) << "a descriptor was left open";
	return result;
}

// n bytes of short lines, the last ending in a newline: puts what follows
// at offset n. The reader's chunk holds the file's first 4095 bytes.
std::string
lines_up_to(size_t n)
{
	std::string out = n % 2 != 0 ? "ff\n" : "";
	while (out.size() < n)
		out += "f\n";
	return out;
}

// A 511-byte block that a piece starts with "model name" only where every
// earlier piece of its line was cut at the right place.
const std::string model_block = "model name\t: Deep" + std::string(511 - 17, 'x');
const std::string deep_model = "Deep" + std::string(251, 'x');

// The chunk ends 95 bytes into one of these at every refill (4095 bytes
// are 40 lines and 95 bytes), so each refill keeps a partial line.
const std::string hundred_byte_line = "model name\t: " + std::string(86, 'w') + "\n";

struct file_case {
	const char *name;
	std::string content;
	std::string expected;
};

const std::string long_value(600, 'x');

std::string
repeat(const std::string &text, int times)
{
	std::string out;
	while (times-- > 0)
		out += text;
	return out;
}

TEST(dup_or_unknown, copies_text_and_falls_back_for_null_or_empty)
{
	const char blank[] = " ";
	char *copy = dup_or_unknown(blank);
	EXPECT_NE(copy, blank);
	EXPECT_STREQ(copy, " ");
	EXPECT_STREQ(blank, " ");
	free(copy);
	EXPECT_EQ(take(dup_or_unknown("")), "unknown");
	EXPECT_EQ(take(dup_or_unknown(nullptr)), "unknown");
	EXPECT_EQ(take(dup_or_unknown("Linux")), "Linux");
}

TEST(os_from_file, takes_the_first_pretty_name_without_its_quotes)
{
	const file_case cases[] = {
		{"quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
		 "Debian GNU/Linux 12 (bookworm)"},
		{"unquoted", "PRETTY_NAME=Arch Linux\n", "Arch Linux"},
		{"empty value", "PRETTY_NAME=\n", ""},
		{"two quotes only", "PRETTY_NAME=\"\"\n", ""},
		{"one quote only", "PRETTY_NAME=\"\n", ""},
		{"opening quote alone", "PRETTY_NAME=\"Open end\n", "Open end"},
		{"quote inside unquoted", "PRETTY_NAME=ab\"cd\n", "ab"},
		{"several inside unquoted", "PRETTY_NAME=a\"b\"c\n", "a\"b"},
		{"inner quotes kept", "PRETTY_NAME=\"say \"hi\" now\"\n", "say \"hi\" now"},
		{"single quotes and escapes", "PRETTY_NAME='It\\'s'\n", "'It\\'s'"},
		{"comment after closing quote", "PRETTY_NAME=\" in side \"  # note\n", " in side "},
		{"crlf unquoted", "PRETTY_NAME=Plain\r\n", "Plain\r"},
		{"crlf quoted", "PRETTY_NAME=\"Quoted\"\r\n", "Quoted"},
		{"first line wins though empty", "PRETTY_NAME=\nPRETTY_NAME=\"Second\"\n", ""},
		{"last line without newline", "ID=x\nPRETTY_NAME=\"Tail\"", "Tail"},
		{"blank before key", " PRETTY_NAME=\"x\"\n", "Linux"},
		{"other capitals", "Pretty_Name=\"x\"\n", "Linux"},
		{"blank before equals", "PRETTY_NAME =\"x\"\n", "Linux"},
		{"no key", "NAME=Debian\n# PRETTY_NAME=\"x\"\n\n", "Linux"},
		{"empty file", "", "Linux"},
		// A long line arrives in 511-byte pieces: only the first is seen.
		{"long value cut to 499 bytes", "PRETTY_NAME=\"" + long_value + "\"\n",
		 std::string(498, 'x')},
		{"long value, quote inside first piece", "PRETTY_NAME=" + std::string(100, 'a') + "\"" + long_value + "\"\n",
		 std::string(100, 'a')},
		// The 512th byte of a long line starts a piece of its own.
		{"key at the start of a later piece", "X=" + std::string(509, 'y') + "PRETTY_NAME=\"Piece\"\n", "Piece"},
	};
	scratch_dir dir;
	for (const file_case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(read_and_close(os_from_file, dir.file("os-release", c.content)), c.expected);
	}
	EXPECT_EQ(read_and_close(os_from_file, dir.path + "/missing"), "Linux");
	EXPECT_EQ(read_and_close(os_from_file, dir.path), "Linux") << "a read error ends the reading";
}

TEST(uptime_from_file, shows_days_hours_and_minutes_leaving_out_leading_zeros)
{
	const file_case cases[] = {
		{"zero", "0.00 0.00\n", "0m"},
		{"under a minute", "59.99 1.00\n", "0m"},
		{"one minute", "60.00 0.00\n", "1m"},
		{"just under an hour", "3599.99 0.00\n", "59m"},
		{"one hour", "3600.00 0.00\n", "1h 0m"},
		{"hour minute seconds", "3665.00 0.00\n", "1h 1m"},
		{"just under a day", "86399.99 0.00\n", "23h 59m"},
		{"one day", "86400.00 0.00\n", "1d 0h 0m"},
		{"day hour minute second", "90061.00 0.00\n", "1d 1h 1m"},
		{"just under two days", "172799.99 0.00\n", "1d 23h 59m"},
		{"a year", "31536000.00 0.00\n", "365d 0h 0m"},
		{"second number ignored", "120.5 999999.0\n", "2m"},
		{"leading white space", " \n\t 7200\n", "2h 0m"},
		{"integer without fraction", "61", "1m"},
		{"negative", "-90061.0 0\n", "-1d -1h -1m"},
		{"negative under a minute", "-30 0\n", "0m"},
		{"negative minutes only", "-120 0\n", "-2m"},
		{"negative hours, no days", "-3700 0\n", "-1h -1m"},
		{"largest in range", "2147483647.9\n", "24855d 3h 14m"},
		{"smallest in range", "-2147483648.9\n", "-24855d -3h -14m"},
		{"not a number first", "up 5\n", "unknown"},
		{"empty", "", "unknown"},
		{"2^31 seconds", "2147483648\n", "unknown"},
		{"below -2^31", "-2147483649\n", "unknown"},
		{"huge", "1e300\n", "unknown"},
		{"infinity", "inf 0\n", "unknown"},
		{"negative infinity", "-inf\n", "unknown"},
		{"nan", "nan\n", "unknown"},
	};
	scratch_dir dir;
	for (const file_case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(read_and_close(uptime_from_file, dir.file("uptime", c.content)), c.expected);
	}
	EXPECT_EQ(read_and_close(uptime_from_file, dir.path + "/missing"), "unknown");
}

TEST(cpu_from_file, keeps_the_first_model_and_counts_model_name_lines)
{
	const std::string long_model(300, 'm');
	const file_case cases[] = {
		{"single line", "model name\t: Intel(R) Xeon(R)\n", "Intel(R) Xeon(R) (1 cores)"},
		{"no model name", "processor\t: 0\nFeatures\t: fp asimd\nCPU part\t: 0xd08\n", "unknown"},
		{"no colon, then a value", "model name\nmodel name\t: Second\n", "Second (2 cores)"},
		{"ends at colon, then a value", "model name\t:\nmodel name\t: Second\n", "Second (2 cores)"},
		{"ends after colon and blank", "model name\t: \nmodel name\t: Second\n", "Second (2 cores)"},
		{"colon at end of file", "model name\t:", "unknown"},
		{"two models", "model name\t: First\nmodel name\t: Other\n", "First (2 cores)"},
		{"long value cut to 255", "model name\t: " + long_model + "\n", std::string(255, 'm') + " (1 cores)"},
		{"no blank after colon", "model name:Xeon\n", "eon (1 cores)"},
		{"trailing blanks and cr", "model name\t: Chip  \r\n", "Chip  \r (1 cores)"},
		{"later colons in value", "model name\t: A:B:C\n", "A:B:C (1 cores)"},
		{"prefix only", "model namesake: Z\nmodel name\t: Y\n", "Z (2 cores)"},
		{"blank before or other capitals", " model name\t: A\nModel name\t: B\n", "unknown"},
		{"last line without newline", "model name\t: Tail", "Tail (1 cores)"},
		{"line across a 4 KiB boundary", repeat("x\n", 2045) + "model name\t: Straddle\n", "Straddle (1 cores)"},
		{"long lines in 511-byte pieces", std::string(511, 'z') + "model name:ab\n" + std::string(1022, 'z') + "model name\n",
		 "b (2 cores)"},
		{"colon the last byte of a piece", "model name" + std::string(500, ' ') + ": Next piece\nmodel name\t: Real\n",
		 "Real (2 cores)"},
		// Each way the 4 KiB chunk can end.
		{"chunk ends inside a long line", lines_up_to(3900) + repeat(model_block, 3) + "\n",
		 deep_model + " (3 cores)"},
		{"blank line the chunk's last byte", lines_up_to(4094) + "\nmodel name\t: Next\n", "Next (1 cores)"},
		{"chunk ends at the end of a line", lines_up_to(4095 - 17) + "model name\t: Edge\nmodel name\t: Z\n",
		 "Edge (2 cores)"},
		{"boundary deep in a line past two chunks", lines_up_to(6000) + repeat(model_block, 6) + "\n" + lines_up_to(2000),
		 deep_model + " (6 cores)"},
		// Every refill keeps a partial line with more than a chunk still
		// unread behind it: a refill that ignores the kept bytes overruns.
		{"lines across every boundary of a long file", repeat(hundred_byte_line, 170),
		 hundred_byte_line.substr(13, 86) + " (170 cores)"},
		{"blank line the first byte of a refill", lines_up_to(4095) + "\nmodel name\t: After\nmodel name\t: Z\n",
		 "After (2 cores)"},
	};
	scratch_dir dir;
	for (const file_case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(read_and_close(cpu_from_file, dir.file("cpuinfo", c.content)), c.expected);
	}
	EXPECT_EQ(read_and_close(cpu_from_file, dir.path + "/missing"), "unknown");
	EXPECT_EQ(read_and_close(cpu_from_file, dir.path), "unknown") << "a read error ends the reading";
}

TEST(cpu_from_file, reads_real_cpuinfo_files)
{
	EXPECT_EQ(read_and_close(cpu_from_file, FIXTURES "/cpuinfo-x86_64"),
		  "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8 cores)");
	EXPECT_EQ(read_and_close(cpu_from_file, FIXTURES "/cpuinfo-aarch64"), "unknown");
}

TEST(hostname_with_limit, sizes_the_buffer_from_the_limit)
{
	char name[300] = {0};
	ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
	size_t len = strlen(name);
	EXPECT_EQ(take(hostname_with_limit(-1)), name) << "a negative limit means 256";
	EXPECT_EQ(take(hostname_with_limit((long)len)), name) << "a name of the full limit fits";
	if (len > 0) {
		EXPECT_EQ(take(hostname_with_limit((long)len - 1)), "unknown");
		EXPECT_EQ(take(hostname_with_limit(0)), "unknown") << "0 is used as it came";
	}
}

} // namespace
