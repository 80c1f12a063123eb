// SPDX-License-Identifier: MIT
// The real binary on this machine: its bytes, its exit status, its silence
// on stderr, and its facts against independent sources.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "report.h"
#include "support.h"

namespace {

// Drops every trailing newline, as the shell's own command substitution does, so command and file
// output compare with bare values.
std::string
trimmed(std::string s)
{
	while (!s.empty() && s.back() == '\n')
		s.pop_back();
	return s;
}

void
expect_clean_exit(const run_result &r)
{
	// The exit code means something only after a normal exit. A failed ASSERT leaves just this
	// helper; the calling test runs on.
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), 0);
	EXPECT_EQ(r.err, "");
}

double
uptime_seconds()
{
	double up = -1;
	FILE *f = fopen("/proc/uptime", "r");
	if (f != nullptr) {
		if (fscanf(f, "%lf", &up) != 1)
			up = -1;
		fclose(f);
	}
	return up;
}

TEST(report_format, is_241_fixed_bytes_around_seven_values)
{
	char buf[512];
	int n = snprintf(buf, sizeof buf, REPORT_FORMAT, "u", "h", "d", "s", "c", "k", "t");
	// The template's 255 characters less seven two-character "%s" leave 241; seven one-character
	// values make 248.
	ASSERT_EQ(n, 248);
	EXPECT_EQ(std::string(buf, (size_t)n), expected_report("u", "h", "d", "s", "c", "k", "t"));
	EXPECT_EQ(sizeof REPORT_FORMAT - 1, 255u);
}

TEST(brevio_binary, reports_this_machine_exactly)
{
	double before = uptime_seconds();
	run_result r = run_command(brevio_argv());
	double after = uptime_seconds();
	expect_clean_exit(r);

	std::string entry = trimmed(shell_output("getent passwd \"$(id -u)\""));
	std::string user = "unknown", shell = "unknown";
	if (!entry.empty()) {
		user = entry.substr(0, entry.find(':'));
		// The shell is the last colon-separated field. Without a slash, rfind gives npos, and npos
		// + 1 wraps to 0, so the whole text is kept.
		std::string path = entry.substr(entry.rfind(':') + 1);
		std::string last = path.substr(path.rfind('/') + 1);
		shell = last.empty() ? "unknown" : last;
	}
	std::string host = trimmed(read_file("/proc/sys/kernel/hostname"));
	// The "-" form without a colon falls back to Linux only when PRETTY_NAME is unset; a name set
	// to empty stays empty, as in os_from_file.
	std::string distro = shell_output("if [ -r /etc/os-release ]; then . /etc/os-release; "
					  "printf %s \"${PRETTY_NAME-Linux}\"; else printf Linux; fi");
	// What the binary sees, which under an emulator may be its own text.
	std::string cpu = cpu_row_for(guest_cpuinfo());
	std::string kernel = trimmed(shell_output("uname -s")) + " " + trimmed(shell_output("uname -r"));

	// The uptime moves on: check the row against the clock read around the run.
	std::string uptime = row_value(r.out, "uptime");
	int d = 0, h = 0, m = 0;
	// Tried from longest to shortest form. A failed scan may already have stored a number: "5h
	// 12m" puts 5 in d before the 'd' fails to match, hence the resets.
	if (sscanf(uptime.c_str(), "%dd %dh %dm", &d, &h, &m) != 3) {
		d = 0;
		if (sscanf(uptime.c_str(), "%dh %dm", &h, &m) != 2) {
			h = 0;
			ASSERT_EQ(sscanf(uptime.c_str(), "%dm", &m), 1) << uptime;
		}
	}
	// For example, "1d 2h 3m" gives 1440 + 120 + 3 = 1563 minutes. Both bounds are cut to whole
	// minutes like the row itself.
	long minutes = (long)d * 1440 + h * 60 + m;
	EXPECT_GE(minutes, (long)(before / 60)) << uptime;
	EXPECT_LE(minutes, (long)(after / 60)) << uptime;

	// The uptime passed in is the row's own text, so its value rests on the range check above;
	// this compares all the other bytes.
	EXPECT_EQ(r.out, expected_report(user, host, distro, variant_shell(shell, !entry.empty()), cpu, kernel, uptime));
}

TEST(brevio_binary, writes_the_same_bytes_whatever_the_arguments_environment_or_sink)
{
	run_result plain = run_command(brevio_argv());
	expect_clean_exit(plain);

	std::vector<std::string> args = brevio_argv();
	// The last argument would alter the output if arguments ever reached a printf format.
	args.insert(args.end(), {"--help", "-v", "%s%n"});
	run_result with_args = run_command(args);
	expect_clean_exit(with_args);

	run_result into_file = run_command(brevio_argv(), nullptr, sink::file);
	expect_clean_exit(into_file);

	// HOME, SHELL, USER and HOSTNAME are given values that would show in the report if a probe
	// took them over the user database or gethostname.
	const std::vector<std::string> env = {"LC_ALL=tr_TR.ISO-8859-9", "TERM=dumb", "NO_COLOR=1", "HOME=/nowhere",
					      "SHELL=/bin/false", "USER=someone", "HOSTNAME=elsewhere"};
	run_result odd_env = run_command(brevio_argv(), nullptr, sink::pipe, &env);
	expect_clean_exit(odd_env);

	// Uptime may tick over between runs; everything above it must match.
	auto head = [](const std::string &report) { return report.substr(0, report.rfind("uptime")); };
	EXPECT_EQ(head(with_args.out), head(plain.out));
	EXPECT_EQ(head(into_file.out), head(plain.out));
	EXPECT_EQ(head(odd_env.out), head(plain.out));
	EXPECT_NE(plain.out.find("\xe2\x99\xa5\x1b[0m"), std::string::npos) << "escape and UTF-8 bytes written raw";
}

} // namespace
