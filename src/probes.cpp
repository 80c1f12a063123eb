// SPDX-License-Identifier: MIT
#include "probes.h"
#include "pieces.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifdef BREVIO_ANDROID
#include "android_passwd.h"
#endif

// The one place that picks the user-database lookup: Termux needs its entry
// fitted to the app's prefix, everything else takes the system's as it is.
static struct passwd *
lookup_real_user(void)
{
#ifdef BREVIO_ANDROID
	return android_polyfill_getpwuid(getuid());
#else
	return getpwuid(getuid());
#endif
}

// A fresh copy of text, or of "unknown" when text is null or empty.
char *
dup_or_unknown(const char *text)
{
	if (text == nullptr || text[0] == '\0')
		text = "unknown";
	return strdup(text);
}

// Login name of the real user; "unknown" without an entry or a name.
char *
get_user(void)
{
	const struct passwd *pw = lookup_real_user();
	return dup_or_unknown(pw != nullptr ? pw->pw_name : nullptr);
}

// Host name in a buffer sized from limit (256 when negative); "unknown" when
// the name cannot be had. An empty name stays empty.
char *
hostname_with_limit(long limit)
{
	if (limit < 0)
		limit = 256;
	// Room for the name, its NUL, and a spare zero byte gethostname never
	// touches, so a name cut short by the system is still terminated.
	size_t size = (size_t)limit + 2;
	char *buf = static_cast<char *>(calloc(size, 1));
	if (buf == nullptr)
		return dup_or_unknown(nullptr);
	if (gethostname(buf, size - 1) != 0) {
		free(buf);
		return dup_or_unknown(nullptr);
	}
	return buf;
}

char *
get_hostname(void)
{
	return hostname_with_limit(sysconf(_SC_HOST_NAME_MAX));
}

// Last path component of the real user's login shell; "unknown" without an
// entry, or for an empty shell or one ending in '/'.
char *
get_shell(void)
{
	const struct passwd *pw = lookup_real_user();
	if (pw == nullptr || pw->pw_shell == nullptr)
		return dup_or_unknown(nullptr);
	const char *slash = strrchr(pw->pw_shell, '/');
	return dup_or_unknown(slash != nullptr ? slash + 1 : pw->pw_shell);
}

// Kernel name and release joined by one space; "unknown" when uname fails.
char *
get_kernel(void)
{
	struct utsname uts;
	if (uname(&uts) != 0)
		return dup_or_unknown(nullptr);
	size_t size = strlen(uts.sysname) + strlen(uts.release) + 2;
	char *text = static_cast<char *>(malloc(size));
	if (text == nullptr)
		return dup_or_unknown(nullptr);
	snprintf(text, size, "%s %s", uts.sysname, uts.release);
	return text;
}

// Display name from the first "PRETTY_NAME=" line, without its quotes;
// "Linux" when the file or the line is missing.
char *
os_from_file(const char *path)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		return dup_or_unknown("Linux");
	struct piece_reader reader;
	start_pieces(&reader, f);
	char *line;
	while ((line = read_piece(&reader)) != nullptr) {
		/* PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" */
		static const char key[] = "PRETTY_NAME=";
		if (!piece_starts_with(line, key, sizeof key - 1))
			continue;
		char *value = line + sizeof key - 1;
		value[strcspn(value, "\n")] = '\0';
		if (value[0] == '"')
			value++;
		char *quote = strrchr(value, '"');
		if (quote != nullptr)
			*quote = '\0';
		fclose(f);
		return strdup(value);
	}
	fclose(f);
	return dup_or_unknown("Linux");
}

char *
get_os(void)
{
	return os_from_file("/etc/os-release");
}

// Time since boot as "Dd Hh Mm", leading zero units left out; "unknown"
// when the file does not start with a number a 32-bit count can hold.
char *
uptime_from_file(const char *path)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		return dup_or_unknown(nullptr);
	double uptime; /* first field, seconds */
	int converted = fscanf(f, "%lf", &uptime);
	fclose(f);
	if (converted != 1)
		return dup_or_unknown(nullptr);
	// Truncation to int is defined only inside (-2^31 - 1, 2^31); this test
	// is also false for a NaN.
	if (!(uptime > -2147483649.0 && uptime < 2147483648.0)) // NOLINT(readability-simplify-boolean-expr): De Morgan's form lets a NaN through
		return dup_or_unknown(nullptr);
	int days = (int)(uptime / 86400.0);
	int seconds = (int)uptime;
	int hours = seconds % 86400 / 3600;
	int minutes = seconds % 3600 / 60;
	char text[64];
	if (days != 0)
		snprintf(text, sizeof text, "%dd %dh %dm", days, hours, minutes);
	else if (hours != 0)
		snprintf(text, sizeof text, "%dh %dm", hours, minutes);
	else
		snprintf(text, sizeof text, "%dm", minutes);
	return strdup(text);
}

char *
get_uptime(void)
{
	return uptime_from_file("/proc/uptime");
}

// First model name and the count of "model name" lines, as
// "MODEL (N cores)"; "unknown" when no such line has a value.
char *
cpu_from_file(const char *path)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		return dup_or_unknown(nullptr);
	struct piece_reader reader;
	start_pieces(&reader, f);
	const char *line;
	char model[256] = {0};
	int count = 0;
	while ((line = read_piece(&reader)) != nullptr) {
		/* "model name\t: AMD EPYC", one line per logical processor */
		static const char key[] = "model name";
		if (!piece_starts_with(line, key, sizeof key - 1))
			continue;
		count++;
		if (model[0] != '\0')
			continue;
		const char *colon = strchr(line, ':');
		if (colon == nullptr || colon[1] == '\0')
			continue;
		// The value starts after the colon and the blank that follows it.
		const char *value = colon + 2;
		size_t len = strcspn(value, "\n");
		len = len < sizeof model - 1 ? len : sizeof model - 1;
		memcpy(model, value, len);
		model[len] = '\0';
	}
	fclose(f);
	if (model[0] == '\0')
		return dup_or_unknown(nullptr);
	char text[512];
	snprintf(text, sizeof text, "%s (%d cores)", model, count);
	return strdup(text);
}

char *
get_cpu(void)
{
	return cpu_from_file("/proc/cpuinfo");
}
