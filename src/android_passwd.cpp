// SPDX-License-Identifier: MIT
#include "android_passwd.h"

#include <unistd.h>

#define TERMUX_FILES "/data/data/com.termux/files"

// Rewrites the entry in place with pointers to constant texts: Termux's
// login program when it can be run, its bash otherwise, and its home.
// The system library's own texts are left as they are.
void
android_setup_pwd(struct passwd *pw)
{
	// The fields are char * but nobody writes through them: the texts stay
	// in read-only data.
	const char *login = TERMUX_FILES "/usr/bin/login";
	const char *shell = access(login, X_OK) != -1 ? login : TERMUX_FILES "/usr/bin/bash";
	pw->pw_shell = const_cast<char *>(shell);
	pw->pw_dir = const_cast<char *>(TERMUX_FILES "/home");
	pw->pw_passwd = const_cast<char *>("*");
	pw->pw_gecos = const_cast<char *>("");
}

// getpwuid, with the entry it finds fitted to Termux; the same pointer back.
struct passwd *
android_polyfill_getpwuid(uid_t uid)
{
	struct passwd *pw = getpwuid(uid);
	if (pw != nullptr)
		android_setup_pwd(pw);
	return pw;
}
