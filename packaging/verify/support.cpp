/*
 * Collects bytes in growing buffers and uses them to read files, capture the output of child
 * programs and build text fit for a terminal. Each append goes through buffer_add, which keeps a
 * NUL just past the counted bytes, so the result also reads as a C string. The two simpler
 * capturing runs pass their arguments down to run_bounded, which spawns the child, drains its
 * output through a pipe and then waits for it. The runs that capture nothing spawn directly and
 * share only the wait.
 */
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// CHILD's exit status once it ends, or -1 where it did not exit by itself.
int exit_status_of(pid_t child)
{
  int raw;
  pid_t waited;
  do
    waited = waitpid(child, &raw, 0);
  while (waited < 0 && errno == EINTR);
  // RAW is looked at only once waitpid has returned this child, since a failed wait leaves it
  // unset. A child ended by a signal gives -1.
  return waited == child && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool printable_ascii(const char *text)
{
  // Bytes are read as unsigned, as 0x80 and above could otherwise be negative and pass for control
  // characters. Empty text counts as printable.
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++)
    if (*c < 0x20 || *c >= 0x7f)
      return false;
  return true;
}

} // namespace

bool buffer_add(buffer *b, const void *bytes, size_t size)
{
  // Equality also grows the buffer, to keep a byte for the terminator: with room 256 and size 250,
  // adding 6 bytes would fill it exactly, so room becomes 512.
  if (b->room - b->size <= size || !b->data) {
    size_t room = b->room ? b->room : 256;
    while (room - b->size <= size)
      room *= 2;
    char *grown = static_cast<char *>(realloc(b->data, room));
    // A failed realloc leaves the old block alone, so B still holds its earlier text and can be
    // freed as usual.
    if (!grown)
      return false;
    b->data = grown;
    b->room = room;
  }
  memcpy(b->data + b->size, bytes, size);
  b->size += size;
  b->data[b->size] = '\0';
  return true;
}

bool buffer_add_text(buffer *b, const char *text) { return buffer_add(b, text, strlen(text)); }

bool buffer_printf(buffer *b, const char *format, ...)
{
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0)
    return false;
  // vsnprintf returns the full length without the NUL, even when it cuts the text: 511 fits in
  // SMALL, 512 takes the heap path.
  if (size_t(n) < sizeof small)
    return buffer_add(b, small, size_t(n));
  char *large = static_cast<char *>(malloc(size_t(n) + 1));
  if (!large)
    return false;
  // The first vsnprintf used up the argument list, so it has to be started again for the second
  // pass.
  va_start(args, format);
  vsnprintf(large, size_t(n) + 1, format, args);
  va_end(args);
  bool added = buffer_add(b, large, size_t(n));
  free(large);
  return added;
}

void buffer_clear(buffer *b)
{
  // The allocation is kept for the next use; only buffer_free gives it back.
  b->size = 0;
  if (b->data)
    b->data[0] = '\0';
}

void buffer_free(buffer *b)
{
  free(b->data);
  *b = buffer{};
}

const char *word_after(const words &w, const char *word)
{
  // WORD must point into W's own bytes, as the step is plain pointer arithmetic. With "ls" and
  // "-l" stored, size is 6: from offset 0 the next word is at 3, and from 3 it would be at 6, the
  // end, hence null.
  const char *next = word + strlen(word) + 1;
  return next < w.bytes.data + w.bytes.size ? next : nullptr;
}

const char *first_word(const words &w) { return w.bytes.size ? w.bytes.data : nullptr; }

bool add_word(words *w, const char *word)
{
  w->count++;
  // The word's own NUL is counted in the size, which is what separates it from the next one.
  return buffer_add(&w->bytes, word, strlen(word) + 1);
}

bool read_file(const char *path, size_t max, buffer *out)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // close may change errno, so the read's error is kept across it.
      int error = errno;
      close(fd);
      errno = error;
      // An empty file still gives OUT a text, "", rather than null data.
      if (n == 0 && !out->data)
        buffer_add(out, "", 0);
      return n == 0;
    }
    // The test comes before the append and counts what OUT already held: with MAX 10 and OUT
    // empty, a 10-byte file passes and an 11-byte one fails.
    if (out->size + size_t(n) > max || !buffer_add(out, block, size_t(n))) {
      close(fd);
      errno = EFBIG;
      return false;
    }
  }
}

bool run(char *const argv[], char *const env[], bool quiet, size_t max, buffer *out, int *status)
{
  return run_logged(argv, env, quiet ? "/dev/null" : nullptr, max, out, status);
}

bool run_logged(char *const argv[], char *const env[], const char *errors, size_t max, buffer *out, int *status)
{
  return run_bounded(argv, env, errors, max, out, status, 0, 0);
}

bool run_bounded(char *const argv[], char *const env[], const char *errors, size_t max, buffer *out, int *status,
                 time_t deadline, size_t file_limit)
{
  *status = -1;
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the new program, except for the copy that dup2 makes
  // as its standard output.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  if (errors)
    posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child's limit on the size of each file it writes, which holds as
  // it writes (past it, the write fails: SIGXFSZ, ignored, leaves no core
  // behind): set around the spawn alone, which the child inherits, the
  // caller's own limit and handler back at once.
  struct rlimit before {};
  bool limited = file_limit && getrlimit(RLIMIT_FSIZE, &before) == 0;
  struct sigaction ignore {}, handler {};
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  ignore.sa_handler = SIG_IGN;
  if (limited)
    limited = sigaction(SIGXFSZ, &ignore, &handler) == 0;
  if (limited) {
    struct rlimit child_limit = before;
    // Only the soft limit changes, and it may not exceed the hard one: 1000 asked under a hard
    // limit of 500 gives 500. Leaving the hard limit alone lets the caller's soft limit be
    // restored afterwards.
    child_limit.rlim_cur = before.rlim_max == RLIM_INFINITY || rlim_t(file_limit) < before.rlim_max
                               ? rlim_t(file_limit)
                               : before.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &child_limit) != 0) {
      sigaction(SIGXFSZ, &handler, nullptr);
      limited = false;
    }
  }
  if (file_limit && !limited) {
    // (No run without the limit that was asked for.)
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    errno = EPERM;
    return false;
  }
  pid_t child;
  // posix_spawn returns its error instead of setting errno, so it is copied there below, after the
  // cleanup calls.
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv, env ? env : environ);
  if (limited) {
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &handler, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the caller held this write end open, the read loop would never see the end of the
  // output.
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    errno = error;
    return false;
  }
  bool whole = true;
  char block[65536];
  for (;;) {
    if (deadline) {
      // Past DEADLINE the child is ended, whatever it is waiting on.
      long left = long(deadline - time(nullptr));
      struct pollfd ready = {pipe_ends[0], POLLIN, 0};
      // Seconds become milliseconds, 5 giving 5000, with a cap that keeps the product within an
      // int. With no time left, POLLED is 0 without waiting.
      int polled = left > 0 ? poll(&ready, 1, int(left > 2000000 ? 2000000000 : left * 1000)) : 0;
      if (polled < 0 && errno == EINTR)
        continue;
      if (polled == 0) {
        whole = false;
        kill(child, SIGKILL);
        break;
      }
    }
    ssize_t n = read(pipe_ends[0], block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    // Past MAX, one byte more is kept: the caller can tell a file that
    // was too large from one that failed.
    size_t room = max - out->size + 1, take = size_t(n) < room ? size_t(n) : room;
    // With MAX 10, 8 bytes held and 5 read, ROOM is 3: OUT ends at 11 bytes, and the child is
    // killed.
    if (!buffer_add(out, block, take) || out->size > max) {
      whole = false;
      kill(child, SIGKILL);
      break;
    }
  }
  // Waiting comes last, because a child blocked on a full pipe would never exit. A killed child is
  // waited for too, so no zombie stays behind.
  close(pipe_ends[0]);
  *status = exit_status_of(child);
  if (!out->data)
    buffer_add(out, "", 0);
  return whole;
}

int run_files(char *const argv[], const char *input, const char *output)
{
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output ? output : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child;
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return -1;
  return exit_status_of(child);
}

int run_to_stderr(char *const argv[])
{
  if (!argv)
    return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output joins the standard error the child inherits, leaving the caller's standard output
  // untouched.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t child;
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    fprintf(stderr, "brevio-verify: cannot run %s: %s\n", argv[0], strerror(error));
    return -1;
  }
  return exit_status_of(child);
}

void quote(buffer *out, const char *text)
{
  // Escaped text brings its own $'...', so only the printable case adds quotes here.
  if (printable_ascii(text))
    buffer_printf(out, "'%s'", text);
  else
    plain_or_escaped(out, text);
}

void plain_or_escaped(buffer *out, const char *text)
{
  if (printable_ascii(text)) {
    buffer_add_text(out, text);
    return;
  }
  // As bash's printf %q writes it in the C locale.
  buffer_add_text(out, "$'");
  // Octal escapes have three digits so that a digit following in the text is not taken into them:
  // bytes 0xc3 0xa9 come out as \303\251.
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++) {
    const char *named = nullptr;
    switch (*c) {
    case '\a': named = "\\a"; break;
    case '\b': named = "\\b"; break;
    case 0x1b: named = "\\E"; break;
    case '\f': named = "\\f"; break;
    case '\n': named = "\\n"; break;
    case '\r': named = "\\r"; break;
    case '\t': named = "\\t"; break;
    case '\v': named = "\\v"; break;
    case '\\': named = "\\\\"; break;
    case '\'': named = "\\'"; break;
    default: break;
    }
    if (named)
      buffer_add_text(out, named);
    else if (*c >= 0x20 && *c < 0x7f)
      buffer_add(out, c, 1);
    else
      buffer_printf(out, "\\%03o", *c);
  }
  buffer_add_text(out, "'");
}

const char *shown(buffer *b, const char *text)
{
  buffer_clear(b);
  quote(b, text ? text : "");
  // Data is null only if no memory could be had; the caller still gets a printable string.
  return b->data ? b->data : "''";
}

void remove_tree(const char *path)
{
  DIR *dir = opendir(path);
  if (dir) {
    while (const struct dirent *e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
        continue;
      char child[PATH_MAX];
      snprintf(child, sizeof child, "%s/%s", path, e->d_name);
      struct stat st;
      // lstat does not follow links, so a link to a folder is unlinked and the folder it names
      // keeps its contents.
      if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(child);
      else
        unlink(child);
    }
    closedir(dir);
  }
  // rmdir takes only an empty folder, hence the contents go first. Failures are not reported, here
  // or above.
  rmdir(path);
}

