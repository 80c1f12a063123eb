// SPDX-License-Identifier: MIT
// The real binary with allocations failing: the n-th alone, and every one
// from the n-th on, for each n a normal run makes. The report must come out
// whole every time, each value its normal text or its fallback.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace {

const char *const labels[] = {"welcome,", "host", "distro", "shell", "cpu", "kernel", "uptime"};

std::vector<std::string>
values_of(const std::string &report)
{
	std::vector<std::string> values;
	for (const char *label : labels)
		values.push_back(row_value(report, label));
	return values;
}

// LD_PRELOAD has no quoting: the loader splits it at blanks and colons, and
// qemu splits QEMU_SET_ENV at commas. A build under such a path preloads the
// interposer through a link in a folder of its own under /tmp.
const char *const list_separators = " \t\n:,";

std::string
preloadable(const std::string &lib, const scratch_dir &link_dir)
{
	if (lib.find_first_of(list_separators) == std::string::npos)
		return lib;
	const std::string link = link_dir.path + "/failing_alloc.so";
	if (link.find_first_of(list_separators) != std::string::npos || symlink(lib.c_str(), link.c_str()) != 0)
		return "";
	return link;
}

run_result
run_failing(const std::string &lib, long fail_at, bool from_on, const std::string &log)
{
	std::string preload = "LD_PRELOAD=" + lib;
	// Under qemu the variable must reach the guest, not the emulator; a
	// loader run directly reads it itself.
	if (std::string(BREVIO_EMULATOR).find("qemu") != std::string::npos)
		preload = "QEMU_SET_ENV=" + preload;
	const std::vector<std::string> env = {preload, "BREVIO_FAIL_AT=" + std::to_string(fail_at),
					      std::string("BREVIO_FAIL_FROM=") + (from_on ? "1" : "0"),
					      "BREVIO_ALLOC_LOG=" + log};
	return run_command(brevio_argv(), nullptr, sink::pipe, &env);
}

TEST(allocation_failure, never_breaks_the_report)
{
	scratch_dir dir;
	scratch_dir link_dir(false, "/tmp");
	const std::string lib = preloadable(FAILING_ALLOC, link_dir);
	ASSERT_NE(lib, "") << "no path that LD_PRELOAD can name for " FAILING_ALLOC;
	const std::string log = dir.path + "/count";
	run_result normal = run_failing(lib, -1, false, log);
	ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << normal.err;
	long count = strtol(read_file(log).c_str(), nullptr, 10);
	ASSERT_GT(count, 7) << "every probe allocates its result";
	const std::vector<std::string> usual = values_of(normal.out);
	const std::regex uptime_text("(-?[0-9]+d )?(-?[0-9]+h )?-?[0-9]+m");

	printf("a normal run makes %ld allocations\n", count);
	int fallbacks_seen = 0;
	for (long n = 0; n <= count; n++) {
		for (bool from_on : {false, true}) {
			SCOPED_TRACE("allocation " + std::to_string(n) + (from_on ? " and on" : " alone"));
			run_result r = run_failing(lib, n, from_on, log);
			ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
			EXPECT_EQ(WEXITSTATUS(r.status), 0);
			EXPECT_EQ(r.err, "");
			std::vector<std::string> got = values_of(r.out);
			EXPECT_EQ(r.out, expected_report(got[0], got[1], got[2], got[3], got[4], got[5], got[6]));
			for (size_t i = 0; i < got.size(); i++) {
				SCOPED_TRACE(labels[i]);
				bool fallback = got[i] == "unknown" || (i == 2 && got[i] == "Linux");
				fallbacks_seen += fallback && got[i] != usual[i];
				bool usual_text = i == 6 ? std::regex_match(got[i], uptime_text) : got[i] == usual[i];
				EXPECT_TRUE(fallback || usual_text) << got[i];
			}
			if (n == 0 && from_on) {
				EXPECT_EQ(got, std::vector<std::string>(7, "unknown")) << "nothing could be allocated";
			}
		}
	}
	EXPECT_GT(fallbacks_seen, 0);
}

// The interposer from a folder whose name holds every separator of the
// lists it goes into: it is still loaded, and counts the run's allocations.
TEST(allocation_failure, interposer_under_a_path_with_separators)
{
	scratch_dir dir;
	const std::string odd = dir.path + "/a build, with: blanks";
	ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
	const std::string lib = odd + "/failing_alloc.so";
	ASSERT_EQ(symlink(FAILING_ALLOC, lib.c_str()), 0);
	scratch_dir link_dir(false, "/tmp");
	const std::string preloaded = preloadable(lib, link_dir);
	ASSERT_NE(preloaded, lib);
	const std::string log = dir.path + "/count";
	run_result r = run_failing(preloaded, -1, false, log);
	ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_GT(strtol(read_file(log).c_str(), nullptr, 10), 7) << "the interposer was not loaded";
}

} // namespace
