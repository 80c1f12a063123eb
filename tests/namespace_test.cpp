// SPDX-License-Identifier: MIT
// The real binary in private mount and UTS namespaces, with fixture files
// bound over the system's and a host name of the test's choosing.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <string>

#include "probes.h"
#include "support.h"

namespace {

const char *const unreadable = "\x01unreadable";

struct report_case {
	const char *name;
	std::string os_release; // content, or `unreadable`
	std::string cpuinfo;
	std::string uptime;
	std::string host;
	std::string passwd_name; // empty with no_entry: no entry for the user
	std::string passwd_shell;
	bool no_entry;
	// expected values
	std::string user, distro, shell, cpu, uptime_text;
	// brevio runs with the effective id of "other", the real id still the
	// case's user (needs root)
	bool effective_other = false;
};

const std::string x86_cpuinfo = read_file(FIXTURES "/cpuinfo-x86_64");
const std::string aarch64_cpuinfo = read_file(FIXTURES "/cpuinfo-aarch64");

std::string
needs_root(const report_case &c)
{
	bool uses_unreadable = c.os_release == unreadable || c.cpuinfo == unreadable || c.uptime == unreadable;
	if (uses_unreadable)
		return "an unreadable file needs a real non-root user: run as root";
	return c.effective_other ? "two user ids need root" : "";
}

// Why a case cannot run in this build at all, or "".
std::string
not_in_this_build(const report_case &c)
{
#ifdef __SANITIZE_ADDRESS__
	// The kernel makes a process whose real and effective users differ
	// non-dumpable: LeakSanitizer can then neither stop its threads at exit
	// nor read its options.
	if (c.effective_other)
		return "LeakSanitizer cannot check a process whose real and effective users differ";
#else
	(void)c;
#endif
	return "";
}

// Sets up the namespace in the child: files bound over the system's, the
// host name, a passwd of our own, then (as root) a user of our own.
std::string
set_up(const scratch_dir &dir, const report_case &c, bool as_root, const std::string &binary)
{
	std::string problem = enter_namespaces();
	if (!problem.empty())
		return problem;
	const std::pair<std::string, std::string> files[] = {
		{"/etc/os-release", c.os_release}, {"/proc/cpuinfo", c.cpuinfo}, {"/proc/uptime", c.uptime}};
	int i = 0;
	for (const auto &f : files) {
		bool hidden = f.second == unreadable;
		std::string source = dir.file("fixture" + std::to_string(i++), hidden ? "" : f.second,
					      hidden ? 0000 : 0644);
		problem = bind_file(source, f.first);
		if (!problem.empty())
			return problem;
	}
	problem = bind_user_database(dir, "/etc", as_root, !c.no_entry, c.passwd_name, c.passwd_shell);
	if (!problem.empty())
		return problem;
	if (sethostname(c.host.data(), c.host.size()) != 0)
		return std::string("sethostname: ") + strerror(errno);
	problem = drop_to_test_user(as_root, c.effective_other ? other_uid : test_uid);
	return problem.empty() ? cannot_execute(binary) : problem;
}

using brevio_in_namespaces = needs_namespaces;

TEST_F(brevio_in_namespaces, prints_the_whole_report_for_fixture_facts)
{
	const std::string host64(64, 'h');
	const report_case cases[] = {
		{"ordinary machine", "NAME=Fix\nPRETTY_NAME=\"Fixture OS 1 (test)\"\n", x86_cpuinfo, "90061.50 10.00\n",
		 "fixture-host", "tester", "/usr/bin/zsh", false, "tester", "Fixture OS 1 (test)", "zsh",
		 "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8 cores)", "1d 1h 1m"},
		{"host name of 64 bytes", "PRETTY_NAME=Plain\n", x86_cpuinfo, "59.9\n", host64, "tester", "zsh",
		 false, "tester", "Plain", "zsh", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8 cores)", "0m"},
		{"empty host name and display name", "PRETTY_NAME=\n", aarch64_cpuinfo, "3600\n", "", "tester",
		 "/bin/", false, "tester", "", "unknown", "unknown", "1h 0m"},
		{"percent signs in values", "PRETTY_NAME=\"100% %s %n\"\n", "model name\t: %d%%\n", "120\n", "%s%n",
		 "per%cent", "/bin/%s", false, "per%cent", "100% %s %n", "%s", "%d%% (1 cores)", "2m"},
		{"no user entry", "PRETTY_NAME=\"X\"\n", aarch64_cpuinfo, "not a number\n", "h", "", "", true,
		 "unknown", "X", "unknown", "unknown", "unknown"},
		{"nothing readable", unreadable, unreadable, unreadable, "h", "", "", true, "unknown", "Linux",
		 "unknown", "unknown", "unknown"},
		{"real user differs from effective", "PRETTY_NAME=R\n", x86_cpuinfo, "60\n", "h", "tester",
		 "/bin/dash", false, "tester", "R", "dash", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8 cores)", "1m",
		 true},
	};
	const std::string kernel = kernel_text();
	const bool as_root = geteuid() == 0;
	std::string not_run;
	bool emulated_cpuinfo = false;
	for (const report_case &c : cases) {
		SCOPED_TRACE(c.name);
		// A copy the test user can reach whatever the checkout's permissions.
		scratch_dir dir(true);
		std::string binary = dir.file("brevio", read_file(BREVIO_BINARY), 0755);
		if (!not_in_this_build(c).empty()) {
			not_run += std::string(not_run.empty() ? "" : "; ") + c.name + ": " + not_in_this_build(c);
			continue;
		}
		if (!as_root && !needs_root(c).empty()) {
			if (namespaces_required())
				ADD_FAILURE() << needs_root(c);
			not_run += std::string(not_run.empty() ? "" : "; ") + c.name + ": " + needs_root(c);
			continue;
		}
		// An emulator may answer /proc/cpuinfo with a text of its own, which
		// no bound file changes: the cpu row is then checked against that.
		std::string helper = dir.file("guest_cpuinfo", read_file(GUEST_CPUINFO), 0755);
		bool readable = false;
		std::string seen = guest_cpuinfo(helper, [&] { return set_up(dir, c, as_root, helper); }, &readable);
		std::string cpu = c.cpu;
		if (readable ? seen != c.cpuinfo : c.cpuinfo != unreadable) {
			cpu = cpu_row_for(seen);
			emulated_cpuinfo = true;
		}
		run_result r = run_command(brevio_argv(binary), [&] { return set_up(dir, c, as_root, binary); });
		ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
		EXPECT_EQ(WEXITSTATUS(r.status), 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, expected_report(c.user, c.host, c.distro, variant_shell(c.shell, !c.no_entry), cpu, kernel, c.uptime_text));
	}
	if (emulated_cpuinfo)
		printf("note: the emulator writes its own /proc/cpuinfo; the cpu row was checked against what "
		       "the guest sees, every other row against the fixtures\n");
	// The cases that ran have been checked; one that could not is a skip,
	// not a pass.
	if (!not_run.empty())
		GTEST_SKIP() << "not run: " << not_run;
}

// The host-name buffer by the limit it is given, with a 64-byte name set in
// a UTS namespace of its own: the name the kernel allows at most.
TEST_F(brevio_in_namespaces, sizes_the_host_name_buffer_from_the_limit)
{
	const std::string host64(64, 'h');
	const struct {
		long limit;
		std::string expected;
	} cases[] = {
		{-1, host64}, // no limit known: room for 256
		{64, host64},
		{63, "unknown"},
		{0, "unknown"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("limit " + std::to_string(c.limit));
		run_result r = run_command({"/bin/true"}, [&] {
			std::string problem = enter_namespaces();
			if (problem.empty() && sethostname(host64.data(), host64.size()) != 0)
				problem = std::string("sethostname: ") + strerror(errno);
			if (!problem.empty())
				return problem;
			char *name = hostname_with_limit(c.limit);
			dprintf(1, "%s", name != nullptr ? name : "<null>");
			_exit(0);
		});
		ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
		EXPECT_EQ(r.out, c.expected);
	}
}

} // namespace
