// SPDX-License-Identifier: MIT
// The floor for brevio's start-up: the whole job with the least user-space
// code. The same lookups and files, the same lines found and the same
// report bytes, but each file read whole with open and read, the values
// scanned in place and the report assembled by hand for one write: no
// stdio, no printf, no heap of its own. It handles what real systems write;
// brevio's care for odd files (511-byte pieces, out-of-range uptimes) is
// what the comparison measures.
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "report.h"

struct text {
	const char *p;
	size_t n;
};

static text
of(const char *s)
{
	return {s, strlen(s)};
}

// User and shell texts are the user database's; they are held to a length
// that the output buffer has room for.
static text
or_unknown(const char *s)
{
	text t = s != nullptr && s[0] != '\0' ? of(s) : of("unknown");
	t.n = t.n < 4096 ? t.n : 4096;
	return t;
}

static size_t
read_whole(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	size_t used = 0;
	ssize_t got;
	while (used < size && (got = read(fd, buf + used, size - used)) > 0)
		used += (size_t)got;
	close(fd);
	return used;
}

// The line after key at a line start, up to its newline.
static const char *
find_line(const char *from, const char *end, const char *key, size_t len, const char **eol)
{
	for (const char *line = from; line < end;) {
		const char *nl = static_cast<const char *>(memchr(line, '\n', (size_t)(end - line)));
		const char *stop = nl != nullptr ? nl : end;
		if ((size_t)(stop - line) >= len && memcmp(line, key, len) == 0) {
			*eol = stop;
			return line;
		}
		line = stop + 1;
	}
	return nullptr;
}

static char *
put_number(char *at, int n)
{
	char digits[12];
	int i = 0;
	unsigned u = n < 0 ? 0u - (unsigned)n : (unsigned)n;
	do
		digits[i++] = (char)('0' + u % 10);
	while ((u /= 10) != 0);
	if (n < 0)
		*at++ = '-';
	while (i > 0)
		*at++ = digits[--i];
	return at;
}

int
main()
{
	static char os_buf[16384], up_buf[128], cpu_buf[1 << 20];
	text v[7]; // user, host, distro, shell, cpu, kernel, uptime

	const struct passwd *pw = getpwuid(getuid());
	v[0] = or_unknown(pw != nullptr ? pw->pw_name : nullptr);

	char host[258] = {0};
	v[1] = gethostname(host, sizeof host - 1) == 0 ? of(host) : of("unknown");

	pw = getpwuid(getuid());
	const char *shell = pw != nullptr ? pw->pw_shell : nullptr;
	if (shell != nullptr && strrchr(shell, '/') != nullptr)
		shell = strrchr(shell, '/') + 1;
	v[3] = or_unknown(shell);

	size_t n = read_whole("/etc/os-release", os_buf, sizeof os_buf);
	const char *eol;
	const char *pretty = find_line(os_buf, os_buf + n, "PRETTY_NAME=", 12, &eol);
	if (pretty != nullptr) {
		pretty += 12;
		if (pretty < eol && *pretty == '"')
			pretty++;
		const char *quote = eol;
		while (quote > pretty && quote[-1] != '"')
			quote--;
		v[2] = {pretty, (size_t)((quote > pretty ? quote - 1 : eol) - pretty)};
	} else {
		v[2] = of("Linux");
	}

	struct utsname uts;
	char kernel[sizeof uts.sysname + sizeof uts.release + 1];
	if (uname(&uts) == 0) {
		size_t a = strlen(uts.sysname), b = strlen(uts.release);
		memcpy(kernel, uts.sysname, a);
		kernel[a] = ' ';
		memcpy(kernel + a + 1, uts.release, b);
		v[5] = {kernel, a + 1 + b};
	} else {
		v[5] = of("unknown");
	}

	char uptime[64];
	n = read_whole("/proc/uptime", up_buf, sizeof up_buf);
	if (n > 0 && up_buf[0] >= '0' && up_buf[0] <= '9') {
		int s = 0;
		for (size_t i = 0; i < n && up_buf[i] >= '0' && up_buf[i] <= '9'; i++)
			s = s * 10 + (up_buf[i] - '0');
		char *at = uptime;
		if (s >= 86400) {
			at = put_number(at, s / 86400);
			*at++ = 'd';
			*at++ = ' ';
		}
		if (s >= 3600) {
			at = put_number(at, s % 86400 / 3600);
			*at++ = 'h';
			*at++ = ' ';
		}
		at = put_number(at, s % 3600 / 60);
		*at++ = 'm';
		v[6] = {uptime, (size_t)(at - uptime)};
	} else {
		v[6] = of("unknown");
	}

	char cpu[300];
	n = read_whole("/proc/cpuinfo", cpu_buf, sizeof cpu_buf);
	const char *end = cpu_buf + n, *model = nullptr, *model_end = nullptr;
	int cores = 0;
	for (const char *line = cpu_buf; (line = find_line(line, end, "model name", 10, &eol)) != nullptr; line = eol + 1) {
		cores++;
		const char *colon = static_cast<const char *>(memchr(line, ':', (size_t)(eol - line)));
		if (model == nullptr && colon != nullptr && colon + 2 < eol) {
			model = colon + 2;
			model_end = eol;
		}
	}
	if (model != nullptr) {
		size_t len = (size_t)(model_end - model);
		len = len < 255 ? len : 255;
		memcpy(cpu, model, len);
		char *at = cpu + len;
		memcpy(at, " (", 2);
		at = put_number(at + 2, cores);
		memcpy(at, " cores)", 7);
		v[4] = {cpu, (size_t)(at + 7 - cpu)};
	} else {
		v[4] = of("unknown");
	}

	// The template with each "%s" replaced by the next value.
	static const char format[] = REPORT_FORMAT;
	static char out[sizeof format + sizeof os_buf + sizeof cpu + sizeof kernel + sizeof host + sizeof uptime +
			2 * 4096];
	char *at = out;
	int next = 0;
	for (const char *f = format; *f != '\0'; f++) {
		if (f[0] == '%' && f[1] == 's') {
			memcpy(at, v[next].p, v[next].n);
			at += v[next++].n;
			f++;
		} else {
			*at++ = *f;
		}
	}
	return write(STDOUT_FILENO, out, (size_t)(at - out)) < 0;
}
