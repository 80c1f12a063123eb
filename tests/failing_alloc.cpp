// SPDX-License-Identifier: MIT
// Preloaded on brevio by the tests: makes the n-th allocation fail (or the
// n-th and every one after it) and counts the allocations of a run.
//
// BREVIO_FAIL_AT=n      the allocation to fail, counted from 0 (none: -1)
// BREVIO_FAIL_FROM=1    fail every allocation from the n-th on
// BREVIO_ALLOC_LOG=path where the count is written at exit
//
// Allocations made inside getpwuid are neither counted nor failed: the C
// library's user-database code does not survive a failing allocation, and
// that is not ours to test.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {

bool armed;
int paused;
long counted;
long fail_at = -1;
bool fail_from;

bool
should_fail()
{
	if (!armed || paused > 0)
		return false;
	long n = counted++;
	return fail_at >= 0 && (n == fail_at || (fail_from && n > fail_at));
}

__attribute__((constructor)) void
arm()
{
	const char *at = getenv("BREVIO_FAIL_AT");
	const char *from = getenv("BREVIO_FAIL_FROM");
	fail_at = at != nullptr ? strtol(at, nullptr, 10) : -1;
	fail_from = from != nullptr && strcmp(from, "1") == 0;
	armed = true;
}

__attribute__((destructor)) void
report()
{
	armed = false;
	const char *log = getenv("BREVIO_ALLOC_LOG");
	if (log == nullptr)
		return;
	char text[32];
	int len = snprintf(text, sizeof text, "%ld\n", counted);
	int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0) {
		if (write(fd, text, (size_t)len) != len)
			_exit(125);
		close(fd);
	}
}

} // namespace

extern "C" void *
malloc(size_t size)
{
	if (should_fail()) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_malloc(size);
}

extern "C" void *
calloc(size_t n, size_t size)
{
	if (should_fail()) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_calloc(n, size);
}

extern "C" void *
realloc(void *p, size_t size)
{
	if (should_fail()) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_realloc(p, size);
}

extern "C" struct passwd *
getpwuid(uid_t uid)
{
	paused++;
	using lookup = struct passwd *(*)(uid_t);
	static lookup real;
	if (real == nullptr)
		real = reinterpret_cast<lookup>(dlsym(RTLD_NEXT, "getpwuid"));
	struct passwd *pw = real(uid);
	paused--;
	return pw;
}
