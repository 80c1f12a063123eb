// SPDX-License-Identifier: MIT
#include "support.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

// Whether every directory from / down to dir may be searched by others.
static bool
open_to_others(const std::string &dir)
{
	// The search starts at index 1, so a leading slash yields no empty prefix. For "/tmp/a" the
	// first pass checks "/tmp"; the second finds no further slash, and substr up to npos checks
	// the whole path before returning true.
	for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
		struct stat st;
		if (stat(dir.substr(0, at).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
			return false;
		if (at == std::string::npos)
			return true;
	}
}

scratch_dir::scratch_dir(bool for_others, const char *in)
{
	// An explicit directory wins over TMPDIR, and an empty value counts as unset.
	const char *tmp = in != nullptr ? in : getenv("TMPDIR");
	std::string base = tmp != nullptr && *tmp ? tmp : "/tmp";
	// When neither fallback is open to others either, base stays as it was.
	if (for_others && !open_to_others(base))
		for (const char *other : {"/tmp", "/var/tmp"})
			if (open_to_others(other)) {
				base = other;
				break;
			}
	std::string pattern = base + "/brevio-test.XXXXXX";
	// mkdtemp overwrites the X's in place, so it needs a writable, terminated buffer rather than
	// the string's c_str().
	std::vector<char> buf(pattern.begin(), pattern.end());
	buf.push_back('\0');
	if (mkdtemp(buf.data()) == nullptr)
		abort();
	path = buf.data();
	// mkdtemp creates the directory with mode 0700, which would keep other users out.
	if (for_others)
		chmod(path.c_str(), 0755);
}

scratch_dir::~scratch_dir()
{
	// FTW_DEPTH hands over a directory after its contents, so remove() finds it empty. FTW_PHYS
	// removes symbolic links without following them, and FTW_MOUNT keeps the walk on one file
	// system.
	nftw(path.c_str(),
	     [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
	     16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::string
scratch_dir::file(const std::string &name, const std::string &content, mode_t mode) const
{
	std::string p = path + "/" + name;
	FILE *f = fopen(p.c_str(), "wb");
	if (f == nullptr)
		abort();
	fwrite(content.data(), 1, content.size(), f);
	fclose(f);
	// The umask trims the mode fopen creates with; chmod sets exactly the one asked for.
	chmod(p.c_str(), mode);
	return p;
}

std::string
read_file(const std::string &path)
{
	std::string data;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return data;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		data.append(buf, n);
	fclose(f);
	return data;
}

static std::vector<std::string>
split(const std::string &text, char sep)
{
	std::vector<std::string> words;
	std::stringstream in(text);
	std::string w;
	// Empty pieces are dropped, so doubled or trailing separators add no words.
	while (std::getline(in, w, sep))
		if (!w.empty())
			words.push_back(w);
	return words;
}

std::vector<std::string>
brevio_argv(const std::string &binary)
{
	std::vector<std::string> argv = split(BREVIO_EMULATOR, '|');
	argv.push_back(binary);
	return argv;
}

static void
drain(int fd, std::string *into)
{
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		into->append(buf, (size_t)n);
}

run_result
run_command(const std::vector<std::string> &argv, const std::function<std::string()> &child_setup,
	    sink out, const std::vector<std::string> *env)
{
	// A failed pipe call returns this untouched: status -1 does not satisfy WIFEXITED, so callers
	// testing for a clean exit see a failure.
	run_result r;
	int out_pipe[2], err_pipe[2];
	if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
		return r;
	scratch_dir dir;
	std::string out_file = dir.path + "/stdout";
	// The binary reads no environment, so it gets none of the caller's:
	// a loader run as a command removes what it holds unsafe (TMPDIR,
	// LD_LIBRARY_PATH, ...) from a process whose real and effective users
	// differ, and glibc's i386 loader then fails its own assertion.
	const std::vector<std::string> plain_env = {"PATH=/usr/bin:/bin"};
	// These pointers borrow the strings of env or plain_env, which must stay unchanged until the
	// child has called execve.
	std::vector<char *> envp;
	for (const std::string &e : env != nullptr ? *env : plain_env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(err_pipe[1], 2);
		// The file is opened before child_setup runs, so a set-up that changes user or mounts does
		// not affect where output lands.
		if (out == sink::file) {
			int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
			dup2(fd, 1);
			close(fd);
		} else {
			dup2(out_pipe[1], 1);
		}
		// Once the originals are closed, descriptors 1 and 2 are the child's only links to the
		// pipes. With sink::file nothing in the child holds out_pipe, so the parent reads end of
		// file there at once.
		close(out_pipe[0]);
		close(out_pipe[1]);
		close(err_pipe[0]);
		close(err_pipe[1]);
		if (child_setup) {
			std::string problem = child_setup();
			if (!problem.empty()) {
				dprintf(2, "test set-up: %s\n", problem.c_str());
				// _exit skips the exit handlers and stdio buffers copied from the parent, which
				// exit would run and flush a second time.
				_exit(126);
			}
		}
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		// execve does not search PATH, so argv must hold at least one word and its first must be a
		// usable path.
		execve(args[0], args.data(), envp.data());
		dprintf(2, "test set-up: exec %s: %s\n", args[0], strerror(errno));
		_exit(127);
	}
	// While the parent held a write end open, its reads would never reach end of file and the loop
	// below would not finish.
	close(out_pipe[1]);
	close(err_pipe[1]);
	// Read both pipes together so that neither can fill up and stall the child.
	struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
	int open_fds = 2;
	while (open_fds > 0) {
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			break;
		for (struct pollfd &p : fds) {
			if (p.fd < 0 || p.revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(p.fd, buf, sizeof buf);
			if (n > 0) {
				(p.fd == out_pipe[0] ? r.out : r.err).append(buf, (size_t)n);
			} else {
				close(p.fd);
				// poll ignores a negative descriptor and clears its revents, so the finished pipe
				// is passed over while the other is still read.
				p.fd = -1;
				open_fds--;
			}
		}
	}
	// Waiting comes after both pipes have closed; waiting first could deadlock with a child
	// blocked on a full pipe.
	waitpid(pid, &r.status, 0);
	if (out == sink::file)
		r.out = read_file(out_file);
	return r;
}

std::string
shell_output(const std::string &command)
{
	std::string text;
	FILE *p = popen(command.c_str(), "r");
	if (p == nullptr)
		return text;
	drain(fileno(p), &text);
	pclose(p);
	return text;
}

std::string
expected_report(const std::string &user, const std::string &host, const std::string &distro,
		const std::string &shell, const std::string &cpu, const std::string &kernel,
		const std::string &uptime)
{
	const std::string esc = "\x1b";
	const std::string bullet = "\xe2\x80\xa2";
	// Label and spaces together fill nine columns, which lines the values up: "host" takes five
	// spaces, "distro" three, "cpu" six.
	auto row = [&](const char *colour, const char *label, const char *spaces, const std::string &value) {
		return "  " + esc + "[" + colour + "m" + bullet + " " + esc + "[1;37m" + label + esc +
		       "[0m" + spaces + value + "\n";
	};
	return "\n" + esc + "[1m" + esc + "[37mwelcome, " + user + esc + "[1;31m \xe2\x99\xa5" + esc +
	       "[0m\n" + "\n" + row("1;37", "host", "     ", host) + row("1;33", "distro", "   ", distro) +
	       row("1;32", "shell", "    ", shell) + row("1;36", "cpu", "      ", cpu) +
	       row("1;34", "kernel", "   ", kernel) + row("1;35", "uptime", "   ", uptime) + "\n";
}

std::string
cpu_row_for(const std::string &cpuinfo)
{
	std::string model;
	int count = 0;
	for (const std::string &line : split(cpuinfo, '\n')) {
		if (line.compare(0, 10, "model name") != 0)
			continue;
		count++;
		size_t colon = line.find(':');
		// The value starts two past the colon, after ": ". A line ending there still counts as a
		// core but gives no model, so a later line may supply it. At most 255 bytes are kept.
		if (model.empty() && colon != std::string::npos && colon + 2 < line.size())
			model = line.substr(colon + 2, 255);
	}
	return model.empty() ? "unknown" : model + " (" + std::to_string(count) + " cores)";
}

std::string
guest_cpuinfo(const std::string &helper, const std::function<std::string()> &child_setup, bool *readable)
{
	run_result r = run_command(brevio_argv(helper), child_setup);
	bool ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
	if (readable != nullptr)
		*readable = ok;
	return ok ? r.out : "";
}

std::string
kernel_text()
{
	struct utsname u;
	if (uname(&u) != 0)
		return "";
	return std::string(u.sysname) + " " + u.release;
}

static bool
write_text(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return false;
	// The kernel takes an id map in a single write, so a short write counts as failure and is not
	// continued.
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

std::string
enter_namespaces()
{
	if (geteuid() == 0) {
		if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
			return std::string("unshare as root: ") + strerror(errno);
	} else {
		// The ids are read before unshare, since afterwards they show as the overflow id until the
		// maps are written.
		uid_t uid = getuid();
		gid_t gid = getgid();
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWUTS) != 0)
			return std::string("unshare of a user namespace: ") + strerror(errno);
		// Without privilege, the kernel accepts gid_map only after setgroups is denied. For uid
		// 1000 the map reads "0 1000 1": id 0 inside is 1000 outside, for a range of one.
		if (!write_text("/proc/self/setgroups", "deny") ||
		    !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
		    !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
			return std::string("user namespace maps: ") + strerror(errno);
	}
	// Without private propagation, later bind mounts could spread to the host's mount tree.
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return std::string("making / private: ") + strerror(errno);
	return "";
}

std::string
bind_file(const std::string &source, const std::string &target)
{
	if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
		return "bind " + source + " on " + target + ": " + strerror(errno);
	return "";
}

bool
namespaces_available(std::string *why)
{
	// The attempt happens in a forked child, so the test process keeps its own namespaces.
	run_result r = run_command({"/bin/true"}, [] { return enter_namespaces(); });
	if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
		return true;
	*why = r.err.empty() ? "namespaces cannot be made here" : r.err;
	return false;
}

bool
namespaces_required()
{
	const char *v = getenv("BREVIO_REQUIRE_NAMESPACES");
	return v != nullptr && strcmp(v, "1") == 0;
}

// The row's value: what follows the label's run of spaces up to the line feed.
std::string
row_value(const std::string &report, const std::string &label)
{
	if (label == "welcome,") {
		size_t from = report.find("welcome, ");
		if (from == std::string::npos)
			return "<no row>";
		from += 9;
		return report.substr(from, report.find("\x1b[1;31m", from) - from);
	}
	// Including the reset sequence ties the match to a label, not to the same word inside a value.
	// An empty value gives "", because the search for a non-space stops at the line feed.
	std::string key = label + "\x1b[0m";
	size_t at = report.find(key);
	if (at == std::string::npos)
		return "<no row>";
	at += key.size();
	at = report.find_first_not_of(' ', at);
	return report.substr(at, report.find('\n', at) - at);
}

std::string
variant_shell(const std::string &linux_shell, bool has_entry)
{
#ifdef BREVIO_ANDROID
	(void)linux_shell;
	if (!has_entry)
		return "unknown";
	return access("/data/data/com.termux/files/usr/bin/login", X_OK) == 0 ? "login" : "bash";
#else
	(void)has_entry;
	return linux_shell;
#endif
}

void
needs_namespaces::SetUp()
{
	std::string why;
	if (namespaces_available(&why))
		return;
	// FAIL returns from SetUp, so the skip below is not reached.
	if (namespaces_required())
		FAIL() << "namespaces are required here but unavailable: " << why;
	GTEST_SKIP() << why;
}

std::string
bind_user_database(const scratch_dir &dir, const std::string &etc, bool as_root, bool has_entry,
		   const std::string &name, const std::string &shell)
{
	uid_t uid = as_root ? test_uid : 0;
	std::string other = std::to_string(other_uid);
	std::string passwd = as_root ? "root:x:0:0:root:/root:/bin/bash\nother:x:" + other + ":" + other + "::/home/o:/bin/sh\n" : "";
	if (has_entry)
		passwd += name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/home/t:" + shell + "\n";
	std::string problem = bind_file(dir.file("passwd", passwd), etc + "/passwd");
	if (problem.empty())
		problem = bind_file(dir.file("nsswitch.conf", "passwd: files\ngroup: files\n"), etc + "/nsswitch.conf");
	return problem;
}

std::string
drop_to_test_user(bool as_root, uid_t effective)
{
	// The order matters: groups and group ids change while the process is still root, since giving
	// up the user id takes away the right to change them. The saved ids follow the effective one.
	if (as_root && (setgroups(0, nullptr) != 0 || setresgid(test_uid, effective, effective) != 0 ||
			setresuid(test_uid, effective, effective) != 0))
		return std::string("dropping to the test user: ") + strerror(errno);
	return "";
}

std::string
cannot_execute(const std::string &path)
{
	// access() judges by the real user id, the same one the message reports.
	if (access(path.c_str(), X_OK) == 0)
		return "";
	return "uid " + std::to_string(getuid()) + " cannot execute " + path + " (" + strerror(errno) +
	       "): a directory above it is closed to other users; point TMPDIR at one they may enter";
}
