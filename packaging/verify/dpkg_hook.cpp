// brevio-verify's gate in dpkg, run as dpkg's pre-invoke hook
// (dpkg.cfg(5)) with DPKG_HOOK_ACTION set. A refusal (exit 1) stops dpkg
// before it unpacks, installs or removes anything (it exits 2); apt,
// apt-get, aptitude, unattended-upgrades, PackageKit and dpkg -i all run
// dpkg, so all of them meet it. dpkg tells its hooks no more than the
// action: the archives and packages are read from the command line of the
// dpkg that runs the hook.
//
// Before an unpack or an install, every archive that is brevio's must have
// as many counted rebuild statements as /etc/brevio/rebuilders asks (the
// checker, with --gate). An archive is brevio's when its name is one of
// the release's, or when one of its hashes is in a Packages index whose
// InRelease (or Release.gpg) a key of brevio's archive keyring signed, as
// apt's gpgv method reads it: a VALIDSIG status line, whatever other
// signatures beside it say. apt names the indexes (apt-get indextargets),
// however the source or the index is spelled. A package of another origin
// passes, whatever its name; and so do bytes that another origin's index
// also lists.
//
// An installed package of the release's names, brevio-verify above all, is
// not removed, replaced, broken or conflicted unless the command that the
// user ran names it: a front end's (apt and the others that hold dpkg's
// front-end lock, DPKG_FRONTEND_LOCKED), or else dpkg's own. A downgrade
// of a package of brevio's passes when asked for: apt's --allow-downgrades
// (or APT::Get::allow-downgrades), or a file named to dpkg itself.
#include "dpkg_hook.h"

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
#include <unistd.h>

#include "deb822.h"
#include "digests.h"
#include "openpgp.h"
#include "release_names.h"
#include "support.h"

namespace {

const char config_path[] = "/etc/brevio/rebuilders";
const char keyring_path[] = "/usr/share/keyrings/brevio-archive-keyring.gpg";
// The sources file that README.md has users download: its entries are
// brevio's repository, however they were weakened (Trusted: yes, a
// Signed-By with another key beside brevio's).
const char sources_path[] = "/etc/apt/sources.list.d/brevio.sources";
const char how[] = "name it on the command line (apt-get remove NAME, or dpkg -r NAME first) if you mean it";
// The hash fields of a Packages stanza that apt may check a download by.
const char *const hash_fields[] = {"SHA256", "SHA512", "SHA1"};


bool process_words(long pid, words *out)
{
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  buffer raw{};
  if (!read_file(path, 1 << 20, &raw))
    return false;
  // (A command line ends in a NUL; one that did not is read whole.)
  if (raw.size && raw.data[raw.size - 1] != '\0')
    buffer_add(&raw, "", 1);
  out->bytes = raw;
  out->count = 0;
  for (const char *p = first_word(*out); p; p = word_after(*out, p))
    out->count++;
  return true;
}

long parent_of(long pid)
{
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  buffer stat{};
  long parent = 0;
  if (read_file(path, 4096, &stat)) {
    const char *after = strrchr(stat.data, ')');
    if (after)
      sscanf(after + 1, " %*c %ld", &parent);
  }
  buffer_free(&stat);
  return parent;
}

// The refusal's words, said with what the run left out.
struct refusal {
  buffer text;
};
void refuse(refusal *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void refuse(refusal *r, const char *format, ...)
{
  if (r->text.size)
    return; // the first reason is the one said
  char line[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  buffer_add_text(&r->text, line);
}

// The dpkg that runs this hook (through sh -c): the nearest ancestor whose
// program is dpkg, the first process of its PID namespace too (a
// container's "dpkg -i FILE").
long dpkg_process(refusal *r)
{
  for (long pid = getppid(); pid >= 1; pid = parent_of(pid)) {
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof path, "/proc/%ld/exe", pid);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      const char *base = strrchr(target, '/');
      if (strcmp(base ? base + 1 : target, "dpkg") == 0)
        return pid;
    }
    if (pid == 1)
      break;
  }
  refuse(r, "found no dpkg among the processes that ran the gate");
  return -1;
}

// What dpkg's command line names after its options, and whether
// --recursive (-R) makes those folders to search for archives, and
// whether --pending (-a) asks for the packages selected.
struct operands {
  words names;
  bool recursive, pending;
};

bool takes_value(const char *option, size_t length)
{
  const char *const options[] = {"admindir", "root", "instdir", "path-exclude", "path-include", "pre-invoke",
                                 "post-invoke", "status-fd", "status-logger", "log", "debug", "ignore-depends",
                                 "abort-after", "verify-format"};
  // cppcheck-suppress useStlAlgorithm
  for (const char *o : options)
    if (strlen(o) == length && strncmp(o, option, length) == 0)
      return true;
  return false;
}

void dpkg_operands(const words &argv, operands *out)
{
  *out = operands{};
  const char *w = first_word(argv);
  w = w ? word_after(argv, w) : nullptr;
  while (w) {
    const char *word = w;
    w = word_after(argv, w);
    if (strcmp(word, "--") == 0) {
      for (; w; w = word_after(argv, w))
        add_word(&out->names, w);
      break;
    }
    if (strncmp(word, "--", 2) == 0) {
      const char *name = word + 2;
      const char *equals = strchr(name, '=');
      size_t length = equals ? size_t(equals - name) : strlen(name);
      if (takes_value(name, length) && !equals && w)
        w = word_after(argv, w);
      out->recursive = out->recursive || (length == 9 && strncmp(name, "recursive", 9) == 0);
      out->pending = out->pending || (length == 7 && strncmp(name, "pending", 7) == 0);
    } else if (word[0] == '-' && word[1]) {
      for (const char *letter = word + 1; *letter; letter++) {
        if (*letter == 'D') {
          // -D takes its value in the same word, or the next one.
          if (!letter[1] && w)
            w = word_after(argv, w);
          break;
        }
        out->recursive = out->recursive || *letter == 'R';
        out->pending = out->pending || *letter == 'a';
      }
    } else {
      add_word(&out->names, word);
    }
  }
}

// Whether only root can change what the folder PATH holds: root's, and
// no other user may write it or a folder above it (but where the sticky
// bit keeps root's entries root's).
bool root_only_folder(const char *path)
{
  struct stat st;
  if (stat(path, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022))
    return false;
  char part[PATH_MAX];
  snprintf(part, sizeof part, "%s", path);
  for (;;) {
    char *slash = strrchr(part, '/');
    if (!slash)
      return false;
    if (slash == part)
      slash[1] = '\0';
    else
      *slash = '\0';
    if (stat(part, &st) != 0 || st.st_uid != 0 || ((st.st_mode & 022) && !(st.st_mode & S_ISVTX)))
      return false;
    if (strcmp(part, "/") == 0)
      return true;
  }
}

// The .deb files below FOLDER, as dpkg -R finds them (find -follow -name
// '*.deb' -type f), each by the path that its links lead to.
bool find_archives(const char *folder, words *archives, refusal *r, int depth)
{
  buffer q{};
  if (!root_only_folder(folder)) {
    refuse(r, "%s may be changed by users other than root", shown(&q, folder));
    buffer_free(&q);
    return false;
  }
  buffer_free(&q);
  DIR *dir = opendir(folder);
  if (!dir)
    return true;
  // (Sorted, as the gate's order of checks is then the same each time.)
  words names{};
  while (const struct dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      add_word(&names, e->d_name);
  closedir(dir);
  const char **sorted = static_cast<const char **>(calloc(names.count + 1, sizeof *sorted));
  size_t n = 0;
  for (const char *w = first_word(names); w && sorted; w = word_after(names, w))
    sorted[n++] = w;
  if (sorted)
    qsort(sorted, n, sizeof *sorted,
          [](const void *a, const void *b) { return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b)); });
  bool fine = sorted != nullptr;
  for (size_t i = 0; fine && i < n; i++) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", folder, sorted[i]) >= static_cast<int>(sizeof path))
      continue;
    struct stat st;
    if (stat(path, &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      char real[PATH_MAX];
      if (depth < 40 && realpath(path, real))
        fine = find_archives(real, archives, r, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      size_t length = strlen(sorted[i]);
      char real[PATH_MAX];
      // (The link's own folder is root's alone: what it leads to is what dpkg reads.)
      if (length > 4 && strcmp(sorted[i] + length - 4, ".deb") == 0 && realpath(path, real))
        add_word(archives, real);
    }
  }
  free(sorted);
  buffer_free(&names.bytes);
  return fine;
}

// The archives that dpkg is about to read: as named, from dpkg's own
// working folder, or the .deb files below each folder with -R.
bool archives_named(const operands &ops, const char *cwd, words *archives, refusal *r)
{
  for (const char *w = first_word(ops.names); w; w = word_after(ops.names, w)) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s%s%s", w[0] == '/' ? "" : cwd, w[0] == '/' ? "" : "/", w) >=
        static_cast<int>(sizeof path)) {
      refuse(r, "a path that dpkg was given is longer than a path can be");
      return false;
    }
    if (!ops.recursive) {
      add_word(archives, path);
      continue;
    }
    char real[PATH_MAX];
    buffer q{};
    if (!realpath(path, real) || !root_only_folder(real)) {
      refuse(r, "the folder %s that dpkg installs from may be changed by users other than root: "
                "copy its archives into a folder of root's first", shown(&q, path));
      buffer_free(&q);
      return false;
    }
    if (!find_archives(real, archives, r, 0))
      return false;
  }
  return true;
}

// The installed state of the release's packages, as dpkg-query gives it:
// "NAME\tARCH\tSTATUS-ABBREV\tWANT\tVERSION" lines.
struct installed_packages {
  bool read;
  buffer lines;
};

bool read_installed(installed_packages *installed, refusal *r)
{
  if (installed->read)
    return true;
  char *argv[] = {const_cast<char *>("/usr/bin/dpkg-query"), const_cast<char *>("-W"), const_cast<char *>("-f"),
                  const_cast<char *>("${Package}\t${Architecture}\t${db:Status-Abbrev}\t${db:Status-Want}\t${Version}\n"),
                  const_cast<char *>(release_names[0]), const_cast<char *>(release_names[1]),
                  const_cast<char *>(release_names[2]), const_cast<char *>(release_names[3]), nullptr};
  int status;
  // (dpkg-query exits 1 where a name is not installed, and says so.)
  if (!run(argv, nullptr, true, 1 << 20, &installed->lines, &status) || (status != 0 && status != 1)) {
    refuse(r, "the gate could not check: dpkg-query could not say what is installed");
    return false;
  }
  installed->read = true;
  return true;
}

// The installed version of NAME (of ARCH, unless "all" or null): into
// VERSION; false where it is not installed. WANT gets its selection.
bool installed_version(const installed_packages &installed, const char *name, const char *arch, buffer *version,
                       buffer *want = nullptr)
{
  const char *p = installed.lines.data;
  if (!p)
    return false;
  while (*p) {
    const char *end = strchr(p, '\n');
    if (!end)
      end = p + strlen(p);
    const char *fields[5] = {};
    size_t sizes[5] = {};
    int n = 0;
    for (const char *f = p; n < 5 && f <= end;) {
      const char *tab = static_cast<const char *>(memchr(f, '\t', size_t(end - f)));
      const char *stop = n < 4 && tab ? tab : end;
      fields[n] = f;
      sizes[n] = size_t(stop - f);
      n++;
      f = stop + 1;
    }
    bool named = n == 5 && sizes[0] == strlen(name) && strncmp(fields[0], name, sizes[0]) == 0;
    bool of_arch = named && (!arch || strcmp(arch, "all") == 0 ||
                             (sizes[1] == strlen(arch) && strncmp(fields[1], arch, sizes[1]) == 0));
    if (named && of_arch) {
      if (want) {
        buffer_clear(want);
        buffer_add(want, fields[3], sizes[3]);
      }
      // Its current state, the abbreviation's second letter: not
      // installed, or its configuration files alone.
      char state = sizes[2] >= 2 ? fields[2][1] : '\0';
      if (state == 'n' || state == 'c' || state == '\0' || state == ' ')
        return false;
      buffer_clear(version);
      buffer_add(version, fields[4], sizes[4]);
      return true;
    }
    p = *end ? end + 1 : end;
  }
  return false;
}

// Whether a command line names the package NAME: with apt's remove and
// purge suffixes, and an architecture, as apt reads them.
bool names_package(const words &argv, const char *name)
{
  const char *w = first_word(argv);
  for (w = w ? word_after(argv, w) : nullptr; w; w = word_after(argv, w)) {
    size_t length = strlen(w);
    if (length && (w[length - 1] == '-' || w[length - 1] == '_'))
      length--;
    const char *colon = static_cast<const char *>(memchr(w, ':', length));
    if (colon)
      length = size_t(colon - w);
    if (length == strlen(name) && strncmp(w, name, length) == 0)
      return true;
  }
  return false;
}

bool true_word(const char *value)
{
  const char *yes[] = {"1", "yes", "true", "with", "on", "enable"};
  for (const char *y : yes)
    if (strcasecmp(value, y) == 0)
      return true;
  return false;
}

// Whether the front end was asked to downgrade: apt's own option, on its
// command line or in its configuration (as apt-config reads it).
bool downgrades_asked(const words *front_end)
{
  if (!front_end)
    return true; // a file named to dpkg itself, which downgrades unless told not to
  char *argv[] = {const_cast<char *>("/usr/bin/apt-config"), const_cast<char *>("shell"), const_cast<char *>("V"),
                  const_cast<char *>("APT::Get::allow-downgrades/b"), nullptr};
  buffer said{};
  int status;
  bool configured = run(argv, nullptr, true, 4096, &said, &status) && status == 0 && strstr(said.data, "V='true'");
  buffer_free(&said);
  if (configured)
    return true;
  const char *w = first_word(*front_end);
  for (w = w ? word_after(*front_end, w) : nullptr; w; w = word_after(*front_end, w)) {
    if (strcmp(w, "--allow-downgrades") == 0)
      return true;
    const char *setting = nullptr;
    if (strcmp(w, "-o") == 0 || strcmp(w, "--option") == 0)
      setting = word_after(*front_end, w);
    else if (strncmp(w, "--option=", 9) == 0)
      setting = w + 9;
    else if (strncmp(w, "-o", 2) == 0)
      setting = w[2] == '=' ? w + 3 : w + 2;
    const char *equals = setting ? strchr(setting, '=') : nullptr;
    if (equals && size_t(equals - setting) == 26 && strncasecmp(setting, "apt::get::allow-downgrades", 26) == 0 &&
        true_word(equals + 1))
      return true;
  }
  return false;
}

// brevio's archive keys' IDs, for telling at once the indexes that no key
// of theirs can have signed.
struct archive_keys {
  uint64_t ids[64];
  int count;
};

// One entry of a verified index of brevio's: what it announces for the
// file of these hashes, and the repository.
struct served_file {
  char *package, *version, *arch, *repo;
  char *hashes[3]; // SHA256, SHA512, SHA1, lower case, or null
};

struct indexes {
  bool read;
  served_file *served;
  size_t count, room;
  // Every Size that those indexes give: a file of another size is none
  // of theirs, apt having checked it; unknown where a stanza gives none.
  long long *sizes;
  size_t size_count;
  bool sizes_known;
  words others; // every other Packages index that apt holds
  words watched; // every file and folder the reading depends on, for the cache
};

// What the indexes gave, kept between dpkg runs for as long as nothing
// they were read from has changed: apt-get indextargets and the
// signatures cost more than most of dpkg's runs. Each file and folder
// that the reading depended on (apt's configuration and sources, the
// keyring, the lists and their folders) is kept with its device, inode,
// size and time of change, and any difference, or a file or folder that
// is not root's alone, makes the reading anew.
const char cache_folder[] = "/var/cache/brevio-verify";
const char cache_path[] = "/var/cache/brevio-verify/indexes";
const char cache_magic[] = "brevio-verify indexes 1";

void hex_text(buffer *out, const char *text)
{
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text ? text : ""); *c; c++)
    buffer_printf(out, "%02x", *c);
  if (!text || !*text)
    buffer_add_text(out, "-");
}

char *unhex_text(const char *hexed, size_t length)
{
  if (length == 1 && hexed[0] == '-')
    return strdup("");
  if (length % 2)
    return nullptr;
  char *text = static_cast<char *>(malloc(length / 2 + 1));
  if (!text)
    return nullptr;
  for (size_t i = 0; i < length; i += 2) {
    unsigned value;
    if (sscanf(hexed + i, "%2x", &value) != 1) {
      free(text);
      return nullptr;
    }
    text[i / 2] = char(value);
  }
  text[length / 2] = '\0';
  return text;
}

// PATH's state as the cache keeps it: "-" where it is not there.
void state_of(const char *path, buffer *out)
{
  struct stat st;
  if (lstat(path, &st) != 0) {
    buffer_add_text(out, "-");
    return;
  }
  buffer_printf(out, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld:%o:%u", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec, unsigned(st.st_mode),
                unsigned(st.st_uid));
}

// PATH and its state now, before it is read: a change while it is read
// makes the cache's next reading differ.
void watch(indexes *ix, const char *path)
{
  for (const char *w = first_word(ix->watched); w; w = word_after(ix->watched, word_after(ix->watched, w)))
    if (strcmp(w, path) == 0)
      return;
  buffer state{};
  state_of(path, &state);
  add_word(&ix->watched, path);
  add_word(&ix->watched, state.data);
  buffer_free(&state);
}

// apt's configuration and sources: what apt-get indextargets read.
void watch_configuration(indexes *ix)
{
  const char *files[] = {"/etc/apt/apt.conf", "/etc/apt/sources.list", keyring_path};
  for (const char *f : files)
    watch(ix, f);
  const char *folders[] = {"/etc/apt/apt.conf.d", "/etc/apt/sources.list.d"};
  for (const char *folder : folders) {
    watch(ix, folder);
    DIR *dir = opendir(folder);
    if (!dir)
      continue;
    while (const struct dirent *e = readdir(dir)) {
      char path[PATH_MAX];
      if (e->d_name[0] != '.' && snprintf(path, sizeof path, "%s/%s", folder, e->d_name) < static_cast<int>(sizeof path))
        watch(ix, path);
    }
    closedir(dir);
  }
}

// The first line of the cache: the environment that steers apt.
void cache_key(buffer *out)
{
  const char *config = getenv("APT_CONFIG");
  buffer_add_text(out, cache_magic);
  buffer_add_text(out, " ");
  hex_text(out, config);
  buffer_add_text(out, "\n");
}

bool root_only_file(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == 0 && !(st.st_mode & 022) && S_ISREG(st.st_mode);
}

void free_indexes(indexes *ix);
void add_size(indexes *ix, long long size);

bool load_cache(indexes *ix)
{
  struct stat folder;
  if (lstat(cache_folder, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != 0 || (folder.st_mode & 022))
    return false;
  int fd = open(cache_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  bool owned = root_only_file(fd);
  close(fd);
  buffer text{}, key{};
  if (!owned || !read_file(cache_path, 256 << 20, &text)) {
    buffer_free(&text);
    return false;
  }
  cache_key(&key);
  bool fine = strncmp(text.data, key.data, key.size) == 0;
  char *line = text.data + key.size;
  buffer state{};
  while (fine && line && *line) {
    char *end = strchr(line, '\n');
    if (!end) {
      fine = false;
      break;
    }
    *end = '\0';
    char *fields[8] = {};
    int n = 0;
    for (char *f = line; n < 8;) {
      fields[n++] = f;
      char *tab = strchr(f, '\t');
      if (!tab)
        break;
      *tab = '\0';
      f = tab + 1;
    }
    if (strcmp(fields[0], "watched") == 0 && n == 3) {
      char *path = unhex_text(fields[1], strlen(fields[1]));
      buffer_clear(&state);
      if (path)
        state_of(path, &state);
      fine = path && strcmp(state.data, fields[2]) == 0;
      free(path);
    } else if (strcmp(fields[0], "served") == 0 && n == 7) {
      int field = atoi(fields[5]);
      if (field < 0 || field > 2 || (ix->count == ix->room && !(ix->served = static_cast<served_file *>(realloc(
                                                                     ix->served, (ix->room = ix->room ? ix->room * 2 : 64) * sizeof *ix->served))))) {
        fine = false;
        break;
      }
      served_file *sf = &ix->served[ix->count++];
      *sf = served_file{};
      sf->package = unhex_text(fields[1], strlen(fields[1]));
      sf->version = unhex_text(fields[2], strlen(fields[2]));
      sf->arch = unhex_text(fields[3], strlen(fields[3]));
      sf->repo = unhex_text(fields[4], strlen(fields[4]));
      sf->hashes[field] = unhex_text(fields[6], strlen(fields[6]));
      fine = sf->package && sf->version && sf->arch && sf->repo && sf->hashes[field];
    } else if (strcmp(fields[0], "size") == 0 && n == 2) {
      add_size(ix, atoll(fields[1]));
    } else if (strcmp(fields[0], "sizes-unknown") == 0 && n == 1) {
      ix->sizes_known = false;
    } else if (strcmp(fields[0], "other") == 0 && n == 2) {
      char *path = unhex_text(fields[1], strlen(fields[1]));
      fine = path != nullptr;
      if (path)
        add_word(&ix->others, path);
      free(path);
    } else if (strcmp(fields[0], "end") == 0 && n == 1) {
      line = nullptr;
      break;
    } else {
      fine = false;
    }
    line = end + 1;
  }
  // (A cache cut short ends without its "end" line.)
  fine = fine && line == nullptr;
  buffer_free(&state);
  buffer_free(&key);
  buffer_free(&text);
  return fine;
}

void save_cache(const indexes &ix)
{
  if (mkdir(cache_folder, 0755) != 0 && errno != EEXIST)
    return;
  struct stat folder;
  if (lstat(cache_folder, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != 0 || (folder.st_mode & 022))
    return;
  buffer out{};
  cache_key(&out);
  for (const char *w = first_word(ix.watched); w; w = word_after(ix.watched, word_after(ix.watched, w))) {
    buffer_add_text(&out, "watched\t");
    hex_text(&out, w);
    buffer_printf(&out, "\t%s\n", word_after(ix.watched, w));
  }
  for (size_t i = 0; i < ix.count; i++)
    for (int f = 0; f < 3; f++)
      if (ix.served[i].hashes[f]) {
        const char *fields[] = {ix.served[i].package, ix.served[i].version, ix.served[i].arch, ix.served[i].repo};
        buffer_add_text(&out, "served");
        for (const char *field : fields) {
          buffer_add_text(&out, "\t");
          hex_text(&out, field);
        }
        buffer_printf(&out, "\t%d\t", f);
        hex_text(&out, ix.served[i].hashes[f]);
        buffer_add_text(&out, "\n");
      }
  for (size_t i = 0; i < ix.size_count; i++)
    buffer_printf(&out, "size\t%lld\n", ix.sizes[i]);
  if (!ix.sizes_known)
    buffer_add_text(&out, "sizes-unknown\n");
  for (const char *w = first_word(ix.others); w; w = word_after(ix.others, w)) {
    buffer_add_text(&out, "other\t");
    hex_text(&out, w);
    buffer_add_text(&out, "\n");
  }
  buffer_add_text(&out, "end\n");
  char temporary[] = "/var/cache/brevio-verify/indexes.XXXXXX";
  int fd = mkstemp(temporary);
  if (fd < 0) {
    buffer_free(&out);
    return;
  }
  bool written = fchmod(fd, 0600) == 0;
  for (size_t done = 0; written && done < out.size;) {
    ssize_t n = write(fd, out.data + done, out.size - done);
    written = n > 0;
    done += written ? size_t(n) : 0;
  }
  written = close(fd) == 0 && written;
  if (!written || rename(temporary, cache_path) != 0)
    unlink(temporary);
  buffer_free(&out);
}

char *copy_value(const char *stanza, size_t length, const char *field)
{
  buffer v{};
  if (!stanza_value(stanza, length, field, &v))
    return strdup("");
  char *text = v.data;
  return text;
}

// Whether the signed file (InRelease, or Release.gpg's signature) may be
// by a key of brevio's: false only where every signature packet in it
// names its issuer and none is brevio's, which gpgv, given brevio's
// keyring alone, could not find good.
bool may_be_brevios(const char *signature_file, bool clearsigned, const archive_keys &keys)
{
  buffer text{};
  if (!read_file(signature_file, 64 << 20, &text))
    return true;
  const char *start = text.data;
  size_t size = text.size;
  if (clearsigned) {
    // The first line that is the armour's start: lines of the signed text
    // that begin with '-' are dash-escaped.
    const char *p = text.data, *found = nullptr;
    while (p && p < text.data + text.size) {
      if (strncmp(p, "-----BEGIN PGP SIGNATURE-----", 29) == 0) {
        found = p;
        break;
      }
      p = static_cast<const char *>(memchr(p, '\n', size_t(text.data + text.size - p)));
      if (p)
        p++;
    }
    if (!found) {
      buffer_free(&text);
      return true;
    }
    start = found;
    size = size_t(text.data + text.size - found);
  }
  unsigned char *binary = static_cast<unsigned char *>(malloc(size + 1));
  size_t n = binary ? openpgp_binary(start, size, binary, size + 1) : 0;
  // A detached signature may be binary; a clearsigned one is armoured.
  if (binary && n == 0 && start == text.data) {
    memcpy(binary, start, size);
    n = size;
  }
  uint64_t issuers[64];
  int unnamed = 0;
  int found = n ? signature_issuers(binary, n, issuers, 64, &unnamed) : -1;
  free(binary);
  buffer_free(&text);
  if (found <= 0 || unnamed > 0 || found >= 64)
    return true;
  for (int i = 0; i < found; i++)
    for (int k = 0; k < keys.count; k++)
      if (issuers[i] == keys.ids[k])
        return true;
  return false;
}

// Whether apt's copy of a Release (lists/PREFIX) is signed by a key of
// brevio's archive keyring: InRelease, or Release with Release.gpg. As
// apt's gpgv method reads it: by the status lines, where a good signature
// of a key of that keyring (gpgv is given no other) says VALIDSIG. gpgv's
// exit status is 2 when another signature beside it is by a key it lacks,
// a file that apt takes all the same.
// 'Y', 'N', or 'E' where gpgv could not run: a gate without its verifier
// cannot tell brevio's indexes, and refuses.
char signed_by_brevio(const char *prefix, const archive_keys &keys, const char *home)
{
  char inrelease[PATH_MAX], release[PATH_MAX], detached[PATH_MAX];
  snprintf(inrelease, sizeof inrelease, "%sInRelease", prefix);
  snprintf(release, sizeof release, "%sRelease", prefix);
  snprintf(detached, sizeof detached, "%sRelease.gpg", prefix);
  struct stat st;
  char *argv[10] = {const_cast<char *>("/usr/bin/gpgv"), const_cast<char *>("--homedir"), const_cast<char *>(home),
                    const_cast<char *>("--status-fd"), const_cast<char *>("1"), const_cast<char *>("--keyring"),
                    const_cast<char *>(keyring_path), nullptr, nullptr, nullptr};
  if (stat(inrelease, &st) == 0 && S_ISREG(st.st_mode)) {
    if (!may_be_brevios(inrelease, true, keys))
      return 'N';
    argv[7] = inrelease;
  } else if (stat(detached, &st) == 0 && S_ISREG(st.st_mode) && stat(release, &st) == 0 && S_ISREG(st.st_mode)) {
    if (!may_be_brevios(detached, false, keys))
      return 'N';
    argv[7] = detached;
    argv[8] = release;
  } else {
    return 'N';
  }
  buffer status{};
  int exit_status;
  // (gpgv exits 2 for a signature it cannot check beside a good one, and
  // 1 for a bad one: only a gpgv that did not run, or was killed, says
  // nothing at all.)
  if (!run(argv, nullptr, true, 16 << 20, &status, &exit_status) || exit_status < 0) {
    buffer_free(&status);
    return 'E';
  }
  bool valid = false;
  for (const char *line = status.data; line && *line;) {
    if (strncmp(line, "[GNUPG:] VALIDSIG ", 18) == 0)
      valid = true;
    line = strchr(line, '\n');
    if (line)
      line++;
  }
  buffer_free(&status);
  return valid ? 'Y' : 'N';
}

// apt's name for a URI's files in its lists folder (URItoFileName): the
// URI without its scheme and user, some characters %-quoted, '/' as '_'.
void uri_to_filename(const char *uri, buffer *out)
{
  const char *p = strstr(uri, "://");
  p = p ? p + 3 : (strchr(uri, ':') ? strchr(uri, ':') + 1 : uri);
  // The user and password, before an '@' in the host part.
  const char *host_end = strchr(p, '/');
  if (!host_end)
    host_end = p + strlen(p);
  const char *at = static_cast<const char *>(memchr(p, '@', size_t(host_end - p)));
  if (at)
    p = at + 1;
  const char bad[] = "\\|{}[]<>\"^~_=!@#$%^&*";
  for (; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/')
      buffer_add(out, "_", 1);
    else if (c <= 0x20 || c >= 0x7f || strchr(bad, c))
      buffer_printf(out, "%%%02x", c);
    else
      buffer_add(out, p, 1);
  }
}

// Whether the index FILE (compressed, as apt may keep it, or not) could be
// read into TEXT.
bool read_index(const char *file, buffer *text)
{
  size_t length = strlen(file);
  const char *compressed[] = {".gz", ".xz", ".lz4", ".zst", ".bz2", ".lzma"};
  for (const char *c : compressed) {
    size_t n = strlen(c);
    if (length > n && strcmp(file + length - n, c) == 0) {
      char *argv[] = {const_cast<char *>("/usr/lib/apt/apt-helper"), const_cast<char *>("cat-file"),
                      const_cast<char *>(file), nullptr};
      int status;
      return run(argv, nullptr, true, size_t(1) << 31, text, &status) && status == 0;
    }
  }
  return read_file(file, size_t(1) << 31, text);
}

void add_size(indexes *ix, long long size)
{
  long long *grown = static_cast<long long *>(realloc(ix->sizes, (ix->size_count + 1) * sizeof *grown));
  if (!grown) {
    ix->sizes_known = false;
    return;
  }
  ix->sizes = grown;
  ix->sizes[ix->size_count++] = size;
}

struct hash_lines {
  indexes *ix;
  const char *stanza;
  size_t length;
  const char *repo;
  int field;
};

void lower(char *text)
{
  for (char *c = text; *c; c++)
    if (*c >= 'A' && *c <= 'Z')
      *c = char(*c - 'A' + 'a');
}

// Each hash that a stanza gives (every line of the field: apt reads the
// last, the gate takes them all) becomes an entry.
void add_served(const char *value, size_t size, void *context)
{
  hash_lines *h = static_cast<hash_lines *>(context);
  indexes *ix = h->ix;
  if (ix->count == ix->room) {
    size_t room = ix->room ? ix->room * 2 : 64;
    served_file *grown = static_cast<served_file *>(realloc(ix->served, room * sizeof *grown));
    if (!grown)
      return;
    ix->served = grown;
    ix->room = room;
  }
  served_file *s = &ix->served[ix->count++];
  *s = served_file{};
  s->package = copy_value(h->stanza, h->length, "Package");
  s->version = copy_value(h->stanza, h->length, "Version");
  s->arch = copy_value(h->stanza, h->length, "Architecture");
  s->repo = strdup(h->repo);
  s->hashes[h->field] = strndup(value, size);
  if (s->hashes[h->field])
    lower(s->hashes[h->field]);
}

void add_stanza_size(const char *value, size_t size, void *context)
{
  indexes *ix = static_cast<indexes *>(context);
  char digits[32];
  if (size == 0 || size >= sizeof digits) {
    ix->sizes_known = false;
    return;
  }
  memcpy(digits, value, size);
  digits[size] = '\0';
  char *end;
  long long n = strtoll(digits, &end, 10);
  if (*end || n < 0)
    ix->sizes_known = false;
  else
    add_size(ix, n);
}

void read_served(indexes *ix, const char *file, const char *repo)
{
  buffer text{};
  if (!read_index(file, &text)) {
    ix->sizes_known = false;
    buffer_free(&text);
    return;
  }
  size_t at = 0, length;
  const char *stanza;
  while (next_stanza(text.data, text.size, &at, &stanza, &length)) {
    bool hashed = false;
    for (int f = 0; f < 3; f++) {
      size_t before = ix->count;
      hash_lines h = {ix, stanza, length, repo, f};
      each_value(stanza, length, hash_fields[f], add_served, &h);
      hashed = hashed || ix->count > before;
    }
    if (!hashed)
      continue;
    size_t before = ix->size_count;
    each_value(stanza, length, "Size", add_stanza_size, ix);
    if (ix->size_count == before)
      ix->sizes_known = false;
  }
  buffer_free(&text);
}

// For each hash in the Packages indexes of the sources that brevio's
// keys signed: the stanza's Package, Version and Architecture, and the
// repository's URL; and the files of every other Packages index that apt
// holds.
void free_indexes(indexes *ix)
{
  for (size_t i = 0; i < ix->count; i++) {
    served_file *f = &ix->served[i];
    free(f->package);
    free(f->version);
    free(f->arch);
    free(f->repo);
    for (char *hash : f->hashes)
      free(hash);
  }
  free(ix->served);
  free(ix->sizes);
  buffer_free(&ix->others.bytes);
  buffer_free(&ix->watched.bytes);
  *ix = indexes{};
}

bool read_indexes(indexes *ix, refusal *r)
{
  if (ix->read)
    return true;
  ix->read = true;
  ix->sizes_known = true;
  struct stat st;
  if (stat(keyring_path, &st) != 0)
    return true;
  if (load_cache(ix)) {
    ix->read = true;
    return true;
  }
  free_indexes(ix);
  ix->read = true;
  ix->sizes_known = true;
  watch_configuration(ix);
  archive_keys keys;
  buffer keyring{};
  keys.count = -1;
  if (read_file(keyring_path, 16 << 20, &keyring)) {
    unsigned char *binary = static_cast<unsigned char *>(malloc(keyring.size + 1));
    size_t n = binary ? openpgp_binary(keyring.data, keyring.size, binary, keyring.size + 1) : 0;
    keys.count = n ? keyring_key_ids(binary, n, keys.ids, 64)
                   : keyring_key_ids(reinterpret_cast<const unsigned char *>(keyring.data), keyring.size, keys.ids, 64);
    free(binary);
  }
  buffer_free(&keyring);
  if (keys.count <= 0) {
    refuse(r, "the gate could not check: %s holds no key that it can read", keyring_path);
    return false;
  }
  char *argv[] = {const_cast<char *>("/usr/bin/apt-get"), const_cast<char *>("indextargets"),
                  const_cast<char *>("--format"),
                  const_cast<char *>("$(FILENAME)\t$(BASE_URI)\t$(REPO_URI)\t$(SOURCESENTRY)"),
                  const_cast<char *>("Created-By: Packages"), nullptr};
  buffer listed{};
  int status;
  if (!run(argv, nullptr, true, 64 << 20, &listed, &status) || status != 0) {
    buffer_free(&listed);
    refuse(r, "the gate could not check: apt-get indextargets could not say which indexes apt holds");
    return false;
  }
  char home[] = "/tmp/brevio-verify.XXXXXX";
  if (!mkdtemp(home)) {
    buffer_free(&listed);
    refuse(r, "the gate could not check: no room for gpgv's home (%s)", strerror(errno));
    return false;
  }
  // Each Release's verdict, by its prefix, once.
  words verdicts{};
  bool fine = true;
  for (char *line = listed.data; fine && line && *line;) {
    char *end = strchr(line, '\n');
    if (end)
      *end = '\0';
    char *tab1 = strchr(line, '\t'), *tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
    char *tab3 = tab2 ? strchr(tab2 + 1, '\t') : nullptr;
    if (tab1 && tab2 && tab3) {
      *tab1 = *tab2 = *tab3 = '\0';
      const char *filename = line, *entry = tab3 + 1;
      // "FILE:LINE" of the entry that made the index.
      size_t sources_length = strlen(sources_path);
      bool from_brevio_sources = strncmp(entry, sources_path, sources_length) == 0 && entry[sources_length] == ':';
      watch(ix, filename);
      {
        // (The folder too: apt update replaces the files it holds.)
        char folder[PATH_MAX];
        snprintf(folder, sizeof folder, "%s", filename);
        char *slash = strrchr(folder, '/');
        if (slash) {
          *slash = '\0';
          watch(ix, folder);
        }
      }
      if (stat(filename, &st) == 0) {
        const char *base = tab1 + 1;
        buffer prefix{}, name{};
        uri_to_filename(base, &name);
        const char *slash = strrchr(filename, '/');
        size_t folder = slash ? size_t(slash - filename + 1) : 0;
        buffer_add(&prefix, filename, folder);
        buffer_add_text(&prefix, name.data ? name.data : "");
        buffer q{};
        if (strncmp(filename + folder, name.data ? name.data : "", name.size) != 0) {
          refuse(r, "the gate could not check: cannot tell the Release file of apt's index %s", shown(&q, filename));
          fine = false;
        } else {
          // "Y" or "N" and the prefix, for each Release looked at.
          char verdict = 0;
          for (const char *v = first_word(verdicts); v; v = word_after(verdicts, v))
            if (strcmp(v + 1, prefix.data) == 0)
              verdict = v[0];
          if (!verdict) {
            const char *signed_files[] = {"InRelease", "Release", "Release.gpg"};
            for (const char *f : signed_files) {
              buffer path{};
              buffer_printf(&path, "%s%s", prefix.data, f);
              watch(ix, path.data);
              buffer_free(&path);
            }
            verdict = signed_by_brevio(prefix.data, keys, home);
            if (verdict == 'E') {
              refuse(r, "the gate could not check: it cannot run /usr/bin/gpgv, which brevio-verify's package depends "
                        "on, to tell brevio's indexes: install gpgv again");
              fine = false;
            }
            buffer seen{};
            buffer_add(&seen, &verdict, 1);
            buffer_add_text(&seen, prefix.data);
            add_word(&verdicts, seen.data);
            buffer_free(&seen);
          }
          if (verdict == 'Y' || from_brevio_sources)
            read_served(ix, filename, tab2 + 1); // the repository's URL
          else
            add_word(&ix->others, filename);
        }
        buffer_free(&q);
        buffer_free(&prefix);
        buffer_free(&name);
      }
    }
    line = end ? end + 1 : nullptr;
  }
  remove_tree(home);
  buffer_free(&verdicts.bytes);
  buffer_free(&listed);
  if (fine)
    save_cache(*ix);
  return fine;
}

struct file_hashes {
  char values[3][129];
};

bool hash_file(const char *path, file_hashes *out)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0)
      close(fd);
    return false;
  }
  const unsigned char *data = reinterpret_cast<const unsigned char *>("");
  void *mapped = nullptr;
  if (st.st_size > 0) {
    mapped = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      close(fd);
      return false;
    }
    data = static_cast<const unsigned char *>(mapped);
  }
  unsigned char digest[64];
  sha256(data, size_t(st.st_size), digest);
  hex(digest, 32, out->values[0]);
  sha512(data, size_t(st.st_size), digest);
  hex(digest, 64, out->values[1]);
  sha1(data, size_t(st.st_size), digest);
  hex(digest, 20, out->values[2]);
  if (mapped)
    munmap(mapped, size_t(st.st_size));
  close(fd);
  return true;
}

// Whether another origin's Packages index that apt holds lists a file of
// these bytes, by its SHA256: bytes that another origin offers are that
// origin's, though brevio's index lists them too.
bool offered_by_others(const indexes &ix, const file_hashes &hashes)
{
  for (const char *f = first_word(ix.others); f; f = word_after(ix.others, f)) {
    buffer text{};
    if (!read_index(f, &text)) {
      buffer_free(&text);
      continue;
    }
    bool found = false;
    size_t at = 0, length;
    const char *stanza;
    buffer v{};
    while (!found && next_stanza(text.data, text.size, &at, &stanza, &length))
      if (stanza_value(stanza, length, "SHA256", &v) && strcasecmp(v.data, hashes.values[0]) == 0)
        found = true;
    buffer_free(&v);
    buffer_free(&text);
    if (found)
      return true;
  }
  return false;
}

// The control fields of the archive PATH, as dpkg-deb reads them.
bool deb_fields(const char *path, buffer *control, refusal *r)
{
  char *argv[] = {const_cast<char *>("/usr/bin/dpkg-deb"), const_cast<char *>("--field"), const_cast<char *>(path),
                  nullptr};
  int status;
  buffer q{};
  if (!run(argv, nullptr, true, 1 << 20, control, &status) || status != 0) {
    refuse(r, "%s is not a .deb that dpkg-deb can read", shown(&q, path));
    buffer_free(&q);
    return false;
  }
  size_t at = 0, length;
  const char *stanza;
  if (!next_stanza(control->data, control->size, &at, &stanza, &length)) {
    refuse(r, "%s has no control fields", shown(&q, path));
    buffer_free(&q);
    return false;
  }
  return true;
}

struct relation_check {
  const installed_packages *installed;
  const words *asked;
  const char *field;
  const char *archive;
  refusal *r;
};

void check_relation(const char *name, const char *op, const char *version, void *context)
{
  relation_check *c = static_cast<relation_check *>(context);
  buffer installed{};
  if (release_package(name) && installed_version(*c->installed, name, nullptr, &installed) &&
      (!*op || version_satisfies(installed.data, op, version)) && !names_package(*c->asked, name)) {
    buffer q{};
    refuse(c->r, "refused %s: its %s would take %s away, which the command that ran dpkg did not name: %s",
           shown(&q, c->archive), c->field, name, how);
    buffer_free(&q);
  }
  buffer_free(&installed);
}

// The packages to check: NAME VERSION ARCH FILE for each, as the index
// announced it, and the repository of the first that an index listed.
struct gated {
  words check;
  char *repository;
  buffer names;  // the gated archives' names, for the refusal
  words archives; // the names of all the run's archives, which a refusal leaves out
};

bool check_run(const char *action, long dpkg, gated *out, refusal *r)
{
  words argv{};
  if (!process_words(dpkg, &argv)) {
    refuse(r, "the gate could not check: cannot read dpkg's command line");
    return false;
  }
  operands ops;
  dpkg_operands(argv, &ops);
  words front{};
  bool have_front = false;
  if (getenv("DPKG_FRONTEND_LOCKED") && *getenv("DPKG_FRONTEND_LOCKED"))
    have_front = process_words(parent_of(dpkg), &front);
  const words &asked = have_front ? front : argv;
  installed_packages installed{};

  if (strcmp(action, "remove") == 0 || strcmp(action, "purge") == 0) {
    words names{};
    bool mentions_ours = ops.pending;
    for (const char *w = first_word(ops.names); w; w = word_after(ops.names, w)) {
      char name[256];
      snprintf(name, sizeof name, "%.*s", int(strcspn(w, ":")), w);
      add_word(&names, name);
      mentions_ours = mentions_ours || release_package(name);
    }
    if (!mentions_ours)
      return true;
    if (!read_installed(&installed, r))
      return false;
    buffer version{}, want{};
    if (ops.pending)
      for (const char *n : release_names)
        if (installed_version(installed, n, nullptr, &version, &want) &&
            (strcmp(want.data, "deinstall") == 0 || strcmp(want.data, "purge") == 0))
          add_word(&names, n);
    for (const char *n = first_word(names); n; n = word_after(names, n))
      if (release_package(n) && installed_version(installed, n, nullptr, &version) && !names_package(asked, n)) {
        buffer q{};
        refuse(r, "refused to remove %s, which the command that ran dpkg did not name: %s", shown(&q, n), how);
        buffer_free(&q);
        return false;
      }
    return true;
  }
  if (strcmp(action, "install") != 0 && strcmp(action, "unpack") != 0)
    return true;

  char cwd_link[64], cwd[PATH_MAX];
  snprintf(cwd_link, sizeof cwd_link, "/proc/%ld/cwd", dpkg);
  ssize_t n = readlink(cwd_link, cwd, sizeof cwd - 1);
  if (n <= 0) {
    refuse(r, "the gate could not check: cannot read dpkg's working folder");
    return false;
  }
  cwd[n] = '\0';
  words archives{};
  if (!archives_named(ops, cwd, &archives, r))
    return false;
  for (const char *path = first_word(archives); path; path = word_after(archives, path))
    add_word(&out->archives, strrchr(path, '/') ? strrchr(path, '/') + 1 : path);
  indexes ix{};
  for (const char *path = first_word(archives); path; path = word_after(archives, path)) {
    buffer q{};
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      refuse(r, "no archive %s", shown(&q, path));
      buffer_free(&q);
      return false;
    }
    buffer control{};
    if (!deb_fields(path, &control, r))
      return false;
    char *name = copy_value(control.data, control.size, "Package");
    char *version = copy_value(control.data, control.size, "Version");
    char *arch = copy_value(control.data, control.size, "Architecture");
    const char *base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    bool fine = true;
    if (!release_package(name)) {
      const char *fields[] = {"Conflicts", "Breaks", "Replaces"};
      for (const char *f : fields) {
        buffer value{};
        if (stanza_value(control.data, control.size, f, &value)) {
          if (!read_installed(&installed, r)) {
            fine = false;
          } else {
            relation_check c = {&installed, &asked, f, base, r};
            each_relation(value.data, check_relation, &c);
            fine = fine && !r->text.size;
          }
        }
        buffer_free(&value);
      }
    }
    const served_file *listed = nullptr, *first_listed = nullptr;
    if (fine)
      fine = read_indexes(&ix, r);
    bool size_served = !ix.sizes_known;
    for (size_t i = 0; !size_served && i < ix.size_count; i++)
      size_served = ix.sizes[i] == st.st_size;
    file_hashes hashes;
    bool hashed = false;
    if (fine && ix.count > 0 && size_served) {
      if (!hash_file(path, &hashes)) {
        refuse(r, "the gate could not check: cannot read %s", shown(&q, path));
        fine = false;
      } else {
        hashed = true;
        for (size_t i = 0; i < ix.count; i++)
          for (int f = 0; f < 3; f++)
            if (ix.served[i].hashes[f] && strcmp(ix.served[i].hashes[f], hashes.values[f]) == 0) {
              if (!first_listed)
                first_listed = &ix.served[i];
              // What brevio's index says the file is, where it lists it:
              // the checker refuses a file that is not what the index
              // announced.
              if (!listed && (strcmp(ix.served[i].package, name) != 0 || strcmp(ix.served[i].version, version) != 0 ||
                              strcmp(ix.served[i].arch, arch) != 0))
                listed = &ix.served[i];
            }
      }
    }
    if (!listed)
      listed = first_listed;
    bool gate = fine && (release_package(name) || listed);
    // (Looked for only where brevio's index lists a file of another name:
    // the other indexes are read then alone.)
    if (gate && !release_package(name) && hashed && offered_by_others(ix, hashes))
      gate = false;
    if (gate) {
      buffer current{};
      if (!read_installed(&installed, r)) {
        fine = false;
      } else if (installed_version(installed, name, arch, &current) && compare_versions(version, current.data) < 0 &&
                 !downgrades_asked(have_front ? &front : nullptr)) {
        buffer q2{};
        refuse(r, "refused to downgrade %s to %s: run apt with --allow-downgrades if you asked for it", shown(&q, name),
               shown(&q2, version));
        buffer_free(&q2);
        fine = false;
      } else {
        const char *announced[] = {listed ? listed->package : name, listed ? listed->version : version,
                                   listed ? listed->arch : arch};
        for (const char *a : announced)
          add_word(&out->check, a);
        add_word(&out->check, path);
        if (listed && !out->repository)
          out->repository = strdup(listed->repo);
        buffer q3{};
        buffer_add_text(&out->names, shown(&q3, base));
        buffer_add_text(&out->names, " ");
        buffer_free(&q3);
      }
      buffer_free(&current);
    }
    free(name);
    free(version);
    free(arch);
    buffer_free(&control);
    buffer_free(&q);
    if (!fine)
      return false;
  }
  return true;
}

} // namespace

int dpkg_hook(const char *checker)
{
  struct stat st;
  // While /etc/brevio/rebuilders does not exist, the gate is off.
  if (lstat(config_path, &st) != 0 && errno == ENOENT)
    return 0;
  const char *action = getenv("DPKG_HOOK_ACTION");
  refusal r{};
  gated g{};
  bool unstated = false;
  long dpkg = dpkg_process(&r);
  bool passed = dpkg > 0 && check_run(action ? action : "", dpkg, &g, &r);
  if (passed && g.check.count > 0) {
    if (access(checker, X_OK) != 0) {
      refuse(&r, "the gate's checker %s is missing or cannot run: install brevio-verify again", checker);
      passed = false;
    } else {
      // checker --gate -- NAME VERSION ARCH FILE..., its words to standard
      // error with dpkg's own.
      size_t count = g.check.count + 4;
      char **argv = static_cast<char **>(calloc(count, sizeof *argv));
      if (argv) {
        size_t n = 0;
        argv[n++] = const_cast<char *>(checker);
        argv[n++] = const_cast<char *>("--gate");
        argv[n++] = const_cast<char *>("--");
        for (const char *w = first_word(g.check); w; w = word_after(g.check, w))
          argv[n++] = const_cast<char *>(w);
        if (g.repository && !getenv("BREVIO_VERIFY_REPOSITORY"))
          setenv("BREVIO_VERIFY_REPOSITORY", g.repository, 1);
      }
      int status = run_to_stderr(argv);
      free(argv);
      if (status != 0) {
        refuse(&r, "refused %sfor fewer counted rebuild statements than %s asks, or a check that could not be made "
                   "(the lines above say which)",
               g.names.data ? g.names.data : "", config_path);
        passed = false;
        unstated = status == 1;
      }
    }
  }
  if (passed)
    return 0;
  fprintf(stderr, "brevio-verify: %s\n", r.text.data ? r.text.data : "the gate could not check");
  if (unstated)
    fprintf(stderr, "brevio-verify: what you can do: wait until the rebuilders you pin have stated that release "
                    "(man brevio-verify); meanwhile hold brevio's packages (apt-mark hold brevio brevio-verify), so "
                    "that apt's other updates go in without them; or lower min in %s\n",
            config_path);
  // What the run held: the other packages of it are left out too.
  buffer left{}, q{};
  size_t listed = 0;
  for (const char *w = first_word(g.archives); w; w = word_after(g.archives, w), listed++)
    if (listed < 10) {
      buffer_add_text(&left, listed ? " " : " (of ");
      buffer_add_text(&left, shown(&q, w));
    }
  if (listed > 10)
    buffer_printf(&left, " and %zu more", listed - 10);
  if (listed)
    buffer_add_text(&left, ")");
  fprintf(stderr, "brevio-verify: nothing was installed by this dpkg run%s; the gate is on while %s exists\n",
          left.data ? left.data : "", config_path);
  buffer_free(&left);
  buffer_free(&q);
  return 1;
}

int apt_pins(const char *program)
{
  const char pins[] = "/etc/apt/preferences.d/brevio-verify.pref";
  struct stat st;
  // With the gate off, apt chooses as it would.
  if (lstat(config_path, &st) != 0 && errno == ENOENT) {
    unlink(pins);
    return 0;
  }
  refusal r{};
  indexes ix{};
  if (!read_indexes(&ix, &r)) {
    fprintf(stderr, "brevio-verify: apt's choices of brevio's packages were not checked: %s\n",
            r.text.data ? r.text.data : "");
    return 0;
  }
  installed_packages installed{};
  read_installed(&installed, &r);
  buffer file{}, current{}, q{};
  buffer_add_text(&file, "# brevio-verify --apt-pins, after apt's update: the versions of brevio's packages that the\n"
                         "# rebuilders pinned in /etc/brevio/rebuilders have not stated, which apt leaves out. dpkg's\n"
                         "# hook refuses them all the same; this leaves them out of apt's choices, so that the rest\n"
                         "# of an upgrade goes in.\n");
  words seen{};
  int held = 0;
  for (size_t i = 0; i < ix.count; i++) {
    const served_file &f = ix.served[i];
    if (!release_package(f.package) || !f.hashes[0] || strlen(f.hashes[0]) != 64)
      continue;
    buffer key{};
    buffer_printf(&key, "%s %s %s", f.package, f.version, f.arch);
    bool again = false;
    for (const char *w = first_word(seen); w; w = word_after(seen, w))
      again = again || strcmp(w, key.data) == 0;
    add_word(&seen, key.data);
    buffer_free(&key);
    // The installed version stays apt's to keep.
    if (again || (installed_version(installed, f.package, f.arch, &current) && strcmp(current.data, f.version) == 0))
      continue;
    bool plain = strspn(f.version, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.+~:-") ==
                 strlen(f.version) && *f.version;
    setenv("BREVIO_VERIFY_REPOSITORY", f.repo, 1);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>("--announced"), const_cast<char *>("--"),
                    f.package, f.version, f.arch, f.hashes[0], nullptr};
    char errors[] = "/tmp/brevio-verify-pins.XXXXXX";
    int fd = mkstemp(errors);
    if (fd >= 0)
      close(fd);
    buffer said{};
    int status;
    bool ran = run_logged(argv, nullptr, fd >= 0 ? errors : "/dev/null", 1 << 20, &said, &status);
    if (fd >= 0) {
      buffer more{};
      read_file(errors, 1 << 20, &more);
      if (more.size)
        buffer_add(&said, more.data, more.size);
      buffer_free(&more);
      unlink(errors);
    }
    if (ran && status == 0) {
      buffer_free(&said);
      continue;
    }
    // The checker's last line says why.
    const char *last = "";
    if (said.data) {
      size_t n = said.size;
      while (n && said.data[n - 1] == '\n')
        said.data[--n] = '\0';
      const char *nl = strrchr(said.data, '\n');
      last = nl ? nl + 1 : said.data;
      if (strncmp(last, "brevio-verify: ", 15) == 0)
        last += 15;
    }
    fprintf(stderr, "brevio-verify: apt leaves %s %s out of its choices until the rebuilders you pin have stated "
                    "it: %s\n",
            shown(&q, f.package), f.version, last);
    if (plain) {
      buffer_printf(&file, "\nExplanation: %s\nPackage: %s\nPin: version %s\nPin-Priority: -1\n", last, f.package,
                    f.version);
      held++;
    }
    buffer_free(&said);
  }
  unsetenv("BREVIO_VERIFY_REPOSITORY");
  if (held == 0) {
    unlink(pins);
  } else {
    char temporary[] = "/etc/apt/preferences.d/.brevio-verify.XXXXXX";
    int fd = mkstemp(temporary);
    bool written = fd >= 0 && fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < file.size;) {
      ssize_t n = write(fd, file.data + done, file.size - done);
      written = n > 0;
      done += written ? size_t(n) : 0;
    }
    if (fd >= 0)
      written = close(fd) == 0 && written;
    if (!written || rename(temporary, pins) != 0) {
      if (fd >= 0)
        unlink(temporary);
      fprintf(stderr, "brevio-verify: could not write %s: %s\n", pins, strerror(errno));
    }
  }
  buffer_free(&file);
  buffer_free(&current);
  buffer_free(&q);
  buffer_free(&seen.bytes);
  free_indexes(&ix);
  return 0;
}
