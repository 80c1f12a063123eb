// SPDX-License-Identifier: MIT
// The Termux adaptation on a passwd entry. getpwuid and access are wrapped
// at link time (--wrap), so the entry and the login program's state are
// the test's own.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "android_passwd.h"
#include "probes.h"

namespace {

// The wrapped calls read and record through these globals, so a test sets up the outcome here and
// then checks what was asked. SetUp resets them before each test.
struct passwd fake_entry;
bool entry_exists = true;
int login_access_result = 0;
std::vector<uid_t> looked_up;
std::vector<std::pair<std::string, int>> accessed;

} // namespace

// With --wrap, the linker sends calls to getpwuid here. C linkage keeps the symbol unmangled,
// which the name match depends on.
extern "C" struct passwd *
__wrap_getpwuid(uid_t uid)
{
	looked_up.push_back(uid);
	return entry_exists ? &fake_entry : nullptr;
}

extern "C" int __real_access(const char *path, int mode);

extern "C" int
__wrap_access(const char *path, int mode)
{
	// Only Termux paths are faked and logged. Other access calls in the process get the real
	// answer and cannot upset the counts in accessed.
	if (strstr(path, "com.termux") == nullptr)
		return __real_access(path, mode);
	accessed.emplace_back(path, mode);
	return login_access_result;
}

namespace {

// Named arrays give each field a known address, so a test can tell an untouched pointer from a
// replaced one, not just compare texts.
char name[] = "alice";
char password[] = "x";
char gecos[] = "Alice A.";
char home[] = "/home/alice";
char shell[] = "/usr/bin/zsh";

class android_passwd : public ::testing::Test {
      protected:
	void SetUp() override
	{
		// The adaptation overwrites the entry in place, so it is rebuilt for each test.
		fake_entry = {name, password, 1234, 5678, gecos, home, shell};
		entry_exists = true;
		login_access_result = 0;
		looked_up.clear();
		accessed.clear();
	}
};

TEST_F(android_passwd, fits_the_entry_to_termux_in_place)
{
	struct passwd *pw = android_polyfill_getpwuid(1234);
	ASSERT_EQ(pw, &fake_entry) << "the very entry getpwuid returned";
	EXPECT_EQ(looked_up, std::vector<uid_t>{1234});
	EXPECT_EQ(pw->pw_name, name);
	EXPECT_STREQ(pw->pw_name, "alice");
	EXPECT_EQ(pw->pw_uid, 1234u);
	EXPECT_EQ(pw->pw_gid, 5678u);
	EXPECT_STREQ(pw->pw_shell, "/data/data/com.termux/files/usr/bin/login");
	EXPECT_STREQ(pw->pw_dir, "/data/data/com.termux/files/home");
	EXPECT_STREQ(pw->pw_passwd, "*");
	EXPECT_STREQ(pw->pw_gecos, "");
	// The system library's own texts are left alone.
	EXPECT_STREQ(shell, "/usr/bin/zsh");
	EXPECT_STREQ(home, "/home/alice");
	ASSERT_EQ(accessed.size(), 1u);
	EXPECT_EQ(accessed[0].first, "/data/data/com.termux/files/usr/bin/login");
	EXPECT_EQ(accessed[0].second, X_OK);
}

TEST_F(android_passwd, falls_back_to_bash_when_login_cannot_run)
{
	login_access_result = -1;
	struct passwd *pw = android_polyfill_getpwuid(1234);
	ASSERT_EQ(pw, &fake_entry);
	EXPECT_STREQ(pw->pw_shell, "/data/data/com.termux/files/usr/bin/bash");
	EXPECT_EQ(accessed.size(), 1u) << "the bash path is not tested";
}

TEST_F(android_passwd, writes_nothing_without_an_entry)
{
	entry_exists = false;
	EXPECT_EQ(android_polyfill_getpwuid(1234), nullptr);
	EXPECT_TRUE(accessed.empty());
	// These compare addresses, not characters: the fields must still point at the arrays above.
	EXPECT_EQ(fake_entry.pw_shell, shell);
	EXPECT_EQ(fake_entry.pw_dir, home);
	EXPECT_EQ(fake_entry.pw_passwd, password);
	EXPECT_EQ(fake_entry.pw_gecos, gecos);
}

// This holds only when the probes are built with BREVIO_ANDROID; otherwise get_shell would give
// "zsh" from the entry.
TEST_F(android_passwd, identity_probes_look_up_through_the_adaptation)
{
	// Copies a probe's heap string and frees it. Null gets a visible text because building a
	// std::string from it is undefined.
	auto take = [](char *text) {
		std::string s = text != nullptr ? text : "<null>";
		free(text);
		return s;
	};
	EXPECT_EQ(take(get_user()), "alice");
	EXPECT_EQ(take(get_shell()), "login");
	login_access_result = -1;
	EXPECT_EQ(take(get_shell()), "bash");
	// One lookup from get_user and two from get_shell, each for the real uid.
	EXPECT_EQ(looked_up, (std::vector<uid_t>{getuid(), getuid(), getuid()}));
	EXPECT_EQ(accessed.size(), 3u) << "every lookup tests the login program anew";
	entry_exists = false;
	EXPECT_EQ(take(get_user()), "unknown");
	EXPECT_EQ(take(get_shell()), "unknown");
}

} // namespace
