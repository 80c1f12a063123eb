// SPDX-License-Identifier: MIT
// The floor for brevio's start-up: the same system work with the least
// user-space code. Two user lookups, the host name, uname, the three files
// read with open and read into one buffer, and one write; no stdio, no
// formatting, no heap of its own.
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

static size_t
read_into(const char *path, char *buf, size_t used, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return used;
	ssize_t got;
	while (used < size && (got = read(fd, buf + used, size - used)) > 0)
		used += (size_t)got;
	close(fd);
	return used;
}

int
main()
{
	static char buf[1 << 16];
	size_t used = 0;
	if (getpwuid(getuid()) != nullptr)
		buf[used++] = 'u';
	if (getpwuid(getuid()) != nullptr)
		buf[used++] = 's';
	if (gethostname(buf + used, 256) == 0)
		used += 256;
	struct utsname uts;
	if (uname(&uts) == 0)
		buf[used++] = uts.sysname[0];
	used = read_into("/etc/os-release", buf, used, sizeof buf);
	used = read_into("/proc/uptime", buf, used, sizeof buf);
	used = read_into("/proc/cpuinfo", buf, used, sizeof buf);
	return write(STDOUT_FILENO, buf, used) < 0;
}
