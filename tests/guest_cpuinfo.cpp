// SPDX-License-Identifier: MIT
// Prints /proc/cpuinfo as the program under test sees it. Under an emulator
// that answers that path with a text of its own (qemu-user does for several
// guests), this is the guest's view, which no file bound on the host changes.
// Exits 1 when the file cannot be read.
#include <fcntl.h>
#include <unistd.h>

int
main()
{
	int fd = open("/proc/cpuinfo", O_RDONLY);
	if (fd < 0)
		return 1;
	char buf[4096];
	ssize_t got;
	while ((got = read(fd, buf, sizeof buf)) > 0)
		if (write(1, buf, (size_t)got) != got)
			return 1;
	close(fd);
	return got < 0;
}
