// SPDX-License-Identifier: MIT
// Helpers for the tests: scratch directories, and running the real binary.
#ifndef BREVIO_TESTS_SUPPORT_H
#define BREVIO_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// A directory made with mkdtemp, removed with everything in it at scope end.
// One for_others is made where another user may reach it (mode 0755 under
// TMPDIR, or /tmp or /var/tmp where TMPDIR is closed to others).
struct scratch_dir {
	// Under TMPDIR (or /tmp), or under base when one is given.
	explicit scratch_dir(bool for_others = false, const char *base = nullptr);
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;
	std::string file(const std::string &name, const std::string &content,
			 mode_t mode = 0644) const;
	std::string path;
};

struct run_result {
	int status = -1; // as waitpid gives it
	std::string out;
	std::string err;
};

// Where output goes: a pipe, or a regular file read back afterwards.
enum class sink { pipe, file };

// Runs argv (with the cross-compiling emulator in front when there is one).
// child_setup runs in the child before exec; when it returns an error text,
// the child writes it to stderr and exits 126. The child gets env, or
// only a PATH: never the caller's environment.
run_result run_command(const std::vector<std::string> &argv,
		       const std::function<std::string()> &child_setup = nullptr,
		       sink out = sink::pipe,
		       const std::vector<std::string> *env = nullptr);

// The brevio binary under test, and the emulator words to put before it.
std::vector<std::string> brevio_argv(const std::string &binary = BREVIO_BINARY);

// Output of a shell command run on the host, for independent facts.
std::string shell_output(const std::string &command);

std::string read_file(const std::string &path);

// The report as the layout describes it, assembled line by line.
std::string expected_report(const std::string &user, const std::string &host,
			    const std::string &distro, const std::string &shell,
			    const std::string &cpu, const std::string &kernel,
			    const std::string &uptime);

// The value of a report row ("host", "shell"...), or of "welcome,".
std::string row_value(const std::string &report, const std::string &label);

// The shell row for a user whose entry gives linux_shell ("unknown" for
// none): the Termux variant shows its own login program or bash instead.
std::string variant_shell(const std::string &linux_shell, bool has_entry);

// The cpu row for a cpuinfo text, by the kernel's format: the first
// "model name" value and the number of such lines, or "unknown".
std::string cpu_row_for(const std::string &cpuinfo);

// The cpuinfo that the binary under test sees: the host's file natively;
// under an emulator that writes its own, that text. child_setup as for
// run_command. Sets *readable to false when the guest cannot read it.
std::string guest_cpuinfo(const std::string &helper = GUEST_CPUINFO,
			  const std::function<std::string()> &child_setup = nullptr, bool *readable = nullptr);

// "sysname release" from uname(2).
std::string kernel_text();

// Whether this process may make mount and UTS namespaces (as root, or
// through a user namespace). On failure, why not.
bool namespaces_available(std::string *why);

// Child-side set-up of a private mount and UTS namespace; binds are
// (source, target) pairs. Returns an error text, empty on success.
std::string enter_namespaces();
std::string bind_file(const std::string &source, const std::string &target);

// True when the tests must not skip what needs namespaces (CI sets it).
bool namespaces_required();

// Tests that need namespaces: skipped with the reason where the host allows
// none, failed instead where they are required.
class needs_namespaces : public ::testing::Test {
      protected:
	void SetUp() override;
};

// Child side: binds over etc/passwd a user database that holds root (when
// the test runs as root) and, with has_entry, an entry for the user brevio
// runs as, and an nsswitch.conf that consults the file alone, so that no
// module makes up an entry.
std::string bind_user_database(const scratch_dir &dir, const std::string &etc, bool as_root, bool has_entry,
			       const std::string &name, const std::string &shell);

// The test's own users, as root: 4242 with the case's entry, and 4243,
// "other" with /bin/sh, whom the user database always names.
const uid_t test_uid = 4242;
const uid_t other_uid = 4243;

// Child side, last: as root, become the test's own user (real id 4242,
// effective id effective); in a user namespace the only user there is, 0,
// stays.
std::string drop_to_test_user(bool as_root, uid_t effective = test_uid);

// Why the user running now cannot execute path, or "" when it can.
std::string cannot_execute(const std::string &path);

#endif
