// SPDX-License-Identifier: MIT
// The Termux variant's binary in a chroot of a small fixture root, where
// Termux's login program is present, missing, or not executable. The root
// lives in the test's scratch directory; nothing on the host is changed.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

const char *const termux_bin = "/data/data/com.termux/files/usr/bin";

enum class login { executable, not_executable, missing };

struct android_case {
	const char *name;
	login program;
	bool has_entry;
	std::string user, shell;
};

// A folder of 0755 whatever the umask: the test user must pass through.
bool
make_dir(const std::string &path)
{
	if (mkdir(path.c_str(), 0755) == 0)
		return chmod(path.c_str(), 0755) == 0;
	return errno == EEXIST;
}

std::string
make_dirs(const std::string &path)
{
	for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
		std::string part = path.substr(0, at == 1 ? std::string::npos : at);
		if (at == 1)
			continue;
		if (!make_dir(part))
			return "mkdir " + part + ": " + strerror(errno);
	}
	if (!make_dir(path))
		return "mkdir " + path + ": " + strerror(errno);
	return "";
}

// The fixture root: the host's /usr, /etc, /proc and /dev bound in (so the
// loader, the emulator and the sanitizers work), a passwd of our own, and
// the Termux tree as the case wants it.
std::string
build_root(const scratch_dir &dir, const android_case &c)
{
	const std::string root = dir.path + "/root";
	std::string problem = make_dirs(root + termux_bin);
	for (const char *d : {"/usr", "/etc", "/proc", "/dev"})
		if (problem.empty())
			problem = make_dirs(root + d);
	for (const char *link : {"lib", "lib64", "bin", "sbin"})
		if (symlink((std::string("usr/") + link).c_str(), (root + "/" + link).c_str()) != 0)
			return std::string("symlink: ") + strerror(errno);
	if (c.program != login::missing)
		dir.file(std::string("root") + termux_bin + "/login", "#!/bin/sh\n",
			 c.program == login::executable ? 0755 : 0644);
	dir.file("root/brevio", read_file(BREVIO_BINARY), 0755);
	return problem;
}

std::string
enter_root(const scratch_dir &dir, const android_case &c, bool as_root)
{
	std::string problem = enter_namespaces();
	if (!problem.empty())
		return problem;
	const std::string root = dir.path + "/root";
	for (const char *d : {"/usr", "/etc", "/proc", "/dev"})
		if (mount(d, (root + d).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
			return std::string("bind ") + d + ": " + strerror(errno);
	problem = bind_user_database(dir, root + "/etc", as_root, c.has_entry, "droid", "/usr/bin/zsh");
	if (!problem.empty())
		return problem;
	if (chroot(root.c_str()) != 0 || chdir("/") != 0)
		return std::string("chroot: ") + strerror(errno);
	return drop_to_test_user(as_root);
}

using android_binary = needs_namespaces;

TEST_F(android_binary, shell_row_follows_termux_login_program)
{
	const android_case cases[] = {
		{"login executable", login::executable, true, "droid", "login"},
		{"login not executable", login::not_executable, true, "droid", "bash"},
		{"login missing", login::missing, true, "droid", "bash"},
		{"no entry", login::executable, false, "unknown", "unknown"},
	};
	const bool as_root = geteuid() == 0;
	for (const android_case &c : cases) {
		SCOPED_TRACE(c.name);
		scratch_dir dir;
		chmod(dir.path.c_str(), 0755);
		ASSERT_EQ(build_root(dir, c), "");
		run_result r = run_command(brevio_argv("/brevio"), [&] { return enter_root(dir, c, as_root); });
		ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
		EXPECT_EQ(WEXITSTATUS(r.status), 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(row_value(r.out, "welcome,"), c.user);
		EXPECT_EQ(row_value(r.out, "shell"), c.shell);
	}
}

} // namespace
