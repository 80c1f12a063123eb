// brevio-verify's gate inside rpm: a transaction plugin that rpm loads
// for every transaction, whoever runs it (rpm, dnf, zypper, PackageKit).
// Its tsm_pre hook decides before any scriptlet runs and before anything
// is laid down; what it refuses, brevio's packages, its psm_pre hook then
// fails one element at a time, so that rpm leaves them out (an upgrade's
// erasure of the older version goes with it) and goes on with the rest:
// another origin's updates in the same dnf run still go in. Where it
// cannot tell brevio's packages from others, it stops the transaction.
//
// The hook decides in rpm's own process, with no program run for a
// transaction that holds none of brevio's packages. For a package coming
// in, it reads the file that rpm will install it from, opened as rpm opens
// it (through the caller's own callback), and the header that rpm reads
// there: the signatures there tell brevio's packages from others, by the
// issuer they name; and for each of brevio's, brevio-verify checks that
// file, given the header's SHA-256, which rpm checks before it installs
// the header, and the payload digest it holds, which rpm checks against
// the payload.
//
// librpm is bound at run time, from the copy that the process has already
// loaded: Python loads it with local symbols, where a plugin that left
// librpm's symbols to the dynamic loader would find none. One build then
// serves every librpm from 4.14 on, whatever its soname.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "openpgp.h"
#include "release_names.h"

extern "C" {
struct rpmPlugin_s;
struct rpmts_s;
struct rpmte_s;
struct headerToken_s;
struct _FD_s;
typedef struct rpmPlugin_s *rpmPlugin;
typedef struct rpmts_s *rpmts;
typedef struct rpmte_s *rpmte;
typedef struct headerToken_s *Header;
typedef struct _FD_s *FD_t;
typedef int rpmRC;
typedef void (*plugin_hook)();

// rpm's own table of hooks, the same from rpm 4.14 on, of which this
// plugin sets all but psm_post up to scriptlet_pre; the rest stay empty
// whatever later rpm releases add.
struct plugin_hooks {
  rpmRC (*init)(rpmPlugin, rpmts);
  void (*cleanup)(rpmPlugin);
  rpmRC (*tsm_pre)(rpmPlugin, rpmts);
  rpmRC (*tsm_post)(rpmPlugin, rpmts, int);
  rpmRC (*psm_pre)(rpmPlugin, rpmte);
  plugin_hook psm_post;
  rpmRC (*scriptlet_pre)(rpmPlugin, const char *, int);
  plugin_hook later[25];
};

extern char **environ;
}

namespace {

const rpmRC rpm_ok = 0;
const rpmRC rpm_fail = 2;
const int element_added = 1;
const unsigned transaction_test = 1;
const int callback_open_file = 1 << 2;
const int callback_close_file = 1 << 3;
const rpmRC read_not_trusted = 3;
const rpmRC read_no_key = 4;

struct rpm_api {
  int (*elements)(rpmts);
  rpmte (*element)(rpmts, int);
  int (*type)(rpmte);
  const char *(*name)(rpmte);
  const char *(*epoch)(rpmte);
  const char *(*version)(rpmte);
  const char *(*release)(rpmte);
  const char *(*arch)(rpmte);
  const char *(*nevra)(rpmte);
  rpmte (*depends_on)(rpmte);
  void *(*notify)(rpmts, rpmte, int, unsigned long long, unsigned long long);
  rpmRC (*read_package)(rpmts, FD_t, const char *, Header *);
  int (*descriptor)(FD_t);
  Header (*header_free)(Header);
  char *(*format)(Header, const char *, const char **);
  const char *(*root)(rpmts);
  unsigned (*flags)(rpmts);
  int (*vercmp)(const char *, const char *);
};

// librpm as this process loaded it; false where none of the sonames that
// rpm 4.14 to 6 use is loaded, or a function is missing.
bool bind_rpm(rpm_api *api)
{
  const char *sonames[] = {"librpm.so.10", "librpm.so.9", "librpm.so.8"};
  void *lib = nullptr;
  for (const char *soname : sonames) {
    lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (lib)
      break;
  }
  if (!lib)
    return false;
  struct {
    const char *symbol;
    void **slot;
  } wanted[] = {
      {"rpmtsNElements", reinterpret_cast<void **>(&api->elements)},
      {"rpmtsElement", reinterpret_cast<void **>(&api->element)},
      {"rpmteType", reinterpret_cast<void **>(&api->type)},
      {"rpmteN", reinterpret_cast<void **>(&api->name)},
      {"rpmteE", reinterpret_cast<void **>(&api->epoch)},
      {"rpmteV", reinterpret_cast<void **>(&api->version)},
      {"rpmteR", reinterpret_cast<void **>(&api->release)},
      {"rpmteA", reinterpret_cast<void **>(&api->arch)},
      {"rpmteNEVRA", reinterpret_cast<void **>(&api->nevra)},
      {"rpmteDependsOn", reinterpret_cast<void **>(&api->depends_on)},
      {"rpmtsNotify", reinterpret_cast<void **>(&api->notify)},
      {"rpmReadPackageFile", reinterpret_cast<void **>(&api->read_package)},
      {"Fileno", reinterpret_cast<void **>(&api->descriptor)},
      {"headerFree", reinterpret_cast<void **>(&api->header_free)},
      {"headerFormat", reinterpret_cast<void **>(&api->format)},
      {"rpmtsRootDir", reinterpret_cast<void **>(&api->root)},
      {"rpmtsFlags", reinterpret_cast<void **>(&api->flags)},
      // (librpmio's, which the handle's scope holds.)
      {"rpmvercmp", reinterpret_cast<void **>(&api->vercmp)},
  };
  bool bound = true;
  for (auto &w : wanted) {
    *w.slot = dlsym(lib, w.symbol);
    bound = bound && *w.slot;
  }
  dlclose(lib);
  return bound;
}


// TEXT as a terminal may show it, in quotes: '?' for each byte that is
// not printable ASCII, which could move the cursor or start a line.
void put_quoted(FILE *out, const char *text)
{
  fputc('\'', out);
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++)
    fputc(*c < 0x20 || *c >= 0x7f ? '?' : *c, out);
  fputc('\'', out);
}

// The whole of a small file, NUL-terminated, up to MAX bytes; null where
// it cannot be read or is larger.
char *read_small_file(const char *path, size_t max, size_t *size)
{
  FILE *f = fopen(path, "rbe");
  if (!f)
    return nullptr;
  char *data = static_cast<char *>(malloc(max + 1));
  size_t n = data ? fread(data, 1, max + 1, f) : 0;
  bool whole = data && !ferror(f) && n <= max;
  fclose(f);
  if (!whole) {
    free(data);
    return nullptr;
  }
  data[n] = '\0';
  *size = n;
  return data;
}

struct brevio_keys {
  uint64_t ids[64];
  int count;
  // The ids of the repositories that brevio.repo holds, for dnf and for
  // zypper: what a client downloads from them is brevio's, however the
  // file was weakened (gpgcheck=0, a gpgkey of another key beside brevio's).
  char repositories[16][128];
  int repository_count;
};

// The section names ("[ID]") of the repository file PATH, into KEYS.
void read_repository_ids(const char *path, brevio_keys *keys)
{
  size_t size;
  char *text = read_small_file(path, 1 << 20, &size);
  if (!text)
    return;
  for (char *line = text; line && *line && keys->repository_count < 16;) {
    char *end = strchr(line, '\n');
    if (end)
      *end = '\0';
    while (*line == ' ' || *line == '\t')
      line++;
    const char *close = line[0] == '[' ? strchr(line, ']') : nullptr;
    size_t length = close ? size_t(close - line - 1) : 0;
    if (length > 0 && length < sizeof keys->repositories[0]) {
      memcpy(keys->repositories[keys->repository_count], line + 1, length);
      keys->repositories[keys->repository_count++][length] = '\0';
    }
    line = end ? end + 1 : nullptr;
  }
  free(text);
}

// Whether FILE lies where a client keeps what it downloaded from one of
// brevio's repositories: dnf 4's and 5's ID-HASH/packages/ (HASH 16 hex
// digits) and zypper's zypp/packages/ID/.
bool from_brevio_repository(const char *file, const brevio_keys &keys)
{
  for (int r = 0; r < keys.repository_count; r++) {
    const char *id = keys.repositories[r];
    size_t length = strlen(id);
    for (const char *p = strchr(file, '/'); p; p = strchr(p + 1, '/')) {
      const char *part = p + 1;
      if (strncmp(part, id, length) == 0 && part[length] == '-') {
        const char *hash = part + length + 1;
        size_t digits = strspn(hash, "0123456789abcdef");
        if (digits == 16 && strncmp(hash + 16, "/packages/", 10) == 0)
          return true;
      }
      if (strncmp(part, "zypp/packages/", 14) == 0 && strncmp(part + 14, id, length) == 0 && part[14 + length] == '/')
        return true;
    }
  }
  return false;
}

// The key IDs of brevio's archive keys and their subkeys, as brevio-release
// installed them; false where the file is there but holds no key.
bool read_brevio_keys(const char *root, brevio_keys *keys)
{
  keys->count = 0;
  keys->repository_count = 0;
  char path[4096];
  const char *repository_files[] = {"etc/yum.repos.d/brevio.repo", "etc/zypp/repos.d/brevio.repo"};
  for (const char *f : repository_files)
    if (snprintf(path, sizeof path, "%s/%s", root, f) < static_cast<int>(sizeof path))
      read_repository_ids(path, keys);
  if (snprintf(path, sizeof path, "%s/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio", root) >= static_cast<int>(sizeof path))
    return false;
  size_t size;
  char *text = read_small_file(path, 1 << 20, &size);
  if (!text)
    return errno == ENOENT;
  unsigned char *binary = static_cast<unsigned char *>(malloc(size + 1));
  size_t n = binary ? openpgp_binary(text, size, binary, size + 1) : 0;
  if (binary && n == 0) {
    memcpy(binary, text, size);
    n = size;
  }
  keys->count = binary ? keyring_key_ids(binary, n, keys->ids, 64) : -1;
  free(binary);
  free(text);
  return keys->count > 0;
}

// Whether a signature tag, as rpm's query format shows it (hex, or base64
// for each of rpm 4.20's OPENPGP signatures, between blanks), names one of
// KEYS as its issuer.
bool signed_by(const char *shown, const brevio_keys &keys)
{
  const char *p = shown;
  while (*p) {
    while (*p == ' ' || *p == '\n')
      p++;
    size_t length = strcspn(p, " \n");
    if (length == 0)
      break;
    unsigned char *packet = static_cast<unsigned char *>(malloc(length));
    size_t n = packet ? openpgp_binary(p, length, packet, length) : 0;
    uint64_t issuers[16];
    int unnamed;
    int found = n ? signature_issuers(packet, n, issuers, 16, &unnamed) : 0;
    free(packet);
    for (int i = 0; i < found; i++)
      for (int k = 0; k < keys.count; k++)
        if (issuers[i] == keys.ids[k])
          return true;
    p += length;
  }
  return false;
}

char *format_tag(const rpm_api &api, Header header, const char *format)
{
  // (A copy of rpm's own, which the caller frees; ERROR is not kept.)
  const char *error = nullptr;
  char *text = api.format(header, format, &error);
  // cppcheck-suppress returnDanglingLifetime
  return text;
}

// A package coming in, as rpm read its header from the file it installs
// it from, or one going, with the name of what replaces it.
struct element {
  rpmte te;
  bool added;
  char *name, *epoch, *version, *release, *arch;
  char *file, *header_sha256, *payload;
  bool brevio_signed; // or from brevio's repository
  char *replaced_by;
};

void free_element(const element *e)
{
  const char *const fields[] = {e->name, e->epoch, e->version, e->release, e->arch, e->file, e->header_sha256, e->payload,
                    e->replaced_by};
  for (const char *f : fields)
    free(const_cast<char *>(f));
}

char *copy(const char *text) { return strdup(text && *text ? text : "-"); }

// The header of the package file that rpm will install TE from, read as
// rpm reads it, and the file's path: rpm asks the caller to open the file,
// and checks the header's digests (and its signature, where asked) as it
// reads it. Null where the caller gives no file or rpm refuses the header.
Header read_header(const rpm_api &api, rpmts ts, rpmte te, char *path, size_t size)
{
  FD_t fd = static_cast<FD_t>(api.notify(ts, te, callback_open_file, 0, 0));
  if (!fd)
    return nullptr;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", api.descriptor(fd));
  ssize_t length = readlink(link, path, size - 1);
  path[length > 0 ? length : 0] = '\0';
  Header header = nullptr;
  rpmRC read = api.read_package(ts, fd, api.name(te), &header);
  api.notify(ts, te, callback_close_file, 0, 0);
  if (read != rpm_ok && read != read_not_trusted && read != read_no_key && header) {
    api.header_free(header);
    header = nullptr;
  }
  return header;
}

// TE as the gate reads it; false where rpm could not give it.
bool read_element(const rpm_api &api, rpmts ts, rpmte te, const brevio_keys &keys, element *e)
{
  memset(e, 0, sizeof *e);
  e->te = te;
  if (api.type(te) != element_added) {
    rpmte by = api.depends_on(te);
    e->name = copy(api.name(te));
    e->epoch = copy(api.epoch(te));
    e->version = copy(api.version(te));
    e->release = copy(api.release(te));
    e->arch = copy(api.arch(te));
    e->replaced_by = copy(by ? api.name(by) : nullptr);
    return e->name && e->epoch && e->version && e->release && e->arch && e->replaced_by;
  }
  e->added = true;
  char path[4096];
  Header header = read_header(api, ts, te, path, sizeof path);
  if (!header) {
    fprintf(stderr, "brevio-verify: rpm could not read the header of %s's package file\n", api.name(te));
    return false;
  }
  char **fields[] = {&e->name, &e->epoch, &e->version, &e->release, &e->arch, &e->header_sha256};
  const char *tags[] = {"%{NAME}", "%{EPOCHNUM}", "%{VERSION}", "%{RELEASE}", "%{ARCH}", "%{SHA256HEADER}"};
  bool known = true;
  for (size_t i = 0; i < sizeof tags / sizeof tags[0]; i++) {
    *fields[i] = format_tag(api, header, tags[i]);
    known = known && *fields[i];
  }
  // The payload's digest: rpm 6 names the same tags PAYLOADSHA256.
  e->payload = format_tag(api, header, "%{PAYLOADDIGESTALGO}:%{PAYLOADDIGEST}");
  if (!e->payload)
    e->payload = format_tag(api, header, "%{PAYLOADSHA256ALGO}:%{PAYLOADSHA256}");
  known = known && e->payload;
  e->file = copy(path[0] == '/' ? path : nullptr);
  // The signature tags of every rpm from 4.14 on, and the one that rpm
  // 4.20 added (OPENPGP), which older ones do not know.
  const char *signatures[] = {"%{RSAHEADER}", "%{DSAHEADER}", "%{SIGPGP}", "%{SIGGPG}", "[%{OPENPGP}\n]"};
  for (const char *format : signatures) {
    char *shown = format_tag(api, header, format);
    if (shown && strcmp(shown, "(none)") != 0 && signed_by(shown, keys))
      e->brevio_signed = true;
    free(shown);
  }
  api.header_free(header);
  if (e->file && from_brevio_repository(e->file, keys))
    e->brevio_signed = true;
  return known && e->file;
}

// The words of the command that ran rpm: a front end may run rpm as a
// command of its own (zypper runs "rpm -U --force" for each package and
// "rpm -e" for what it removes), whose words are the front end's, not the
// user's: the outermost of the package managers that run one another is
// the user's command. NUL-separated, as /proc holds them.
char *command_words(size_t *size)
{
  const char *managers[] = {"rpm", "zypper", "zypp-rpm", "dnf", "dnf5", "dnf-3", "yum", "microdnf", "tdnf",
                            "packagekitd"};
  long pid = getpid();
  for (;;) {
    char path[64], *stat, *comm;
    size_t n;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    stat = read_small_file(path, 4096, &n);
    // The parent is the second field after the command's closing bracket.
    const char *after = stat ? strrchr(stat, ')') : nullptr;
    long parent = 0;
    if (after)
      sscanf(after + 1, " %*c %ld", &parent);
    free(stat);
    if (parent <= 0)
      break;
    snprintf(path, sizeof path, "/proc/%ld/comm", parent);
    comm = read_small_file(path, 64, &n);
    bool manager = false;
    if (comm) {
      comm[strcspn(comm, "\n")] = '\0';
      for (const char *m : managers)
        manager = manager || strcmp(m, comm) == 0;
    }
    free(comm);
    if (!manager)
      break;
    pid = parent;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  char *words = read_small_file(path, 1 << 20, size);
  if (!words) {
    words = strdup("");
    *size = 0;
  }
  return words;
}

// Whether the command's words after the first name NAME: as a word of its
// own, or with its version or architecture after it.
bool named(const char *words, size_t size, const char *name)
{
  size_t length = strlen(name);
  const char *end = words + size;
  for (const char *w = words + strnlen(words, size) + 1; w < end; w += strnlen(w, size_t(end - w)) + 1) {
    if (strncmp(w, name, length) != 0)
      continue;
    char after = w[length];
    if (after == '\0' || after == '.' || (after == '-' && w[length + 1] >= '0' && w[length + 1] <= '9'))
      return true;
  }
  return false;
}

bool downgrade_asked(const char *words, size_t size)
{
  const char *end = words + size;
  for (const char *w = words + strnlen(words, size) + 1; w < end; w += strnlen(w, size_t(end - w)) + 1)
    if (strcmp(w, "--oldpackage") == 0 || strcmp(w, "downgrade") == 0 || strcmp(w, "--allow-downgrade") == 0)
      return true;
  return false;
}

// Whether A's epoch, version and release are older than B's, by rpm's own
// comparison of versions.
bool older(const rpm_api &api, const element &a, const element &b)
{
  unsigned long ea = strtoul(a.epoch, nullptr, 10), eb = strcmp(b.epoch, "-") == 0 ? 0 : strtoul(b.epoch, nullptr, 10);
  if (ea != eb)
    return ea < eb;
  int v = api.vercmp(a.version, b.version);
  if (v != 0)
    return v < 0;
  return api.vercmp(a.release, b.release) < 0;
}

// Runs brevio-verify --gate-rpm on the packages to check (NAME EVR ARCH
// FILE HEADER-SHA256 PAYLOAD-DIGEST each, one word each: no field can pass
// for another), what it says going to standard error with rpm's own
// messages: true where every package counted.
bool checker_passes(const char *root, const char *checker, char **words)
{
  // The caller's environment, but for what the checker must have.
  size_t count = 0;
  while (environ[count])
    count++;
  char **env = static_cast<char **>(calloc(count + 4, sizeof *env));
  if (!env)
    return false;
  size_t n = 0;
  for (size_t i = 0; i < count; i++)
    if (strncmp(environ[i], "PATH=", 5) != 0 && strncmp(environ[i], "LC_ALL=", 7) != 0 &&
        strncmp(environ[i], "BREVIO_VERIFY_ROOT=", 19) != 0)
      env[n++] = environ[i];
  char root_setting[4200];
  snprintf(root_setting, sizeof root_setting, "BREVIO_VERIFY_ROOT=%s", root);
  env[n++] = const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  env[n++] = const_cast<char *>("LC_ALL=C");
  env[n++] = root_setting;
  posix_spawn_file_actions_t actions;
  bool passed = false;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    pid_t child;
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0)
      error = posix_spawn_file_actions_adddup2(&actions, 2, 1);
    if (error == 0)
      error = posix_spawn(&child, checker, &actions, nullptr, words, env);
    if (error == 0) {
      int status;
      pid_t waited;
      do
        waited = waitpid(child, &status, 0);
      while (waited < 0 && errno == EINTR);
      passed = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
      fprintf(stderr, "brevio-verify: the gate could not run %s (%s)\n", checker, strerror(error));
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  free(env);
  return passed;
}

// Whether E is one of brevio's: a package coming in of the release's names
// or by brevio's keys, or one of the release's going.
bool brevio_element(const element &e)
{
  return e.added ? release_package(e.name) || e.brevio_signed : release_package(e.name);
}

// The gate's decision on the transaction's ELEMENTS, said on standard
// error: a package coming in is brevio's when its name is one of the
// release's or a signature of its header is by one of brevio's archive
// keys, and is then checked in the file that rpm reads it from; a package
// of another origin passes whatever its name. A package of the release's
// names may go only where the same name replaces it, or where the command
// that runs rpm names it; a downgrade only where that command asks for one.
bool gate_passes(const rpm_api &api, const char *root, const element *elements, int count)
{
  size_t words_size;
  char *words = command_words(&words_size);
  int refusals = 0;
  // checker, "--gate-rpm", "--", six words a package, and the null.
  char **check = static_cast<char **>(calloc(size_t(count) * 6 + 4, sizeof *check));
  int checked = 0;
  char checker[4200];
  snprintf(checker, sizeof checker, "%s/usr/bin/brevio-verify", root);
  char *versions = static_cast<char *>(calloc(size_t(count) + 1, 256));
  if (!check || !versions) {
    free(words);
    free(check);
    free(versions);
    return false;
  }
  int n = 0;
  check[n++] = checker;
  check[n++] = const_cast<char *>("--gate-rpm");
  check[n++] = const_cast<char *>("--");
  for (int i = 0; i < count; i++) {
    const element &e = elements[i];
    if (!e.added || !brevio_element(e))
      continue;
    bool refused = false;
    for (int j = 0; j < count && !refused; j++) {
      const element &gone = elements[j];
      if (!gone.added && strcmp(gone.name, e.name) == 0 && strcmp(gone.replaced_by, e.name) == 0 &&
          older(api, e, gone) && !downgrade_asked(words, words_size)) {
        fputs("brevio-verify: refused to downgrade ", stderr);
        put_quoted(stderr, e.name);
        fputs(" to ", stderr);
        char shown[512];
        snprintf(shown, sizeof shown, "%s-%s", e.version, e.release);
        put_quoted(stderr, shown);
        fputs(": ask for it (rpm -U --oldpackage, dnf downgrade, zypper install --oldpackage)\n", stderr);
        refused = true;
      }
    }
    if (refused) {
      refusals++;
      continue;
    }
    if (strcmp(e.file, "-") == 0) {
      fputs("brevio-verify: rpm gave no file for ", stderr);
      put_quoted(stderr, e.name);
      fputs(", and a package of brevio's is checked in its file\n", stderr);
      refusals++;
      continue;
    }
    char *evr = versions + size_t(checked) * 256;
    if (snprintf(evr, 256, "%s:%s-%s", e.epoch, e.version, e.release) >= 256) {
      fputs("brevio-verify: the version of ", stderr);
      put_quoted(stderr, e.name);
      fputs(" is longer than a version can be\n", stderr);
      refusals++;
      continue;
    }
    const char *fields[] = {e.name, evr, e.arch, e.file, e.header_sha256, e.payload};
    for (const char *f : fields)
      check[n++] = const_cast<char *>(f);
    checked++;
  }
  for (int i = 0; i < count; i++) {
    const element &gone = elements[i];
    if (gone.added || !brevio_element(gone) || strcmp(gone.replaced_by, gone.name) == 0 ||
        named(words, words_size, gone.name))
      continue;
    fputs("brevio-verify: refused to remove ", stderr);
    put_quoted(stderr, gone.name);
    if (strcmp(gone.replaced_by, "-") != 0) {
      fputs(" for ", stderr);
      put_quoted(stderr, gone.replaced_by);
    }
    fputs(", which the command that ran rpm did not name\n", stderr);
    refusals++;
  }
  if (refusals == 0 && checked > 0) {
    if (access(checker, X_OK) != 0) {
      fprintf(stderr, "brevio-verify: the gate's checker %s is missing or cannot run: install brevio-verify again\n",
              checker);
      refusals++;
    } else if (!checker_passes(root, checker, check)) {
      fprintf(stderr,
              "brevio-verify: refused for fewer counted rebuild statements than %s/etc/brevio/rebuilders asks, or a "
              "check that could not be made (the lines above say which)\n",
              root);
      fprintf(stderr,
              "brevio-verify: what you can do: wait until the rebuilders you pin have stated that release (man "
              "brevio-verify); meanwhile hold brevio's packages (dnf upgrade --exclude='brevio*', zypper addlock "
              "'brevio*'), so that the package manager stops trying them; or lower min in %s/etc/brevio/rebuilders\n",
              root);
      refusals++;
    }
  }
  free(words);
  free(check);
  free(versions);
  return refusals == 0;
}

// The elements that the gate leaves out of the transaction that rpm runs
// now, and their NEVRAs, by which rpm names their scriptlets: set by
// tsm_pre, failed one at a time by psm_pre and scriptlet_pre, cleared by
// tsm_post. (rpm runs one transaction of a process at a time, and calls
// every element's hooks between its tsm_pre and tsm_post.)
struct left_out {
  rpmte *elements;
  char **nevras;
  int count;
};

left_out *left_out_now()
{
  static left_out now;
  return &now;
}

void clear_left_out()
{
  left_out *now = left_out_now();
  for (int i = 0; now->nevras && i < now->count; i++)
    free(now->nevras[i]);
  free(now->nevras);
  free(now->elements);
  *now = left_out{};
}

rpmRC plugin_init(rpmPlugin, rpmts)
{
  rpm_api api;
  if (bind_rpm(&api))
    return rpm_ok;
  fprintf(stderr, "brevio-verify: rpm's plugin cannot reach librpm's functions in this process\n");
  return rpm_fail;
}

void plugin_cleanup(rpmPlugin) { clear_left_out(); }

rpmRC plugin_tsm_pre(rpmPlugin, rpmts ts)
{
  clear_left_out();
  rpm_api api;
  if (!bind_rpm(&api))
    return rpm_fail;
  // A test transaction lays nothing down; the real one that follows is
  // the one gated.
  if (api.flags(ts) & transaction_test)
    return rpm_ok;
  // The root that rpm installs into, without its last '/': "" for "/".
  char root[4096];
  const char *given = api.root(ts);
  if (snprintf(root, sizeof root, "%s", given ? given : "") >= static_cast<int>(sizeof root))
    return rpm_fail;
  for (size_t length = strlen(root); length > 0 && root[length - 1] == '/'; length--)
    root[length - 1] = '\0';
  // While ROOT/etc/brevio/rebuilders does not exist, the gate is off.
  char config[4200];
  struct stat held;
  snprintf(config, sizeof config, "%s/etc/brevio/rebuilders", root);
  if (lstat(config, &held) != 0 && errno == ENOENT)
    return rpm_ok;
  brevio_keys keys;
  if (!read_brevio_keys(root, &keys)) {
    fprintf(stderr, "brevio-verify: %s/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio holds no key that the gate can read, "
                    "so it cannot tell brevio's packages: install brevio-release again\n", root);
    fprintf(stderr, "brevio-verify: nothing was installed; the gate is on while %s exists\n", config);
    return rpm_fail;
  }
  int count = api.elements(ts);
  element *elements = static_cast<element *>(calloc(size_t(count > 0 ? count : 1), sizeof *elements));
  rpmte *refused = static_cast<rpmte *>(calloc(size_t(count > 0 ? count : 1), sizeof *refused));
  char **nevras = static_cast<char **>(calloc(size_t(count > 0 ? count : 1), sizeof *nevras));
  bool read = elements && refused && nevras;
  for (int i = 0; read && i < count; i++)
    read = read_element(api, ts, api.element(ts, i), keys, &elements[i]);
  rpmRC verdict = rpm_ok;
  if (!read) {
    // Where the gate cannot tell brevio's packages, none goes in.
    fprintf(stderr, "brevio-verify: the gate could not read the transaction\n");
    fprintf(stderr, "brevio-verify: nothing was installed; the gate is on while %s exists\n", config);
    verdict = rpm_fail;
  } else if (!gate_passes(api, root, elements, count)) {
    // brevio's packages are left out, all of them, and the rest goes on.
    int others = 0, n = 0;
    fputs("brevio-verify: left out of this transaction:", stderr);
    for (int i = 0; i < count; i++) {
      if (!brevio_element(elements[i])) {
        others++;
        continue;
      }
      nevras[n] = copy(api.nevra(elements[i].te));
      refused[n] = elements[i].te;
      fputs(n ? ", " : " ", stderr);
      put_quoted(stderr, nevras[n++]);
      fputs(elements[i].added ? " (to install)" : " (to remove)", stderr);
    }
    fprintf(stderr, "; rpm goes on with the other %d of its %d packages; the gate is on while %s exists\n", others,
            count, config);
    *left_out_now() = left_out{refused, nevras, n};
    refused = nullptr;
    nevras = nullptr;
  }
  for (int i = 0; elements && i < count; i++)
    free_element(&elements[i]);
  free(elements);
  free(refused);
  free(nevras);
  return verdict;
}

rpmRC plugin_tsm_post(rpmPlugin, rpmts, int)
{
  clear_left_out();
  return rpm_ok;
}

// rpm calls this before each step of an element (its %pretrans, its
// install or erasure, its %posttrans): for an element left out, none runs.
// (rpm's own signature of the hook.)
// cppcheck-suppress constParameter
rpmRC plugin_psm_pre(rpmPlugin, rpmte te)
{
  const left_out &now = *left_out_now();
  for (int i = 0; i < now.count; i++)
    if (now.elements[i] == te)
      return rpm_fail;
  return rpm_ok;
}

// rpm names each scriptlet "%TAG(NEVRA)", and runs an element's %pretrans
// (rpm 6 with no psm_pre) and its triggers apart from its other steps:
// none of an element left out runs.
rpmRC plugin_scriptlet_pre(rpmPlugin, const char *name, int)
{
  const left_out &now = *left_out_now();
  const char *open = name ? strchr(name, '(') : nullptr;
  if (!open)
    return rpm_ok;
  size_t length = strlen(open + 1);
  for (int i = 0; i < now.count; i++) {
    size_t n = strlen(now.nevras[i]);
    if (length == n + 1 && strncmp(open + 1, now.nevras[i], n) == 0 && open[1 + n] == ')') {
      fprintf(stderr, "brevio-verify: not run: %s, of a package left out\n", name);
      return rpm_fail;
    }
  }
  return rpm_ok;
}

} // namespace

// rpm finds the hooks of the plugin named brevio_verify by this symbol.
extern "C" {
__attribute__((visibility("default"))) extern plugin_hooks brevio_verify_hooks;
}
plugin_hooks brevio_verify_hooks = {plugin_init,    plugin_cleanup, plugin_tsm_pre, plugin_tsm_post, plugin_psm_pre,
                                     nullptr,        plugin_scriptlet_pre, {}};
