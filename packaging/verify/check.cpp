// The check of package files against their rebuilders' statements: for
// each file (a .deb or an .rpm of brevio's releases), the release's
// SHA256SUMS, its signature and its .buildinfo downloaded from the
// repository's releases/<version>/, the signature checked against the
// archive keys that brevio-archive-keyring or brevio-release installed,
// and each pinned rebuilder's statement in releases/<version>/rebuilds/
// counted when it gives the file's own SHA256 (an .rpm's without its
// signature header). Exits 0 when enough counted, 1 when too few did, 2
// when it could not check. gpg, gpgv, curl, dpkg-deb and rpm run by
// argument vector; every download is capped as it is written, and all of
// them share one deadline.
#include "check.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "deb822.h"
#include "digests.h"
#include "evidence.h"
#include "openpgp.h"
#include "release_names.h"
#include "support.h"

namespace {

const size_t package_max = 100 * 1024 * 1024;
const size_t evidence_max = 1024 * 1024;

// What the whole check shares: its folder, its keyring of the pinned
// rebuilders, its deadline and its settings.
struct check {
  const char *root;     // "" or the root that rpm installs into
  char config[PATH_MAX];
  unsigned min;
  char (*rebuilders)[65];
  int rebuilder_count;
  char maintainers[PATH_MAX];
  char repository[4096];
  char source[PATH_MAX + 64];
  char tmp[64];
  char gnupg[128];
  time_t ends;
  unsigned limit;
  buffer keys; // gpg's listing of that keyring, with colons
};

// The check's own folder, which every way out removes: a refusal exits
// from deep in the check.
char *own_folder()
{
  static char folder[64] = "";
  return folder;
}
void remove_own_folder()
{
  if (own_folder()[0])
    remove_tree(own_folder());
}

[[noreturn]] void cannot(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cannot(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  fputs("brevio-verify: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(2);
}

// FORMAT into OUT, or said and exit 2 where it does not fit: a path or a
// name longer than any the check makes.
void fit(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void fit(char *out, size_t size, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0 || size_t(n) >= size)
    cannot("a path or a name longer than brevio-verify can hold: %.80s...", out);
}

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  fputs("brevio-verify: ", stdout);
  vprintf(format, args);
  fputc('\n', stdout);
  va_end(args);
  fflush(stdout);
}

// A quoted copy of TEXT, kept in one of a few buffers that the check
// frees at its end: for the messages, where several are said at once.
struct quotes {
  buffer b[12];
  int next;
};
const char *q(quotes *qs, const char *text)
{
  buffer *b = &qs->b[qs->next++ % 12];
  return shown(b, text);
}
const char *plain(quotes *qs, const char *text)
{
  buffer *b = &qs->b[qs->next++ % 12];
  buffer_clear(b);
  plain_or_escaped(b, text);
  return b->data ? b->data : "";
}

bool matches_chars(const char *text, const char *allowed, size_t first_min)
{
  size_t n = strlen(text);
  return n >= first_min && strspn(text, allowed) == n;
}

const char lower_digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Runs a program of the check's: PATH's, with the check's own keyring.
bool tool(const char *name, char *out, size_t size)
{
  const char *folders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  for (const char *f : folders) {
    snprintf(out, size, "%s/%s", f, name);
    if (access(out, X_OK) == 0)
      return true;
  }
  return false;
}

bool run_tool(const char *name, const char *const *args, const char *errors, size_t max, buffer *out, int *status)
{
  char path[128];
  if (!tool(name, path, sizeof path))
    return false;
  const char *argv[32] = {path};
  int n = 1;
  for (; args[n - 1] && n < 31; n++)
    argv[n] = args[n - 1];
  argv[n] = nullptr;
  return run_logged(const_cast<char *const *>(argv), nullptr, errors, max, out, status);
}

// Downloads URL to OUT, no more than MAX bytes and within what is left of
// the check's time: 0, 4 where the file is not there (HTTP 404 or 410),
// or 1 with why not in WHY.
int fetch(const check &c, const char *url, const char *out, size_t max, buffer *why)
{
  buffer_clear(why);
  long left = long(c.ends - time(nullptr));
  unlink(out);
  if (left <= 0) {
    buffer_printf(why, "could not be downloaded: the check's %u s ran out", c.limit);
    return 1;
  }
  char seconds[32], headers[PATH_MAX], errors[PATH_MAX];
  snprintf(seconds, sizeof seconds, "%ld", left);
  snprintf(headers, sizeof headers, "%s/headers", c.tmp);
  snprintf(errors, sizeof errors, "%s/curl.err", c.tmp);
  unlink(headers);
  // Over http(s) alone, redirects too. The cap holds while the file is
  // written: a chunked answer gives no length to refuse it by before.
  const char *args[] = {"--silent", "--show-error", "--location", "--proto", "=http,https", "--proto-redir",
                        "=http,https", "--max-time", seconds, "--dump-header", headers, "--output", "-", "--",
                        url, nullptr};
  buffer body{};
  int status;
  bool whole = run_tool("curl", args, errors, max, &body, &status);
  if (!whole && body.size > max) {
    buffer_free(&body);
    buffer_printf(why, "could not be downloaded: it is larger than %zu bytes, more than such a file can be", max);
    return 1;
  }
  if (status == 28) {
    buffer_free(&body);
    buffer_printf(why, "could not be downloaded within the check's %u s", c.limit);
    return 1;
  }
  // The last status line's code: redirects come before it.
  buffer head{};
  read_file(headers, 1 << 20, &head);
  int code = 0;
  for (const char *line = head.data; line && *line;) {
    if (strncmp(line, "HTTP/", 5) == 0) {
      const char *space = strchr(line, ' ');
      code = space ? atoi(space + 1) : 0;
    }
    line = strchr(line, '\n');
    if (line)
      line++;
  }
  buffer_free(&head);
  if (status != 0 && code == 200)
    code = 0;
  if (code == 200) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < body.size;) {
      ssize_t n = write(fd, body.data + done, body.size - done);
      written = n > 0;
      done += written ? size_t(n) : 0;
    }
    written = fd >= 0 && close(fd) == 0 && written;
    buffer_free(&body);
    if (!written) {
      buffer_printf(why, "could not be written to %s", out);
      return 1;
    }
    return 0;
  }
  buffer_free(&body);
  if (code == 404 || code == 410) {
    buffer_printf(why, "not there (HTTP %d)", code);
    return 4;
  }
  if (code == 0) {
    buffer said{};
    read_file(errors, 4096, &said);
    for (char *ch = said.data; ch && *ch; ch++)
      if (*ch == '\n')
        *ch = ' ';
    buffer_printf(why, "could not be downloaded: %s", said.data ? said.data : "");
    buffer_free(&said);
    return 1;
  }
  buffer_printf(why, "could not be downloaded (HTTP %d)", code);
  return 1;
}

// Downloads each of URLS[i] to OUTS[i] in one run of curl, each capped at
// MAX bytes as it is written (a limit on the files that curl writes) and
// all within what is left of the check's time: into RESULTS[i] 0, or 4
// where the file is not there (HTTP 404 or 410). A download that did not
// end in either, and every download where curl cannot say how each ended
// (--write-out's exitcode, curl 7.75 and later), is made again alone by
// fetch(), which says why: its result and WHYS[i] are fetch()'s.
void fetch_all(const check &c, int count, const char *const *urls, const char *const *outs, size_t max, int *results,
               buffer *whys)
{
  long left = long(c.ends - time(nullptr));
  for (int i = 0; i < count; i++) {
    results[i] = -1;
    unlink(outs[i]);
  }
  if (left > 0 && count > 1 && count <= 16) {
    char seconds[32], errors[PATH_MAX], path[128];
    snprintf(seconds, sizeof seconds, "%ld", left);
    snprintf(errors, sizeof errors, "%s/curl.err", c.tmp);
    if (tool("curl", path, sizeof path)) {
      const char *argv[80] = {};
      int n = 0;
      const char *first[] = {path, "--silent", "--show-error", "--location", "--proto", "=http,https", "--proto-redir",
                             "=http,https", "--max-time", seconds, "--write-out", "%{exitcode} %{http_code}\\n"};
      for (const char *a : first)
        argv[n++] = a;
      for (int i = 0; i < count; i++) {
        argv[n++] = "--output";
        argv[n++] = outs[i];
        argv[n++] = "--url";
        argv[n++] = urls[i];
      }
      buffer said{};
      int status;
      run_bounded(const_cast<char *const *>(argv), nullptr, errors, 4096, &said, &status, c.ends + 1, max + 1);
      // One line a download, in their order: "EXITCODE HTTP-CODE".
      const char *line = said.data;
      for (int i = 0; i < count && line && *line; i++) {
        int exit_code = -1, code = 0;
        char rest;
        if (sscanf(line, "%d %d%c", &exit_code, &code, &rest) != 3 || rest != '\n')
          break;
        struct stat st;
        bool capped = stat(outs[i], &st) == 0 && size_t(st.st_size) > max;
        if (exit_code == 0 && code == 200 && !capped)
          results[i] = 0;
        else if (exit_code == 0 && (code == 404 || code == 410))
          results[i] = 4;
        else if (exit_code == 28)
          results[i] = 1;
        if (results[i] == 4) {
          unlink(outs[i]);
          buffer_clear(&whys[i]);
          buffer_printf(&whys[i], "not there (HTTP %d)", code);
        }
        line = strchr(line, '\n');
        line = line ? line + 1 : nullptr;
      }
      buffer_free(&said);
      // What the deadline cut short is said so, not tried again.
      for (int i = 0; i < count; i++)
        if (results[i] == 1 || (results[i] < 0 && time(nullptr) >= c.ends)) {
          results[i] = 1;
          unlink(outs[i]);
          buffer_clear(&whys[i]);
          buffer_printf(&whys[i], "could not be downloaded within the check's %u s", c.limit);
        }
    }
  }
  for (int i = 0; i < count; i++)
    if (results[i] < 0)
      results[i] = fetch(c, urls[i], outs[i], max, &whys[i]);
}

// FILE's own name, version and architecture, each as its format's
// syntax allows before anything else reads it (an .rpm's version as
// EPOCH:VERSION-RELEASE); or why not, said and exit 2.
struct fields {
  char name[256], version[256], arch[64];
  bool rpm;
};

void package_fields(const char *file, fields *f, quotes *qs)
{
  *f = fields{};
  size_t length = strlen(file);
  buffer out{};
  int status;
  if (length > 4 && strcmp(file + length - 4, ".deb") == 0) {
    const char *args[] = {"--field", file, "Package", "Version", "Architecture", nullptr};
    if (!run_tool("dpkg-deb", args, "/dev/null", 1 << 20, &out, &status) || status != 0)
      cannot("%s is not a .deb that dpkg-deb can read", q(qs, file));
    buffer v{};
    const char *names[] = {"Package", "Version", "Architecture"};
    char *slots[] = {f->name, f->version, f->arch};
    const size_t sizes[] = {sizeof f->name, sizeof f->version, sizeof f->arch};
    for (int i = 0; i < 3; i++) {
      buffer_clear(&v);
      if (stanza_value(out.data, out.size, names[i], &v) && v.data)
        snprintf(slots[i], sizes[i], "%s", v.data);
      else
        slots[i][0] = '\0';
      // (A value too long for its field is no value of its syntax.)
      if (v.data && strlen(v.data) >= sizes[i])
        snprintf(slots[i], sizes[i], "%s", "\x01");
    }
    buffer_free(&v);
    buffer_free(&out);
    bool name_ok = strlen(f->name) >= 2 && strchr(lower_digits, f->name[0]) &&
                   matches_chars(f->name, "abcdefghijklmnopqrstuvwxyz0123456789+.-", 2);
    if (!name_ok)
      cannot("%s: not a Debian package name: %s", q(qs, file), q(qs, f->name));
    const char *upstream = f->version;
    const char *colon = strchr(f->version, ':');
    bool version_ok = true;
    if (colon) {
      version_ok = colon > f->version && strspn(f->version, "0123456789") == size_t(colon - f->version);
      upstream = colon + 1;
    }
    version_ok = version_ok && upstream[0] >= '0' && upstream[0] <= '9' &&
                 matches_chars(upstream, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.+~-", 1);
    if (!version_ok)
      cannot("%s: not a Debian version: %s", q(qs, file), q(qs, f->version));
    if (!f->arch[0] || !strchr(lower_digits, f->arch[0]) ||
        !matches_chars(f->arch, "abcdefghijklmnopqrstuvwxyz0123456789-", 1))
      cannot("%s: not a Debian architecture: %s", q(qs, file), q(qs, f->arch));
    return;
  }
  if (length > 4 && strcmp(file + length - 4, ".rpm") == 0) {
    char path[128];
    if (!tool("rpm", path, sizeof path))
      cannot("needs rpm to read %s", q(qs, file));
    f->rpm = true;
    const char *args[] = {"--query", "--package", "--nosignature", "--nodigest", "--queryformat",
                          "%{NAME}\\n%{EPOCHNUM}\\n%{VERSION}\\n%{RELEASE}\\n%{ARCH}\\n", file, nullptr};
    if (!run_tool("rpm", args, "/dev/null", 1 << 20, &out, &status) || status != 0)
      cannot("%s is not an .rpm that rpm can read", q(qs, file));
    char *parts[5] = {};
    char *p = out.data;
    for (int i = 0; i < 5 && p; i++) {
      parts[i] = p;
      p = strchr(p, '\n');
      if (p)
        *p++ = '\0';
    }
    const char *name = parts[0] ? parts[0] : "", *epoch = parts[1] ? parts[1] : "", *v = parts[2] ? parts[2] : "",
               *r = parts[3] ? parts[3] : "", *arch = parts[4] ? parts[4] : "";
    bool name_ok = *name && strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_+", name[0]) &&
                   matches_chars(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.+-", 1) &&
                   strlen(name) < sizeof f->name;
    if (!name_ok)
      cannot("%s: not an RPM package name: %s", q(qs, file), q(qs, name));
    const char *evr_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~^";
    buffer evr{};
    buffer_printf(&evr, "%s:%s-%s", epoch, v, r);
    if (!matches_chars(epoch, "0123456789", 1) || !matches_chars(v, evr_chars, 1) || !matches_chars(r, evr_chars, 1) ||
        evr.size >= sizeof f->version)
      cannot("%s: not an RPM version: %s", q(qs, file), q(qs, evr.data));
    if (!matches_chars(arch, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", 1) ||
        strlen(arch) >= sizeof f->arch)
      cannot("%s: not an RPM architecture: %s", q(qs, file), q(qs, arch));
    snprintf(f->name, sizeof f->name, "%s", name);
    snprintf(f->version, sizeof f->version, "%s", evr.data);
    snprintf(f->arch, sizeof f->arch, "%s", arch);
    buffer_free(&evr);
    buffer_free(&out);
    return;
  }
  cannot("%s is neither a .deb nor an .rpm", q(qs, file));
}

// Whether PATH and every folder above it, up to /, are root's and no other
// user can write them, so that the file dpkg or rpm reads after the check
// is the one that was checked; a link counts with what it leads to. Why
// not into WHY.
bool root_only(const char *path, buffer *why, quotes *qs)
{
  char given[PATH_MAX], real[PATH_MAX];
  if (path[0] == '/') {
    snprintf(given, sizeof given, "%s", path);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
      return false;
    fit(given, sizeof given, "%s/%s", cwd, path);
  }
  if (!realpath(given, real))
    snprintf(real, sizeof real, "%s", given);
  const char *parts[] = {given, real};
  for (const char *start : parts) {
    char part[PATH_MAX];
    snprintf(part, sizeof part, "%s", start);
    for (;;) {
      struct stat st;
      if (lstat(part, &st) != 0) {
        buffer_printf(why, "%s is not there", q(qs, part));
        return false;
      }
      if (st.st_uid != 0) {
        buffer_printf(why, "%s is not root's", q(qs, part));
        return false;
      }
      if (!S_ISLNK(st.st_mode) && (st.st_mode & 022)) {
        buffer_printf(why, "%s may be written by users other than root", q(qs, part));
        return false;
      }
      if (strcmp(part, "/") == 0)
        break;
      char *slash = strrchr(part, '/');
      if (!slash)
        break;
      if (slash == part)
        slash[1] = '\0';
      else
        *slash = '\0';
    }
  }
  return true;
}

// The bytes of FILE, mapped; its size into *SIZE. Null where it cannot
// be read.
const unsigned char *map_file(const char *file, size_t *size)
{
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0)
      close(fd);
    return nullptr;
  }
  *size = size_t(st.st_size);
  const void *mapped = st.st_size ? mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  close(fd);
  if (mapped == MAP_FAILED)
    return nullptr;
  return mapped ? static_cast<const unsigned char *>(mapped) : reinterpret_cast<const unsigned char *>("");
}

void unmap_file(const unsigned char *data, size_t size)
{
  if (size)
    munmap(const_cast<unsigned char *>(data), size);
}

bool file_sha256(const char *file, char out[65])
{
  size_t size;
  const unsigned char *data = map_file(file, &size);
  if (!data)
    return false;
  unsigned char digest[32];
  sha256(data, size, digest);
  unmap_file(data, size);
  hex(digest, 32, out);
  return true;
}

// The SHA-256 of a clearsigned file's text, its armour taken away and its
// dash-escaping undone, each line ending in a line feed: what a statement
// gives for a .dsc. A file that is not clearsigned, line by line as it is.
bool unarmoured_sha256(const char *file, char out[65])
{
  buffer text{}, plain_text{};
  if (!read_file(file, package_max, &text)) {
    buffer_free(&text);
    return false;
  }
  unarmoured_text(text.data ? text.data : "", text.size, &plain_text);
  unsigned char digest[32];
  sha256(reinterpret_cast<const unsigned char *>(plain_text.data ? plain_text.data : ""), plain_text.size, digest);
  hex(digest, 32, out);
  buffer_free(&text);
  buffer_free(&plain_text);
  return true;
}

// The SHA256 of FILE in the form a rebuild statement gives it: an .rpm
// without its signature header (the lead, then the header and payload
// that the signatures cover), a .dsc without its armour, any other file
// byte for byte. False where it cannot be read.
bool statement_sum(const char *file, char out[65])
{
  size_t length = strlen(file);
  if (length > 4 && strcmp(file + length - 4, ".dsc") == 0)
    return unarmoured_sha256(file, out);
  if (length <= 4 || strcmp(file + length - 4, ".rpm") != 0)
    return file_sha256(file, out);
  size_t size, start;
  const unsigned char *data = map_file(file, &size);
  if (!data)
    return false;
  unsigned char *unsigned_rpm = rpm_header_start(data, size, &start)
                                    ? static_cast<unsigned char *>(malloc(96 + size - start))
                                    : nullptr;
  bool summed = unsigned_rpm != nullptr;
  if (summed) {
    memcpy(unsigned_rpm, data, 96);
    memcpy(unsigned_rpm + 96, data + start, size - start);
    unsigned char digest[32];
    sha256(unsigned_rpm, 96 + size - start, digest);
    hex(digest, 32, out);
    free(unsigned_rpm);
  }
  unmap_file(data, size);
  return summed;
}

// The SHA-256 of an .rpm's header, as rpm computes it to check the header
// before it installs it: from its magic to the end of its data.
bool header_sha256(const char *file, char out[65])
{
  size_t size, start, length;
  const unsigned char *data = map_file(file, &size);
  if (!data)
    return false;
  bool fine = rpm_header_span(data, size, &start, &length);
  if (fine) {
    unsigned char digest[32];
    sha256(data + start, length, digest);
    hex(digest, 32, out);
  }
  unmap_file(data, size);
  return fine;
}

// The payload digest that an .rpm's header holds, ALGO:DIGEST (rpm 6
// names the same tags PAYLOADSHA256).
bool payload_digest(const char *file, buffer *out)
{
  const char *formats[] = {"%{PAYLOADDIGESTALGO}:%{PAYLOADDIGEST}", "%{PAYLOADSHA256ALGO}:%{PAYLOADSHA256}"};
  for (const char *format : formats) {
    const char *args[] = {"--query", "--package", "--nosignature", "--nodigest", "--queryformat", format, "--", file,
                          nullptr};
    buffer_clear(out);
    int status;
    // (An rpm that does not know a tag may still exit 0, printing nothing.)
    if (run_tool("rpm", args, "/dev/null", 4096, out, &status) && status == 0 && out->data) {
      const char *colon = strchr(out->data, ':');
      if (colon && colon > out->data && strspn(out->data, "0123456789") == size_t(colon - out->data) &&
          colon[1] && strspn(colon + 1, "0123456789abcdef") == strlen(colon + 1))
        return true;
    }
  }
  return false;
}

// The first word after KEYWORD in gpg's status lines ([GNUPG:] KEYWORD ...),
// or null.
bool status_word(const char *status, const char *keyword, char *out, size_t size, bool last = false)
{
  size_t length = strlen(keyword);
  for (const char *line = status; line && *line;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? size_t(end - line) : strlen(line);
    if (n > 9 + length && strncmp(line, "[GNUPG:] ", 9) == 0 && strncmp(line + 9, keyword, length) == 0 &&
        line[9 + length] == ' ') {
      const char *word = line + 10 + length;
      const char *stop = line + n;
      if (last) {
        const char *space = stop;
        while (space > word && space[-1] != ' ')
          space--;
        word = space;
      }
      size_t w = strcspn(word, " \n");
      if (word + w > stop)
        w = size_t(stop - word);
      snprintf(out, size, "%.*s", int(w), word);
      return true;
    }
    line = end ? end + 1 : nullptr;
  }
  return false;
}

int count_status(const char *status, const char *keyword)
{
  int n = 0;
  size_t length = strlen(keyword);
  for (const char *line = status; line && *line;) {
    if (strncmp(line, "[GNUPG:] ", 9) == 0 && strncmp(line + 9, keyword, length) == 0 &&
        (line[9 + length] == ' ' || line[9 + length] == '\n' || !line[9 + length]))
      n++;
    line = strchr(line, '\n');
    if (line)
      line++;
  }
  return n;
}

void upper(char *text)
{
  for (char *c = text; *c; c++)
    if (*c >= 'a' && *c <= 'z')
      *c = char(*c - 'a' + 'A');
}

// The primary keys' fingerprints of the keyring FILE (binary or armoured).
int keyring_primaries(const char *file, char (*out)[65], int max)
{
  buffer text{};
  if (!read_file(file, 16 << 20, &text)) {
    buffer_free(&text);
    return -1;
  }
  unsigned char *binary = static_cast<unsigned char *>(malloc(text.size + 1));
  size_t n = binary ? openpgp_binary(text.data, text.size, binary, text.size + 1) : 0;
  int found = n ? keyring_fingerprints(binary, n, out, max)
                : keyring_fingerprints(reinterpret_cast<const unsigned char *>(text.data), text.size, out, max);
  free(binary);
  buffer_free(&text);
  return found;
}

// Checks RELEASE's SHA256SUMS.asc: a good signature by one of the keys of
// the maintainers' keyring, which gpgv is given alone. The signer's
// primary fingerprint into SIGNER, or why not, said and exit 2.
void release_signer(const check &c, const char *release, const char *name, char signer[65], quotes *qs)
{
  char pins[16][65];
  int pinned = keyring_primaries(c.maintainers, pins, 16);
  if (pinned <= 0)
    cannot("%s: %s is a keyring that holds no key", name, plain(qs, c.maintainers));
  // gpgv reads binary keyrings only.
  buffer text{};
  read_file(c.maintainers, 16 << 20, &text);
  unsigned char *binary = static_cast<unsigned char *>(malloc(text.size + 1));
  size_t n = binary ? openpgp_binary(text.data, text.size, binary, text.size + 1) : 0;
  char keyring[PATH_MAX];
  snprintf(keyring, sizeof keyring, "%s/maintainers.gpg", c.tmp);
  int fd = open(keyring, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const char *bytes = n ? reinterpret_cast<const char *>(binary) : text.data;
  size_t size = n ? n : text.size;
  bool written = fd >= 0 && write(fd, bytes, size) == ssize_t(size);
  if (fd >= 0)
    close(fd);
  free(binary);
  buffer_free(&text);
  if (!written)
    cannot("%s: no room for the maintainers' keyring in %s", name, c.tmp);
  char sums[PATH_MAX], signature[PATH_MAX];
  fit(sums, sizeof sums, "%s/SHA256SUMS", release);
  fit(signature, sizeof signature, "%s/SHA256SUMS.asc", release);
  const char *args[] = {"--homedir", c.gnupg, "--status-fd", "1", "--keyring", keyring, signature, sums, nullptr};
  buffer status{};
  int exit_status;
  if (!run_tool("gpgv", args, "/dev/null", 1 << 20, &status, &exit_status))
    cannot("needs gpgv, which brevio-verify's package depends on: install it again");
  char word[128];
  if (status_word(status.data, "BADSIG", word, sizeof word))
    cannot("%s: SHA256SUMS.asc is a bad signature by %s: SHA256SUMS was changed after it was signed", name, word);
  if (status_word(status.data, "NO_PUBKEY", word, sizeof word))
    cannot("%s: SHA256SUMS.asc is signed by key %s, which is not in the maintainers' keyring %s", name, word,
           plain(qs, c.maintainers));
  char key[128] = "";
  bool valid = status_word(status.data, "VALIDSIG", key, sizeof key, true);
  upper(key);
  if (exit_status != 0 || !status_word(status.data, "GOODSIG", word, sizeof word) || !valid)
    cannot("%s: SHA256SUMS.asc is not a good signature by a key of the maintainers' keyring %s (gpg --verify "
           "SHA256SUMS.asc SHA256SUMS tells more)",
           name, plain(qs, c.maintainers));
  bool pin = false;
  for (int i = 0; i < pinned; i++)
    pin = pin || strcmp(pins[i], key) == 0;
  if (!pin)
    cannot("%s: SHA256SUMS.asc is signed by key %s, which is not one of the maintainers' keys that %s pins: a key "
           "pinned as a rebuilder does not stand for the maintainers",
           name, key, plain(qs, c.maintainers));
  buffer_free(&status);
  fit(signer, 65, "%s", key);
}

// What gpg's status lines say of a statement's one signature: true and
// the primary key's fingerprint (in capitals) into PRIMARY where it is a
// good one, else why not into VERDICT.
bool signature_verdict(const char *status, buffer *verdict, char primary[65])
{
  char word[128];
  if (count_status(status, "NEWSIG") > 1) {
    buffer_add_text(verdict, "more than one signature");
  } else if (status_word(status, "BADSIG", word, sizeof word)) {
    buffer_printf(verdict, "a bad signature by %s: its text was changed after it was signed", word);
  } else if (status_word(status, "NO_PUBKEY", word, sizeof word)) {
    buffer_printf(verdict, "signed by key %s, which is not in your keyring", word);
  } else if (status_word(status, "EXPKEYSIG", word, sizeof word)) {
    buffer_printf(verdict, "signed by key %s, which has expired", word);
  } else if (status_word(status, "REVKEYSIG", word, sizeof word)) {
    buffer_printf(verdict, "signed by key %s, which is revoked", word);
  } else if (status_word(status, "EXPSIG", word, sizeof word)) {
    buffer_add_text(verdict, "the signature has expired");
  } else if (!status_word(status, "VALIDSIG", primary, 65, true) || !status_word(status, "GOODSIG", word, sizeof word)) {
    buffer_add_text(verdict, "not a good signature");
  } else {
    upper(primary);
    return true;
  }
  return false;
}

// The "pub" line of the primary key PRIMARY (a whole fingerprint) in
// LISTING (gpg's, with colons): the line that the primary key's "fpr"
// line follows. Null where LISTING holds no such key.
const char *primary_key_line(const char *listing, const char *primary)
{
  size_t length = strlen(primary);
  const char *pub = nullptr;
  for (const char *line = listing; line && *line;) {
    if (strncmp(line, "pub:", 4) == 0) {
      pub = line;
    } else if (strncmp(line, "fpr:", 4) == 0 && pub) {
      // fpr:::::::::FINGERPRINT:
      const char *f = line;
      for (int k = 0; k < 9 && f; k++) {
        f = strchr(f, ':');
        if (f)
          f++;
      }
      if (f && strncasecmp(f, primary, length) == 0 && f[length] == ':')
        return pub;
      pub = nullptr;
    } else if (strncmp(line, "sub:", 4) == 0) {
      pub = nullptr;
    }
    line = strchr(line, '\n');
    if (line)
      line++;
  }
  return nullptr;
}

// The primary key PRIMARY as LISTING holds it now: a revocation or an
// expiry of the primary key ends the subkeys' signatures too. False, and
// why into VERDICT, where it is revoked or expired.
bool primary_key_verdict(const char *listing, const char *primary, buffer *verdict)
{
  const char *pub = primary_key_line(listing, primary);
  if (!pub)
    return true;
  // pub:VALIDITY:...:EXPIRY (the seventh field)
  const char *field[8] = {};
  const char *f = pub;
  for (int i = 0; i < 8; i++) {
    field[i] = f;
    const char *colon = strchr(f, ':');
    if (!colon)
      break;
    f = colon + 1;
  }
  if (field[1] && field[1][0] == 'r') {
    buffer_printf(verdict, "signed by key %s, which is revoked", primary);
    return false;
  }
  if (field[1] && field[1][0] == 'e') {
    buffer_printf(verdict, "signed by key %s, which has expired", primary);
    return false;
  }
  if (field[6] && field[6][0] != ':' && field[6][0]) {
    long long expiry = atoll(field[6]);
    if (expiry != 0 && expiry <= static_cast<long long>(time(nullptr))) {
      buffer_printf(verdict, "signed by key %s, which has expired", primary);
      return false;
    }
  }
  return true;
}

// Whether the statement's text BODY is a brevio rebuild statement on the
// release brevio-VERSION; why not into VERDICT.
bool names_release(const char *body, const char *version, buffer *verdict, quotes *qs)
{
  buffer value{};
  char expected[128];
  fit(expected, sizeof expected, "brevio-%s", version);
  bool named = false;
  if (strncmp(body, "Format: brevio rebuild statement 1\n", 35) != 0 &&
      strcmp(body, "Format: brevio rebuild statement 1") != 0)
    buffer_add_text(verdict, "not a brevio rebuild statement");
  else if (!statement_field(body, "Release", &value) || strcmp(value.data, expected) != 0)
    buffer_printf(verdict, "a statement on %s, not %s", plain(qs, value.data ? value.data : ""), expected);
  else
    named = true;
  buffer_free(&value);
  return named;
}

// Whether BODY names RELEASE's .buildinfo (brevio-VERSION.buildinfo) and
// SHA256SUMS by their digests; why not into VERDICT.
bool names_evidence(const char *body, const char *release, const char *version, buffer *verdict)
{
  char path[PATH_MAX], digest[65];
  buffer value{};
  bool named = true;
  fit(path, sizeof path, "%s/brevio-%s.buildinfo", release, version);
  if (!statement_field(body, "Buildinfo-SHA256", &value) || !file_sha256(path, digest) ||
      strcmp(value.data, digest) != 0) {
    buffer_add_text(verdict, "its .buildinfo is not this release's");
    named = false;
  }
  fit(path, sizeof path, "%s/SHA256SUMS", release);
  if (named && (!statement_field(body, "SHA256SUMS-SHA256", &value) || !file_sha256(path, digest) ||
                strcmp(value.data, digest) != 0)) {
    buffer_add_text(verdict, "its SHA256SUMS is not this release's");
    named = false;
  }
  buffer_free(&value);
  return named;
}

// The first of a statement's COUNT sums GIVEN that is NAME's; null where none is.
const named_sum *sum_named(const named_sum *given, int count, const char *name)
{
  for (int k = 0; k < count; k++)
    if (strcmp(given[k].name, name) == 0)
      return &given[k];
  return nullptr;
}

// Whether STATEMENT counts for RELEASE (which holds SHA256SUMS and the
// .buildinfo): a good signature, now, by a key that is neither expired nor
// revoked, whose primary key is a pinned rebuilder's, on a statement that
// names RELEASE, its .buildinfo and its SHA256SUMS, and that gives FILE's
// sum under NAME. "PRIMARY (REBUILDER)" into VERDICT and true, or why not
// and false.
bool statement_verdict(const check &c, const char *release, const char *version, const char *statement,
                       const check_file &file, const char *name, buffer *verdict, char primary[65], quotes *qs)
{
  buffer_clear(verdict);
  char text_path[PATH_MAX];
  snprintf(text_path, sizeof text_path, "%s/statement.text", c.tmp);
  unlink(text_path);
  const char *args[] = {"--homedir", c.gnupg, "--batch", "--status-fd", "1", "--output", text_path, "--decrypt",
                        statement, nullptr};
  buffer status{}, text{};
  int exit_status;
  if (!run_tool("gpg", args, "/dev/null", 1 << 20, &status, &exit_status))
    cannot("needs gpg, which brevio-verify's package depends on: install it again");
  read_file(text_path, evidence_max, &text);
  unlink(text_path);
  bool counted = signature_verdict(status.data ? status.data : "", verdict, primary) &&
                 primary_key_verdict(c.keys.data, primary, verdict);
  buffer_free(&status);
  bool pinned = false;
  for (int i = 0; i < c.rebuilder_count; i++)
    pinned = pinned || strcmp(c.rebuilders[i], primary) == 0;
  if (counted && !pinned) {
    buffer_printf(verdict, "signed by key %s, which is not one of your rebuilders", primary);
    counted = false;
  }
  const char *body = text.data ? text.data : "";
  counted = counted && names_release(body, version, verdict, qs);
  if (counted) {
    named_sum *given = nullptr;
    int given_count = statement_file_sums(body, &given);
    const named_sum *sum = sum_named(given, given_count, name);
    char got[65];
    if (!sum) {
      buffer_printf(verdict, "it gives no sum for %s", plain(qs, name));
      counted = false;
    } else if (!(file.sha256 ? snprintf(got, sizeof got, "%s", file.sha256) == 64 : statement_sum(file.path, got)) ||
               strcmp(sum->sum, got) != 0) {
      buffer_printf(verdict, "the sum it gives for %s is not this file's: another file than the one rebuilt",
                    plain(qs, name));
      counted = false;
    }
    free(given);
  }
  counted = counted && names_evidence(body, release, version, verdict);
  if (counted) {
    buffer rebuilder{};
    statement_field(body, "Rebuilder", &rebuilder);
    buffer_printf(verdict, "%s", plain(qs, rebuilder.data ? rebuilder.data : ""));
    buffer_free(&rebuilder);
  }
  buffer_free(&text);
  return counted;
}

// The rebuilders' file: whole fingerprints, "min N", "#" comments.
void read_rebuilders(check *c, const char *given_min, quotes *qs)
{
  struct stat st;
  if (lstat(c->config, &st) != 0)
    cannot("no %s: write the fingerprints of the rebuilders you trust there, one a line (man brevio-verify)",
           plain(qs, c->config));
  buffer text{};
  if (stat(c->config, &st) != 0 || !S_ISREG(st.st_mode) || !read_file(c->config, 1 << 20, &text))
    cannot("cannot read %s: make it a file that you can read", plain(qs, c->config));
  unsigned configured = 0;
  int number = 0;
  c->rebuilders = static_cast<char(*)[65]>(calloc(256, 65));
  for (char *line = text.data; line && *line;) {
    char *end = strchr(line, '\n');
    if (end)
      *end = '\0';
    number++;
    char *hash = strchr(line, '#');
    if (hash)
      *hash = '\0';
    // Blanks around and between words as one.
    char words[2][128] = {};
    int count = 0;
    bool long_word = false;
    buffer normal{};
    for (char *p = line; *p;) {
      while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
      size_t n = strcspn(p, " \t\r");
      if (!n)
        break;
      if (count < 2 && n < sizeof words[0])
        snprintf(words[count], sizeof words[0], "%.*s", int(n), p);
      long_word = long_word || n >= sizeof words[0];
      if (count)
        buffer_add_text(&normal, " ");
      buffer_add(&normal, p, n);
      count++;
      p += n;
    }
    const char *shown_line = normal.data ? normal.data : "";
    size_t length = strlen(words[0]);
    if (count == 0) {
    } else if (count == 2 && strcmp(words[0], "min") == 0 && words[1][0] >= '1' && words[1][0] <= '9' &&
               strlen(words[1]) <= 3 && strspn(words[1], "0123456789") == strlen(words[1])) {
      configured = unsigned(atoi(words[1]));
    } else if (count == 1 && !long_word && (length == 40 || length == 64) &&
               strspn(words[0], "0123456789abcdefABCDEF") == length) {
      if (c->rebuilder_count < 256) {
        fit(c->rebuilders[c->rebuilder_count], 65, "%s", words[0]);
        upper(c->rebuilders[c->rebuilder_count]);
        bool seen = false;
        for (int i = 0; i < c->rebuilder_count; i++)
          seen = seen || strcmp(c->rebuilders[i], c->rebuilders[c->rebuilder_count]) == 0;
        if (!seen)
          c->rebuilder_count++;
      }
    } else {
      cannot("%s, line %d: neither a key's whole fingerprint nor \"min N\": %s: mend or remove it",
             plain(qs, c->config), number, plain(qs, shown_line));
    }
    buffer_free(&normal);
    line = end ? end + 1 : nullptr;
  }
  buffer_free(&text);
  // In order, as the checks of the statements go.
  qsort(c->rebuilders, size_t(c->rebuilder_count), sizeof *c->rebuilders,
        [](const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)); });
  if (c->rebuilder_count == 0)
    cannot("%s names no rebuilder: add the whole fingerprint of each rebuilder you trust", plain(qs, c->config));
  if (given_min)
    c->min = unsigned(atoi(given_min));
  else
    c->min = configured ? configured : 2;
  // (Said at once: no statement could ever make up for it.)
  if (c->min > unsigned(c->rebuilder_count))
    cannot("min %u, but %s pins %d rebuilders: no package can ever pass; pin more rebuilders, or lower min", c->min,
           plain(qs, c->config), c->rebuilder_count);
}

// The pinned rebuilders' keys, from rebuilders.d beside the file, into
// the check's own keyring: nothing in the caller's keyring counts.
void read_rebuilder_keys(check *c, quotes *qs)
{
  char folder[PATH_MAX];
  snprintf(folder, sizeof folder, "%s", c->config);
  char *slash = strrchr(folder, '/');
  if (slash)
    *slash = '\0';
  else
    snprintf(folder, sizeof folder, ".");
  char keys[PATH_MAX];
  fit(keys, sizeof keys, "%s/rebuilders.d", folder);
  struct stat st;
  if (stat(keys, &st) != 0 || !S_ISDIR(st.st_mode))
    cannot("no folder %s: put each rebuilder's public key there as a file", plain(qs, keys));
  DIR *dir = opendir(keys);
  if (!dir)
    cannot("no folder %s: put each rebuilder's public key there as a file", plain(qs, keys));
  words names{};
  while (const struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.')
      add_word(&names, e->d_name);
  closedir(dir);
  // One import of them all; where gpg refuses it, one file at a time, to
  // name the file it refuses.
  words files{};
  int file_count = 0;
  for (const char *n = first_word(names); n; n = word_after(names, n)) {
    char path[PATH_MAX];
    fit(path, sizeof path, "%s/%s", keys, n);
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      add_word(&files, path);
      file_count++;
    }
  }
  char errors[PATH_MAX];
  snprintf(errors, sizeof errors, "%s/import.err", c->tmp);
  const char *all[40] = {"--homedir", c->gnupg, "--batch", "--quiet", "--import"};
  int n_args = 5;
  for (const char *f = first_word(files); f && n_args < 30; f = word_after(files, f))
    all[n_args++] = f;
  all[n_args] = nullptr;
  buffer out{};
  int status;
  bool imported = file_count <= 25 && run_tool("gpg", all, errors, 1 << 20, &out, &status) && status == 0;
  buffer_free(&out);
  for (const char *path = first_word(files); !imported && path; path = word_after(files, path)) {
    const char *args[] = {"--homedir", c->gnupg, "--batch", "--quiet", "--import", path, nullptr};
    if (!run_tool("gpg", args, errors, 1 << 20, &out, &status) || status != 0) {
      buffer said{};
      read_file(errors, 1 << 20, &said);
      // The last line of what gpg said.
      char *last = said.data ? said.data : const_cast<char *>("");
      size_t length = strlen(last);
      while (length && last[length - 1] == '\n')
        last[--length] = '\0';
      char *nl = strrchr(last, '\n');
      cannot("%s is not a public key that gpg can read (%s): replace or remove it", plain(qs, path),
             nl ? nl + 1 : last);
    }
    buffer_free(&out);
  }
  buffer_free(&files.bytes);
  buffer_free(&names.bytes);
  const char *list[] = {"--homedir", c->gnupg, "--batch", "--with-colons", "--list-keys", nullptr};
  buffer &held = c->keys;
  run_tool("gpg", list, "/dev/null", 16 << 20, &held, &status);
  for (int i = 0; i < c->rebuilder_count; i++) {
    bool found = primary_key_line(held.data, c->rebuilders[i]) != nullptr;
    if (!found)
      cannot("no public key in %s for the rebuilder %s that %s pins: add its key there, or remove its line",
             plain(qs, keys), c->rebuilders[i], plain(qs, c->config));
  }
}

bool plain_url(const char *url)
{
  if (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)
    return false;
  const char *allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.:@%_~+/-";
  const char *rest = strstr(url, "://") + 3;
  return *rest && strspn(rest, allowed) == strlen(rest);
}

void strip_suffix(char *text, const char *suffix)
{
  size_t n = strlen(text), s = strlen(suffix);
  if (n >= s && strcmp(text + n - s, suffix) == 0)
    text[n - s] = '\0';
}

// The repository, as apt or dnf reach it: the one whose signed index the
// gate found the package in (BREVIO_VERIFY_REPOSITORY), else the one that
// brevio.sources or brevio.repo names.
void find_repository(check *c, bool gate, quotes *qs)
{
  const char *announced = getenv("BREVIO_VERIFY_REPOSITORY");
  char sources[PATH_MAX], repo[PATH_MAX];
  snprintf(sources, sizeof sources, "%s/etc/apt/sources.list.d/brevio.sources", c->root);
  snprintf(repo, sizeof repo, "%s/etc/yum.repos.d/brevio.repo", c->root);
  struct stat st;
  if (gate && announced && *announced) {
    snprintf(c->source, sizeof c->source, "the index that apt verified");
    snprintf(c->repository, sizeof c->repository, "%s", announced);
    strip_suffix(c->repository, "/");
    strip_suffix(c->repository, "/deb");
  } else if (stat(sources, &st) == 0 && S_ISREG(st.st_mode)) {
    snprintf(c->source, sizeof c->source, "%s", sources);
    // As apt reads the file, in either spelling of its fields: the first
    // URI of its first entry, whose lists need not be there yet.
    char dir[PATH_MAX + 8];
    snprintf(dir, sizeof dir, "Dir=%s/", c->root);
    const char *args[] = {"-o", dir, "indextargets", "--no-release-info", "--format", "$(SOURCESENTRY)\t$(REPO_URI)",
                          "Created-By: Packages", nullptr};
    buffer out{};
    int status;
    c->repository[0] = '\0';
    if (run_tool("apt-get", args, "/dev/null", 16 << 20, &out, &status)) {
      size_t length = strlen(sources);
      for (const char *line = out.data; line && *line;) {
        const char *end = strchr(line, '\n');
        size_t n = end ? size_t(end - line) : strlen(line);
        const char *tab = static_cast<const char *>(memchr(line, '\t', n));
        if (tab && strncmp(line, sources, length) == 0 && line[length] == ':') {
          snprintf(c->repository, sizeof c->repository, "%.*s", int(line + n - tab - 1), tab + 1);
          break;
        }
        line = end ? end + 1 : nullptr;
      }
    }
    buffer_free(&out);
    strip_suffix(c->repository, "/");
    strip_suffix(c->repository, "/deb");
  } else if (stat(repo, &st) == 0 && S_ISREG(st.st_mode)) {
    snprintf(c->source, sizeof c->source, "%s", repo);
    buffer text{};
    read_file(repo, 1 << 20, &text);
    c->repository[0] = '\0';
    for (const char *line = text.data; line && *line;) {
      const char *end = strchr(line, '\n');
      size_t n = end ? size_t(end - line) : strlen(line);
      if (n > 7 && strncmp(line, "baseurl", 7) == 0) {
        const char *p = line + 7;
        while (*p == ' ' || *p == '\t')
          p++;
        if (*p == '=') {
          p++;
          while (*p == ' ' || *p == '\t')
            p++;
          snprintf(c->repository, sizeof c->repository, "%.*s", int(line + n - p), p);
          break;
        }
      }
      line = end ? end + 1 : nullptr;
    }
    buffer_free(&text);
    strip_suffix(c->repository, "/rpm/$basearch");
  } else {
    cannot("no %s/etc/apt/sources.list.d/brevio.sources nor %s/etc/yum.repos.d/brevio.repo: add brevio's repository "
           "as README.md says",
           c->root, c->root);
  }
  if (!plain_url(c->repository))
    cannot("%s names no plain http(s) URL of brevio's repository: %s", plain(qs, c->source), plain(qs, c->repository));
}



// One line of a program's output at a time: CALLBACK for each.
template <typename Each>
void each_line(const char *text, Each each)
{
  for (const char *line = text; line && *line;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? size_t(end - line) : strlen(line);
    each(line, n);
    line = end ? end + 1 : nullptr;
  }
}

// An installed package of the release's, as the audit checks it: the
// file downloaded for it, and the installed version.
struct installed_package {
  char name[64];
  char file[PATH_MAX];
  char version[256];
  char checked_version[256]; // the downloaded file's own
};

bool apt_machine(const check &c)
{
  size_t n = strlen(c.source);
  return n > 8 && strcmp(c.source + n - 8, ".sources") == 0;
}

// The brevio packages installed now, each downloaded as apt or dnf would.
int find_installed(const check &c, installed_package *out)
{
  const char *names[] = {"brevio", "brevio-verify", "brevio-archive-keyring", "brevio-release"};
  int count = 0;
  char brevio_arch[64] = "";
  char folder[PATH_MAX];
  fit(folder, sizeof folder, "%s/installed", c.tmp);
  mkdir(folder, 0700);
  for (const char *package : names) {
    buffer line{};
    int status;
    char name[512] = "", version[256] = "", arch[64] = "", where[9000] = "";
    bool installed = false;
    if (apt_machine(c)) {
      const char *args[] = {"-W", "-f", "${db:Status-Abbrev} ${Version} ${Architecture}\n", package, nullptr};
      if (run_tool("dpkg-query", args, "/dev/null", 1 << 16, &line, &status) && status == 0 && line.data &&
          strncmp(line.data, "ii ", 3) == 0) {
        char abbrev[8];
        installed = sscanf(line.data, "%7s %255s %63s", abbrev, version, arch) == 3;
        const char *v = strchr(version, ':') ? strchr(version, ':') + 1 : version;
        fit(name, sizeof name, "%s_%s_%s.deb", package, v, arch);
        fit(where, sizeof where, "%s/deb/pool/main/b/%s/%s", c.repository,
            strcmp(package, "brevio-archive-keyring") == 0 ? "brevio-archive-keyring" : "brevio", name);
      }
    } else {
      const char *root = c.root[0] ? c.root : "/";
      const char *args[] = {"--root", root, "--query", "--queryformat", "%{VERSION} %{RELEASE} %{ARCH} %{EPOCHNUM}",
                            package, nullptr};
      char v[128], r[128], epoch[32];
      if (run_tool("rpm", args, "/dev/null", 1 << 16, &line, &status) && status == 0 && line.data &&
          sscanf(line.data, "%127s %127s %63s %31s", v, r, arch, epoch) == 4) {
        installed = true;
        fit(name, sizeof name, "%s-%s-%s.%s.rpm", package, v, r, arch);
        fit(version, sizeof version, "%s:%s-%s", epoch, v, r);
        // A noarch package (brevio-release) is in the folder of the
        // installed brevio's architecture.
        fit(where, sizeof where, "%s/rpm/%s/%s", c.repository, brevio_arch[0] ? brevio_arch : arch, name);
      }
    }
    buffer_free(&line);
    if (!installed) {
      if (strcmp(package, "brevio") == 0)
        cannot("brevio is not installed: name a package file to check");
      continue;
    }
    if (!brevio_arch[0])
      fit(brevio_arch, sizeof brevio_arch, "%s", arch);
    installed_package &p = out[count++];
    fit(p.name, sizeof p.name, "%s", package);
    fit(p.file, sizeof p.file, "%s/%s", folder, name);
    fit(p.version, sizeof p.version, "%s", version);
    buffer why{};
    if (fetch(c, where, p.file, package_max, &why) != 0)
      cannot("%s, the installed %s's package, %s", where, package, why.data);
    buffer_free(&why);
    say("the installed %s is %s, downloaded from %s", package, name, where);
  }
  return count;
}

// The paths of the files and links below FOLDER (relative, sorted).
void walk(const char *folder, const char *relative, words *out)
{
  char path[PATH_MAX];
  fit(path, sizeof path, "%s%s%s", folder, relative[0] ? "/" : "", relative);
  DIR *dir = opendir(path);
  if (!dir)
    return;
  words names{};
  while (const struct dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      add_word(&names, e->d_name);
  closedir(dir);
  for (const char *n = first_word(names); n; n = word_after(names, n)) {
    char child[PATH_MAX], full[PATH_MAX];
    fit(child, sizeof child, "%s%s%s", relative, relative[0] ? "/" : "", n);
    fit(full, sizeof full, "%s/%s", folder, child);
    struct stat st;
    if (lstat(full, &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
      walk(folder, child, out);
    else
      add_word(out, child);
  }
  buffer_free(&names.bytes);
}

bool has_word(const words &w, const char *word)
{
  for (const char *p = first_word(w); p; p = word_after(w, p))
    if (strcmp(p, word) == 0)
      return true;
  return false;
}

bool same_bytes(const char *a, const char *b)
{
  char x[65], y[65];
  return file_sha256(a, x) && file_sha256(b, y) && strcmp(x, y) == 0;
}

// The package that owns PATH as installed, or what owns it instead.
void owner_of(const check &c, const char *path, buffer *owner)
{
  buffer_clear(owner);
  buffer out{};
  int status;
  if (apt_machine(c)) {
    const char *args[] = {"-S", path, nullptr};
    run_tool("dpkg-query", args, "/dev/null", 1 << 20, &out, &status);
    size_t length = strlen(path);
    bool done = false;
    each_line(out.data, [&](const char *line, size_t n) {
      if (done || strncmp(line, "diversion by ", 13) == 0 || n < length + 3)
        return;
      if (strncmp(line + n - length - 2, ": ", 2) != 0 || strncmp(line + n - length, path, length) != 0)
        return;
      buffer_add(owner, line, n - length - 2);
      // (Its architecture left out.)
      char *colon = strrchr(owner->data, ':');
      if (colon && strspn(colon + 1, "abcdefghijklmnopqrstuvwxyz0123456789-") == strlen(colon + 1)) {
        *colon = '\0';
        owner->size = size_t(colon - owner->data);
      }
      done = true;
    });
  } else {
    const char *root = c.root[0] ? c.root : "/";
    const char *args[] = {"--root", root, "--query", "--file", "--queryformat", "%{NAME}\n", path, nullptr};
    run_tool("rpm", args, "/dev/null", 1 << 20, &out, &status);
    // (rpm says on standard output that a file is no package's.)
    each_line(out.data, [&](const char *line, size_t n) {
      if (owner->size)
        buffer_add_text(owner, " ");
      buffer_add(owner, line, n);
    });
  }
  buffer_free(&out);
}

// Every file and link of the checked package FILE, installed as it is
// and owned by PACKAGE, and nothing installed for PACKAGE that FILE does
// not hold: each path that differs, and why, into DIFFERENCES. A
// configuration file (of the checked package's own list, never the
// installed package's, which an unrebuilt package may have made name any
// file) that was changed on this machine is its owner's: it is named on
// standard error, not counted.
void installed_differences(const check &c, const installed_package &p, buffer *differences, quotes *qs)
{
  char unpacked[PATH_MAX];
  fit(unpacked, sizeof unpacked, "%s/unpacked-%s", c.tmp, p.name);
  mkdir(unpacked, 0700);
  bool deb = apt_machine(c);
  bool fine;
  if (deb) {
    const char *args[] = {"-x", p.file, unpacked, nullptr};
    buffer out{};
    int status;
    fine = run_tool("dpkg-deb", args, "/dev/null", 1 << 20, &out, &status) && status == 0;
    buffer_free(&out);
  } else {
    char cpio[PATH_MAX], directory[PATH_MAX + 16], tool_path[128];
    fit(cpio, sizeof cpio, "%s.cpio", unpacked);
    fit(directory, sizeof directory, "--directory=%s", unpacked);
    fine = tool("rpm2cpio", tool_path, sizeof tool_path);
    if (fine) {
      char *argv[] = {tool_path, const_cast<char *>(p.file), nullptr};
      fine = run_files(argv, nullptr, cpio) == 0;
    }
    // (Through a file: cpio stops reading at its trailer, and rpm2cpio,
    // still writing, would die of the closed pipe.)
    if (fine && (fine = tool("cpio", tool_path, sizeof tool_path))) {
      char *argv[] = {tool_path, const_cast<char *>("-idm"), const_cast<char *>("--quiet"),
                      const_cast<char *>("--no-absolute-filenames"), directory, nullptr};
      fine = run_files(argv, cpio, nullptr) == 0;
    }
  }
  if (!fine) {
    buffer_add_text(differences, "  (the checked package could not be unpacked to compare)\n");
    return;
  }
  words paths{};
  walk(unpacked, "", &paths);
  // The configuration files that the checked package declares.
  words configs{};
  buffer out{};
  int status;
  if (deb) {
    const char *args[] = {"--info", p.file, "conffiles", nullptr};
    run_tool("dpkg-deb", args, "/dev/null", 1 << 20, &out, &status);
    each_line(out.data, [&](const char *line, size_t n) {
      // (A line may begin with flags: the path is its last word.)
      const char *last = line + n;
      while (last > line && last[-1] != ' ')
        last--;
      if (*last == '/') {
        buffer path{};
        buffer_add(&path, last, size_t(line + n - last));
        add_word(&configs, path.data);
        buffer_free(&path);
      }
    });
  } else {
    const char *args[] = {"--query", "--package", "--nosignature", "--nodigest", "--configfiles", p.file, nullptr};
    run_tool("rpm", args, "/dev/null", 1 << 20, &out, &status);
    each_line(out.data, [&](const char *line, size_t n) {
      if (n && line[0] == '/') {
        buffer path{};
        buffer_add(&path, line, n);
        add_word(&configs, path.data);
        buffer_free(&path);
      }
    });
  }
  buffer_free(&out);
  buffer owner{};
  for (const char *rel = first_word(paths); rel; rel = word_after(paths, rel)) {
    char path[PATH_MAX], installed[PATH_MAX], packaged[PATH_MAX];
    fit(path, sizeof path, "/%s", rel);
    fit(installed, sizeof installed, "%s%s", c.root, path);
    fit(packaged, sizeof packaged, "%s/%s", unpacked, rel);
    struct stat is, ps;
    bool regular = lstat(installed, &is) == 0 && S_ISREG(is.st_mode);
    if (regular && has_word(configs, path) && !same_bytes(installed, packaged)) {
      fprintf(stderr, "brevio-verify: note: %s, a configuration file of %s, was changed on this machine\n",
              q(qs, path), p.name);
      continue;
    }
    if (lstat(packaged, &ps) == 0 && S_ISLNK(ps.st_mode)) {
      char a[PATH_MAX], b[PATH_MAX];
      ssize_t na = lstat(installed, &is) == 0 && S_ISLNK(is.st_mode) ? readlink(installed, a, sizeof a - 1) : -1;
      ssize_t nb = readlink(packaged, b, sizeof b - 1);
      if (na < 0 || nb < 0 || na != nb || memcmp(a, b, size_t(na)) != 0) {
        buffer_printf(differences, "  %s: not the link that the package holds\n", q(qs, path));
        continue;
      }
    } else if (!regular) {
      buffer_printf(differences, "  %s: missing, or not a file\n", q(qs, path));
      continue;
    } else if (!same_bytes(installed, packaged)) {
      buffer_printf(differences, "  %s: not the package's bytes (SHA-256)\n", q(qs, path));
      continue;
    }
    owner_of(c, path, &owner);
    if (!owner.data || strcmp(owner.data, p.name) != 0)
      buffer_printf(differences, "  %s: owned by %s, not by %s\n", q(qs, path),
                    q(qs, owner.data && *owner.data ? owner.data : "no package"), p.name);
  }
  buffer_free(&owner);
  // What is installed for the package that it does not hold.
  if (deb) {
    const char *args[] = {"-L", p.name, nullptr};
    run_tool("dpkg-query", args, "/dev/null", 16 << 20, &out, &status);
  } else {
    const char *root = c.root[0] ? c.root : "/";
    const char *args[] = {"--root", root, "--query", "--list", p.name, nullptr};
    run_tool("rpm", args, "/dev/null", 16 << 20, &out, &status);
  }
  each_line(out.data, [&](const char *line, size_t n) {
    if (!n || line[0] != '/' || (n == 2 && line[1] == '.'))
      return;
    buffer path{};
    buffer_add(&path, line, n);
    char installed[PATH_MAX];
    fit(installed, sizeof installed, "%s%s", c.root, path.data);
    struct stat st;
    if (!(lstat(installed, &st) == 0 && S_ISDIR(st.st_mode)) && !has_word(paths, path.data + 1))
      buffer_printf(differences, "  %s: installed for %s, but not in the checked package\n", q(qs, path.data), p.name);
    buffer_free(&path);
  });
  buffer_free(&out);
  buffer_free(&paths.bytes);
  buffer_free(&configs.bytes);
}

// The maintainer scripts of the checked package against those that dpkg
// or rpm keeps for the installed package: each that differs.
void script_differences(const check &c, const installed_package &p, buffer *differences)
{
  buffer out{};
  int status;
  if (apt_machine(c)) {
    char control[PATH_MAX];
    fit(control, sizeof control, "%s/control-%s", c.tmp, p.name);
    const char *args[] = {"--control", p.file, control, nullptr};
    if (!run_tool("dpkg-deb", args, "/dev/null", 1 << 20, &out, &status) || status != 0) {
      buffer_add_text(differences, "  (the checked package's scripts could not be read)\n");
      buffer_free(&out);
      return;
    }
    const char *scripts[] = {"preinst", "postinst", "prerm", "postrm", "config"};
    for (const char *script : scripts) {
      char packaged[PATH_MAX];
      fit(packaged, sizeof packaged, "%s/%s", control, script);
      buffer_clear(&out);
      const char *query[] = {"--control-path", p.name, script, nullptr};
      char kept[PATH_MAX] = "";
      if (run_tool("dpkg-query", query, "/dev/null", 1 << 16, &out, &status) && status == 0 && out.data) {
        size_t n = strcspn(out.data, "\n");
        if (n && n < sizeof kept)
          fit(kept, sizeof kept, "%.*s", int(n), out.data);
      }
      struct stat st;
      if (kept[0] && (stat(kept, &st) != 0 || !S_ISREG(st.st_mode)))
        kept[0] = '\0';
      bool in_package = stat(packaged, &st) == 0 && S_ISREG(st.st_mode);
      if (in_package && kept[0]) {
        if (!same_bytes(packaged, kept))
          buffer_printf(differences, "  the %s script: not the package's\n", script);
      } else if (in_package || kept[0]) {
        buffer_printf(differences, "  the %s script: %s\n", script,
                      kept[0] ? "installed, but not in the checked package" : "in the checked package, but not installed");
      }
    }
  } else {
    const char *root = c.root[0] ? c.root : "/";
    const char *installed_args[] = {"--root", root, "--query", "--scripts", p.name, nullptr};
    const char *packaged_args[] = {"--query", "--package", "--nosignature", "--nodigest", "--scripts", p.file, nullptr};
    buffer packaged{};
    run_tool("rpm", installed_args, "/dev/null", 16 << 20, &out, &status);
    run_tool("rpm", packaged_args, "/dev/null", 16 << 20, &packaged, &status);
    if (strcmp(out.data ? out.data : "", packaged.data ? packaged.data : "") != 0)
      buffer_add_text(differences, "  the scriptlets: not the package's\n");
    buffer_free(&packaged);
  }
  buffer_free(&out);
}

} // namespace

int check_files(const check_request &request)
{
  quotes qs{};
  check c{};
  c.root = request.root;
  if (request.rebuilders)
    snprintf(c.config, sizeof c.config, "%s", request.rebuilders);
  else
    snprintf(c.config, sizeof c.config, "%s/etc/brevio/rebuilders", c.root);
  const char *deadline = getenv("BREVIO_VERIFY_DEADLINE");
  c.limit = 120;
  if (deadline) {
    size_t n = strlen(deadline);
    if (!(n >= 1 && n <= 4 && deadline[0] >= '1' && deadline[0] <= '9' && strspn(deadline, "0123456789") == n))
      cannot("BREVIO_VERIFY_DEADLINE is a number of seconds: %s", plain(&qs, deadline));
    c.limit = unsigned(atoi(deadline));
  }
  c.ends = time(nullptr) + c.limit;
  if (request.min) {
    size_t n = strlen(request.min);
    if (!(n >= 1 && n <= 3 && request.min[0] >= '1' && request.min[0] <= '9' &&
          strspn(request.min, "0123456789") == n))
      cannot("--min takes a number of rebuilders, 1 or more: %s", plain(&qs, request.min));
  }
  const char *tools[] = {"gpg", "gpgv", "curl"};
  for (const char *t : tools) {
    char path[128];
    if (!tool(t, path, sizeof path))
      cannot("needs %s, which brevio-verify's package depends on: install it again", t);
  }
  read_rebuilders(&c, request.min, &qs);

  snprintf(c.tmp, sizeof c.tmp, "/tmp/brevio-verify.XXXXXX");
  if (!mkdtemp(c.tmp))
    cannot("no room for the check's files in /tmp (%s)", strerror(errno));
  snprintf(own_folder(), 64, "%s", c.tmp);
  atexit(remove_own_folder);
  snprintf(c.gnupg, sizeof c.gnupg, "%s/gnupg", c.tmp);
  mkdir(c.gnupg, 0700);
  // Only public keys are read: no agent, which a minimal system lacks.
  char conf[PATH_MAX];
  snprintf(conf, sizeof conf, "%s/gpg.conf", c.gnupg);
  FILE *f = fopen(conf, "we");
  if (f) {
    fputs("no-autostart\n", f);
    fclose(f);
  }
  read_rebuilder_keys(&c, &qs);

  // The maintainers' keys: those the keyring package installed.
  const char *keyrings[] = {"/usr/share/keyrings/brevio-archive-keyring.gpg", "/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"};
  c.maintainers[0] = '\0';
  for (const char *k : keyrings) {
    char path[PATH_MAX];
    struct stat st;
    snprintf(path, sizeof path, "%s%s", c.root, k);
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      snprintf(c.maintainers, sizeof c.maintainers, "%s", path);
      break;
    }
  }
  if (!c.maintainers[0])
    cannot("no archive keys in %s/usr/share/keyrings/brevio-archive-keyring.gpg or %s/etc/pki/rpm-gpg/"
           "RPM-GPG-KEY-brevio: install brevio-archive-keyring (apt) or brevio-release (dnf)",
           c.root, c.root);
  find_repository(&c, request.gate, &qs);

  // With no file, the brevio packages installed now, each downloaded as
  // apt or dnf would; their installed files are compared after.
  installed_package installed[4];
  int audited = 0;
  const check_file *files = request.files;
  int file_count = request.count;
  check_file downloaded[4] = {};
  if (file_count == 0 && !request.gate) {
    audited = find_installed(c, installed);
    for (int i = 0; i < audited; i++)
      downloaded[i].path = installed[i].file;
    files = downloaded;
    file_count = audited;
  }
  int status = 0;
  for (int i = 0; i < file_count; i++) {
    const check_file &file = files[i];
    struct stat st;
    if (!file.sha256 && (stat(file.path, &st) != 0 || !S_ISREG(st.st_mode)))
      cannot("no package file %s", q(&qs, file.path));
    if (request.gate && !file.sha256) {
      buffer why{};
      if (!root_only(file.path, &why, &qs))
        cannot("%s is not checked where another user could change it after the check: %s; copy it into a folder of "
               "root's first",
               q(&qs, file.path), why.data);
      buffer_free(&why);
    }
    fields got;
    if (file.sha256) {
      // A .deb as brevio's index announces it, by its digest: apt's
      // choices, before anything is downloaded.
      got = fields{};
      fit(got.name, sizeof got.name, "%s", file.name);
      fit(got.version, sizeof got.version, "%s", file.version);
      fit(got.arch, sizeof got.arch, "%s", file.arch);
    } else {
      package_fields(file.path, &got, &qs);
    }
    if (request.gate && !file.sha256 && (strcmp(got.name, file.name) != 0 || strcmp(got.version, file.version) != 0 ||
                         strcmp(got.arch, file.arch) != 0)) {
      say("%s is %s %s %s, not the %s %s %s that the package manager announced, which is not installed",
          q(&qs, file.path), q(&qs, got.name), q(&qs, got.version), q(&qs, got.arch), q(&qs, file.name),
          q(&qs, file.version), q(&qs, file.arch));
      status = 1;
      continue;
    }
    // (An .rpm of another name is brevio's by its signature or by where
    // the client downloaded it: another origin may offer the same bytes.)
    if (!release_package(got.name))
      cannot("%s is %s, not a package of brevio's releases%s", q(&qs, file.path), q(&qs, got.name),
             got.rpm ? "; where another origin offers it too, install it from there (dnf --repo=ID, zypper install "
                       "--from ID)"
                     : "");
    // (The audit compares the installed version with the file's.)
    if (i < audited)
      fit(installed[i].checked_version, sizeof installed[i].checked_version, "%s", got.version);
    // The file's name in the release, and the release's version.
    const char *v = strchr(got.version, ':') ? strchr(got.version, ':') + 1 : got.version;
    char name[512], version[256];
    if (got.rpm)
      fit(name, sizeof name, "%s-%s.%s.rpm", got.name, v, got.arch);
    else
      fit(name, sizeof name, "%s_%s_%s.deb", got.name, v, got.arch);
    snprintf(version, sizeof version, "%s", v);
    char *hyphen = strrchr(version, '-');
    if (hyphen)
      *hyphen = '\0';
    char evidence[8192], release[PATH_MAX];
    snprintf(evidence, sizeof evidence, "%s/releases/%s", c.repository, version);
    snprintf(release, sizeof release, "%s/release-%s", c.tmp, version);
    remove_tree(release);
    mkdir(release, 0700);
    const char *evidence_files[] = {"SHA256SUMS", "SHA256SUMS.asc", nullptr};
    char buildinfo[300];
    snprintf(buildinfo, sizeof buildinfo, "brevio-%s.buildinfo", version);
    // The release's evidence and every pinned rebuilder's statement, in
    // one download of them all.
    int wanted = 3 + c.rebuilder_count;
    char(*urls)[9000] = static_cast<char(*)[9000]>(calloc(size_t(wanted), 9000));
    char(*outs)[PATH_MAX] = static_cast<char(*)[PATH_MAX]>(calloc(size_t(wanted), PATH_MAX));
    const char **url_list = static_cast<const char **>(calloc(size_t(wanted), sizeof *url_list));
    const char **out_list = static_cast<const char **>(calloc(size_t(wanted), sizeof *out_list));
    int *fetched_all = static_cast<int *>(calloc(size_t(wanted), sizeof *fetched_all));
    buffer *whys = static_cast<buffer *>(calloc(size_t(wanted), sizeof *whys));
    if (!urls || !outs || !url_list || !out_list || !fetched_all || !whys)
      cannot("no memory for the check's downloads");
    for (int k = 0; k < wanted; k++) {
      if (k < 3) {
        const char *each = k < 2 ? evidence_files[k] : buildinfo;
        snprintf(urls[k], 9000, "%s/%s", evidence, each);
        fit(outs[k], PATH_MAX, "%s/%s", release, each);
      } else {
        const char *key = c.rebuilders[k - 3];
        snprintf(urls[k], 9000, "%s/rebuilds/brevio-%s.rebuilt.%s.asc", evidence, version, key);
        fit(outs[k], PATH_MAX, "%s/brevio-%s.rebuilt.%s.asc", release, version, key);
      }
      url_list[k] = urls[k];
      out_list[k] = outs[k];
    }
    fetch_all(c, wanted, url_list, out_list, evidence_max, fetched_all, whys);
    for (int k = 0; k < 3; k++)
      if (fetched_all[k] != 0)
        cannot("%s: %s %s: no statement can be checked without it (the repository in %s)", name, urls[k],
               whys[k].data, plain(&qs, c.source));
    char signer[65];
    release_signer(c, release, name, signer, &qs);
    say("%s: %s/SHA256SUMS.asc, a good signature by %s", name, evidence, signer);
    // The .buildinfo is the one that SHA256SUMS names.
    char path[PATH_MAX], digest[65];
    fit(path, sizeof path, "%s/SHA256SUMS", release);
    buffer sums{};
    read_file(path, evidence_max, &sums);
    bool named = false;
    fit(path, sizeof path, "%s/%s", release, buildinfo);
    if (file_sha256(path, digest))
      for (const char *line = sums.data; line && *line && !named;) {
        const char *end = strchr(line, '\n');
        size_t n = end ? size_t(end - line) : strlen(line);
        size_t first = strcspn(line, " \t\n");
        const char *second = line + first;
        while (*second == ' ' || *second == '\t')
          second++;
        size_t second_length = strcspn(second, " \t\n");
        // (The first line that names it, as awk's exit takes it.)
        if (second < line + n && second_length == strlen(buildinfo) && strncmp(second, buildinfo, second_length) == 0) {
          named = first == 64 && strncmp(line, digest, 64) == 0;
          break;
        }
        line = end ? end + 1 : nullptr;
      }
    buffer_free(&sums);
    if (!named)
      cannot("%s: the .buildinfo at %s is not the one that SHA256SUMS names", name, evidence);
    char counted[256][65];
    unsigned count = 0;
    for (int k = 0; k < c.rebuilder_count; k++) {
      const char *statement = outs[3 + k], *url = urls[3 + k];
      int fetched = fetched_all[3 + k];
      if (fetched == 4) {
        say("not counted: %s: no statement by this rebuilder in %s/rebuilds/", c.rebuilders[k], evidence);
        continue;
      }
      if (fetched != 0)
        cannot("%s: the statement %s %s", name, url, whys[3 + k].data);
      buffer verdict{};
      char primary[65] = "";
      if (statement_verdict(c, release, version, statement, file, name, &verdict, primary, &qs)) {
        bool again = false;
        for (unsigned j = 0; j < count; j++)
          again = again || strcmp(counted[j], primary) == 0;
        if (again) {
          say("not counted: %s: key %s counted already (each key counts once)", url, primary);
        } else {
          snprintf(counted[count++], 65, "%s", primary);
          say("counted: %s: by %s (%s)", url, primary, verdict.data);
        }
      } else {
        say("not counted: %s: %s", url, verdict.data);
      }
      buffer_free(&verdict);
    }
    if (count >= c.min && file.header_sha256) {
      // rpm checks the header it installs against its SHA-256, and the
      // payload against the digest that header holds: the header that
      // rpm read, and whose file no other user can change, is the
      // checked file's.
      char header[65] = "";
      buffer payload{};
      bool have_header = header_sha256(file.path, header);
      bool have_payload = payload_digest(file.path, &payload);
      if (have_header && have_payload && strcmp(header, file.header_sha256) == 0 &&
          strcmp(payload.data, file.payload) == 0) {
        say("%u of %u rebuilders needed counted: %s is what they rebuilt from its source, and its header (SHA-256 %s) "
            "is the one rpm read",
            count, c.min, name, header);
      } else {
        say("%u of %u rebuilders needed counted for %s, but rpm read another header: SHA-256 %s, payload %s, where "
            "the checked file's are %s, %s; it is not installed",
            count, c.min, name, q(&qs, file.header_sha256), q(&qs, file.payload), have_header ? header : "",
            have_payload ? payload.data : "");
        status = 1;
      }
      buffer_free(&payload);
    } else if (count >= c.min) {
      say("%u of %u rebuilders needed counted: %s is what they rebuilt from its source", count, c.min, name);
    } else {
      say("%u of %u rebuilders needed counted: not enough to trust %s%s", count, c.min, name,
          request.gate ? ", which is not installed" : "");
      status = 1;
    }
    for (int k = 0; k < wanted; k++)
      buffer_free(&whys[k]);
    free(whys);
    free(fetched_all);
    free(out_list);
    free(url_list);
    free(outs);
    free(urls);
  }
  for (int i = 0; i < audited; i++) {
    buffer differences{};
    if (strcmp(installed[i].version, installed[i].checked_version) != 0)
      buffer_printf(&differences, "  the installed version %s, not the checked package's %s\n",
                    q(&qs, installed[i].version), q(&qs, installed[i].checked_version));
    script_differences(c, installed[i], &differences);
    installed_differences(c, installed[i], &differences, &qs);
    if (differences.size) {
      say("installed files differ from the checked %s package:", installed[i].name);
      fputs(differences.data, stdout);
      fflush(stdout);
      status = 1;
    } else {
      say("the installed files of %s are the checked package's", installed[i].name);
    }
    buffer_free(&differences);
  }
  // What the gate leaves out of apt's choices now: the newer versions
  // that it refuses.
  if (audited) {
    char pins[PATH_MAX];
    fit(pins, sizeof pins, "%s/etc/apt/preferences.d/brevio-verify.pref", c.root);
    buffer text{}, package{}, pin{}, why{};
    if (read_file(pins, 1 << 20, &text)) {
      size_t at = 0, length;
      const char *stanza;
      while (next_stanza(text.data, text.size, &at, &stanza, &length))
        if (stanza_value(stanza, length, "Package", &package) && stanza_value(stanza, length, "Pin", &pin) &&
            strncmp(pin.data, "version ", 8) == 0) {
          if (!stanza_value(stanza, length, "Explanation", &why))
            buffer_clear(&why);
          say("apt leaves %s %s out of its choices, which the gate refuses: %s", q(&qs, package.data), pin.data + 8,
              why.data && why.size ? why.data : "not stated");
        }
    }
    buffer_free(&text);
    buffer_free(&package);
    buffer_free(&pin);
    buffer_free(&why);
  }
  // (gpg's home holds no agent: no-autostart.)
  remove_own_folder();
  own_folder()[0] = '\0';
  for (buffer &b : qs.b)
    buffer_free(&b);
  free(c.rebuilders);
  buffer_free(&c.keys);
  return status;
}

// The release tools' checks (packaging/release/shared/statement_check.sh
// runs them from a build tree), by the same rules as the check above, but
// of a whole release folder and with the caller's own keyring: a rebuilder
// or a maintainer checks what they were sent against the keys they
// imported themselves.
namespace {

const char *shown_name(buffer *b, const char *text)
{
  buffer_clear(b);
  plain_or_escaped(b, text);
  return b->data ? b->data : "";
}

// Whether FILE is an OpenPGP keyring (armoured, or binary: it holds a NUL)
// rather than a text of fingerprints.
bool is_keyring(const buffer &text)
{
  const char *armour = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
  return text.size > 0 && ((text.size >= strlen(armour) && strncmp(text.data, armour, strlen(armour)) == 0) ||
                           memchr(text.data, '\0', text.size) != nullptr);
}

// The keys that FILE pins, as whole fingerprints in capitals: the primary
// keys of a keyring, or the lines of a text, one whole fingerprint each,
// with blank lines and "#" comments (also after a fingerprint). Null, said
// on standard error, where it pins none.
char (*pinned_keys(const char *file, int *count))[65]
{
  buffer text{}, b{};
  char(*keys)[65] = static_cast<char(*)[65]>(calloc(256, 65));
  *count = 0;
  struct stat st;
  if (!keys || stat(file, &st) != 0 || !S_ISREG(st.st_mode) || !read_file(file, 16 << 20, &text)) {
    fprintf(stderr, "no file %s\n", shown_name(&b, file));
  } else if (is_keyring(text)) {
    *count = keyring_primaries(file, keys, 256);
    if (*count <= 0)
      fprintf(stderr, "%s is a keyring that holds no key\n", shown_name(&b, file));
  } else {
    char bad[512];
    int bad_line = 0;
    *count = fingerprint_lines(text.data, text.size, keys, 256, &bad_line, bad, sizeof bad);
    if (*count < 0) {
      buffer w{};
      fprintf(stderr, "%s, line %d: not a key's whole fingerprint: ", shown_name(&b, file), bad_line);
      fprintf(stderr, "%s\n", shown_name(&w, bad));
      buffer_free(&w);
    } else if (*count == 0) {
      fprintf(stderr, "%s names no key\n", shown_name(&b, file));
    }
  }
  buffer_free(&text);
  buffer_free(&b);
  if (*count <= 0) {
    free(keys);
    return nullptr;
  }
  return keys;
}

bool pinned(char (*keys)[65], int count, const char *key)
{
  for (int i = 0; i < count; i++)
    if (strcmp(keys[i], key) == 0)
      return true;
  return false;
}

// A folder of the tools' own in TMPDIR (or /tmp), which they remove.
bool tool_folder(char *out, size_t size)
{
  const char *tmp = getenv("TMPDIR");
  snprintf(out, size, "%s/brevio-verify.XXXXXX", tmp && *tmp == '/' ? tmp : "/tmp");
  return mkdtemp(out) != nullptr;
}

// RELEASE's SHA256SUMS.asc: a good signature by one of the keys that
// MAINTAINERS pins (a keyring, whose keys are then the only ones the
// signature is checked with; or whole fingerprints of keys in the caller's
// keyring), or, with no MAINTAINERS, by any key of the caller's keyring.
// Prints the signer's primary fingerprint; or says why not on standard
// error, and 1.
int release_signer_tool(const char *release, const char *maintainers)
{
  buffer b{}, text{};
  char sums[PATH_MAX], signature[PATH_MAX];
  struct stat st;
  snprintf(sums, sizeof sums, "%s/SHA256SUMS", release);
  snprintf(signature, sizeof signature, "%s/SHA256SUMS.asc", release);
  if (stat(sums, &st) != 0) {
    fprintf(stderr, "%s has no SHA256SUMS\n", shown_name(&b, release));
    return 1;
  }
  if (stat(signature, &st) != 0) {
    fprintf(stderr, "%s has no SHA256SUMS.asc: an unsigned release cannot be checked\n", shown_name(&b, release));
    return 1;
  }
  int pin_count = 0;
  char(*pins)[65] = nullptr;
  bool keyring = false;
  if (maintainers) {
    pins = pinned_keys(maintainers, &pin_count);
    if (!pins)
      return 1;
    keyring = read_file(maintainers, 16 << 20, &text) && is_keyring(text);
  }
  buffer status{};
  int exit_status = -1;
  char where[PATH_MAX + 64] = "a key in your keyring";
  if (keyring) {
    // gpgv reads binary keyrings only.
    char folder[PATH_MAX];
    if (!tool_folder(folder, sizeof folder)) {
      fprintf(stderr, "no room for a keyring in %s\n", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
      return 1;
    }
    char binary_path[PATH_MAX + 16];
    snprintf(binary_path, sizeof binary_path, "%s/maintainers.gpg", folder);
    unsigned char *binary = static_cast<unsigned char *>(malloc(text.size + 1));
    size_t n = binary ? openpgp_binary(text.data, text.size, binary, text.size + 1) : 0;
    FILE *f = fopen(binary_path, "wbe");
    if (f) {
      if (n)
        fwrite(binary, 1, n, f);
      else
        fwrite(text.data, 1, text.size, f);
      fclose(f);
    }
    free(binary);
    snprintf(where, sizeof where, "a key of the maintainers' keyring %s", shown_name(&b, maintainers));
    const char *args[] = {"--status-fd", "1", "--keyring", binary_path, "--", signature, sums, nullptr};
    run_tool("gpgv", args, "/dev/null", 1 << 20, &status, &exit_status);
    remove_tree(folder);
  } else {
    const char *args[] = {"--batch", "--status-fd", "1", "--verify", "--", signature, sums, nullptr};
    run_tool("gpg", args, "/dev/null", 1 << 20, &status, &exit_status);
  }
  const char *said = status.data ? status.data : "";
  char word[128], key[65] = "";
  int result = 1;
  if (status_word(said, "BADSIG", word, sizeof word)) {
    fprintf(stderr, "SHA256SUMS.asc is a bad signature by %s: SHA256SUMS was changed after it was signed\n", word);
  } else if (status_word(said, "NO_PUBKEY", word, sizeof word)) {
    if (keyring)
      fprintf(stderr, "SHA256SUMS.asc is signed by key %s, which is not in the maintainers' keyring %s\n", word,
              shown_name(&b, maintainers));
    else
      fprintf(stderr, "SHA256SUMS.asc is signed by key %s, which is not in your keyring: import the maintainers' key "
                      "and check its fingerprint (README.md: Install)\n", word);
  } else if (exit_status != 0 || !status_word(said, "GOODSIG", word, sizeof word) ||
             !status_word(said, "VALIDSIG", key, sizeof key, true)) {
    fprintf(stderr, "SHA256SUMS.asc is not a good signature by %s (gpg --verify SHA256SUMS.asc SHA256SUMS tells more)\n",
            where);
  } else if (upper(key), pins && !pinned(pins, pin_count, key)) {
    fprintf(stderr, "SHA256SUMS.asc is signed by key %s, which is not one of the maintainers' keys that %s pins: a key "
                    "pinned as a rebuilder does not stand for the maintainers\n", key, shown_name(&b, maintainers));
  } else {
    printf("%s\n", key);
    result = 0;
  }
  free(pins);
  buffer_free(&status);
  buffer_free(&text);
  buffer_free(&b);
  return result;
}

int by_name(const void *a, const void *b)
{
  return strcmp(static_cast<const named_sum *>(a)->name, static_cast<const named_sum *>(b)->name);
}

// Whether STATEMENT counts for RELEASE: a good signature, now, by a key
// that is neither expired nor revoked, whose primary key is one of
// REBUILDERS (whole fingerprints, a line each; any key of the caller's
// keyring where it is empty), on a statement that names RELEASE, its
// .buildinfo and its SHA256SUMS, and gives, for every one of its files,
// the sum that the file gives. With FILEs (FILE or FILE=NAME), the
// statement must give the sum of each under the name that the release
// gives it (NAME, or FILE's own name), and RELEASE need hold only
// SHA256SUMS and the .buildinfo. Prints "PRIMARY REBUILDER", or why not
// and 1.
int statement_verdict_tool(const char *release, const char *statement, const char *rebuilders, char **files,
                           int file_count)
{
  buffer b{}, verdict{}, status{}, text{};
  quotes qs{};
  char folder[PATH_MAX];
  if (!tool_folder(folder, sizeof folder)) {
    printf("no room for the statement's text in %s\n", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    return 1;
  }
  char text_path[PATH_MAX + 16];
  snprintf(text_path, sizeof text_path, "%s/text", folder);
  const char *args[] = {"--batch", "--status-fd", "1", "--output", text_path, "--decrypt", "--", statement, nullptr};
  int exit_status;
  run_tool("gpg", args, "/dev/null", 1 << 20, &status, &exit_status);
  read_file(text_path, evidence_max, &text);
  remove_tree(folder);
  char primary[65] = "";
  bool counted = signature_verdict(status.data ? status.data : "", &verdict, primary);
  if (counted) {
    const char *list[] = {"--batch", "--with-colons", "--list-keys", "--", primary, nullptr};
    buffer listing{};
    run_tool("gpg", list, "/dev/null", 16 << 20, &listing, &exit_status);
    counted = primary_key_verdict(listing.data, primary, &verdict);
    buffer_free(&listing);
  }
  if (counted && rebuilders && *rebuilders) {
    bool found = false;
    size_t length = strlen(primary);
    for (const char *line = rebuilders; line && *line && !found;) {
      size_t n = strcspn(line, "\n");
      found = n == length && strncmp(line, primary, n) == 0;
      line = line[n] ? line + n + 1 : nullptr;
    }
    if (!found) {
      buffer_printf(&verdict, "signed by key %s, which is not one of your rebuilders", primary);
      counted = false;
    }
  }
  // The release's version, from its one .buildinfo.
  char version[256] = "*";
  int buildinfos = 0;
  if (DIR *dir = opendir(release)) {
    while (const struct dirent *e = readdir(dir)) {
      size_t n = strlen(e->d_name);
      if (n > 17 && strncmp(e->d_name, "brevio-", 7) == 0 && strcmp(e->d_name + n - 10, ".buildinfo") == 0 &&
          n - 17 < sizeof version && ++buildinfos == 1)
        snprintf(version, sizeof version, "%.*s", int(n - 17), e->d_name + 7);
    }
    closedir(dir);
  }
  if (buildinfos != 1)
    snprintf(version, sizeof version, "*");
  const char *body = text.data ? text.data : "";
  counted = counted && names_release(body, version, &verdict, &qs);
  named_sum *given = nullptr;
  int given_count = counted ? statement_file_sums(body, &given) : 0;
  if (given)
    qsort(given, size_t(given_count), sizeof *given, by_name);
  for (int i = 0; counted && i < file_count; i++) {
    char path[PATH_MAX], name[512], got[65];
    const char *equals = strrchr(files[i], '=');
    if (equals) {
      snprintf(path, sizeof path, "%.*s", int(equals - files[i]), files[i]);
      snprintf(name, sizeof name, "%s", equals + 1);
    } else {
      snprintf(path, sizeof path, "%s", files[i]);
      const char *slash = strrchr(files[i], '/');
      snprintf(name, sizeof name, "%s", slash ? slash + 1 : files[i]);
    }
    const named_sum *sum = sum_named(given, given_count, name);
    if (!sum) {
      buffer_printf(&verdict, "it gives no sum for %s", shown_name(&b, name));
      counted = false;
    } else if (!statement_sum(path, got) || strcmp(sum->sum, got) != 0) {
      buffer_printf(&verdict, "the sum it gives for %s is not this file's: another file than the one rebuilt",
                    shown_name(&b, name));
      counted = false;
    }
  }
  if (counted && file_count == 0) {
    // Every file that SHA256SUMS lists but the signatures, and no other.
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/SHA256SUMS", release);
    buffer sums{};
    read_file(path, evidence_max, &sums);
    int want_count = 0, room = 16;
    named_sum *want = static_cast<named_sum *>(calloc(size_t(room), sizeof *want));
    for (const char *line = sums.data; want && line && *line;) {
      const char *end = strchr(line, '\n');
      size_t n = end ? size_t(end - line) : strlen(line);
      char copy[1024], sum[128], name[512];
      snprintf(copy, sizeof copy, "%.*s", int(n < sizeof copy ? n : sizeof copy - 1), line);
      size_t name_length = sscanf(copy, "%127s %511s", sum, name) == 2 ? strlen(name) : 0;
      if (name_length && !(name_length >= 4 && strcmp(name + name_length - 4, ".asc") == 0)) {
        if (want_count == room) {
          room *= 2;
          named_sum *more = static_cast<named_sum *>(realloc(want, size_t(room) * sizeof *want));
          if (!more)
            break;
          want = more;
        }
        char file[PATH_MAX + 512];
        snprintf(file, sizeof file, "%s/%s", release, name);
        snprintf(want[want_count].name, sizeof want[want_count].name, "%s", name);
        if (!statement_sum(file, want[want_count].sum))
          snprintf(want[want_count].sum, sizeof want[want_count].sum, "unreadable");
        want_count++;
      }
      line = end ? end + 1 : nullptr;
    }
    buffer_free(&sums);
    if (want)
      qsort(want, size_t(want_count), sizeof *want, by_name);
    // The names on either side whose sums differ, or that one side lacks.
    buffer differing{};
    int i = 0, k = 0;
    while (want && (i < want_count || k < given_count)) {
      int order = i >= want_count ? 1 : k >= given_count ? -1 : strcmp(want[i].name, given[k].name);
      const char *name = order <= 0 ? want[i].name : given[k].name;
      if (order != 0 || strcmp(want[i].sum, given[k].sum) != 0)
        buffer_printf(&differing, "%s%s", differing.size ? " " : "", name);
      if (order <= 0)
        i++;
      if (order >= 0)
        k++;
    }
    if (!want || differing.size) {
      buffer_printf(&verdict, "its sums are not those of the release's files: %s",
                    shown_name(&b, differing.data ? differing.data : ""));
      counted = false;
    }
    buffer_free(&differing);
    free(want);
  }
  free(given);
  counted = counted && names_evidence(body, release, version, &verdict);
  if (counted) {
    buffer rebuilder{};
    statement_field(body, "Rebuilder", &rebuilder);
    printf("%s %s\n", primary, shown_name(&b, rebuilder.data ? rebuilder.data : ""));
    buffer_free(&rebuilder);
  } else {
    printf("%s\n", verdict.data ? verdict.data : "not counted");
  }
  buffer_free(&b);
  buffer_free(&verdict);
  buffer_free(&status);
  buffer_free(&text);
  for (buffer &q : qs.b)
    buffer_free(&q);
  return counted ? 0 : 1;
}

} // namespace

int release_tool(int argc, char **argv)
{
  const char *mode = argc >= 2 ? argv[1] : "";
  if (strcmp(mode, "--statement-sum") == 0 && argc >= 3) {
    int status = 0;
    for (int i = 2; i < argc; i++) {
      char sum[65];
      if (statement_sum(argv[i], sum)) {
        printf("%s\n", sum);
      } else {
        buffer b{};
        fprintf(stderr, "brevio-verify: cannot read %s\n", shown_name(&b, argv[i]));
        buffer_free(&b);
        status = 1;
      }
    }
    return status;
  }
  if (strcmp(mode, "--pinned-keys") == 0 && argc == 3) {
    int count;
    char(*keys)[65] = pinned_keys(argv[2], &count);
    for (int i = 0; keys && i < count; i++)
      printf("%s\n", keys[i]);
    free(keys);
    return keys ? 0 : 1;
  }
  if (strcmp(mode, "--release-signer") == 0 && (argc == 3 || argc == 4))
    return release_signer_tool(argv[2], argc == 4 && *argv[3] ? argv[3] : nullptr);
  if (strcmp(mode, "--statement-verdict") == 0 && argc >= 4)
    return statement_verdict_tool(argv[2], argv[3], argc >= 5 ? argv[4] : "", argv + 5, argc > 5 ? argc - 5 : 0);
  fputs("usage: brevio-verify --statement-sum FILE... | --pinned-keys FILE | --release-signer RELEASE [MAINTAINERS] | "
        "--statement-verdict RELEASE STATEMENT [REBUILDERS [FILE[=NAME]...]]\n",
        stderr);
  return 2;
}
