// brevio-verify's gate inside rpm: a transaction plugin that rpm loads
// for every transaction, whoever runs it (rpm, dnf, zypper, PackageKit),
// and whose tsm_pre hook may stop the transaction before any scriptlet
// runs and before anything is laid down.
//
// The hook writes one line for each element of the transaction and hands
// them to rpm-gate, which decides; a refusal there is a refusal here. For
// a package coming in, the line carries the file that rpm will install it
// from, opened as rpm opens it (through the caller's own callback), and
// the header that rpm reads there: its SHA-256, which rpm checks before it
// installs the header, the payload digest it holds, which rpm checks
// against the payload, and its signatures, by which rpm-gate tells
// brevio's packages from others.
//
// librpm is bound at run time, from the copy that the process has already
// loaded: Python loads it with local symbols, where a plugin that left
// librpm's symbols to the dynamic loader would find none. One build then
// serves every librpm from 4.14 on, whatever its soname.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// rpm's own table of hooks, of which this plugin sets the first three;
// the rest stay empty whatever later rpm releases add.
struct plugin_hooks {
  rpmRC (*init)(rpmPlugin, rpmts);
  void (*cleanup)(rpmPlugin);
  rpmRC (*tsm_pre)(rpmPlugin, rpmts);
  plugin_hook later[29];
};

extern char **environ;
}

namespace {

const rpmRC rpm_ok = 0;
const rpmRC rpm_fail = 2;
const int element_added = 1;
const int element_removed = 2;
const unsigned transaction_test = 1;
const int callback_open_file = 1 << 2;
const int callback_close_file = 1 << 3;
const rpmRC read_not_trusted = 3;
const rpmRC read_no_key = 4;
const char gate_program[] = "/usr/libexec/brevio-verify/rpm-gate";

struct rpm_api {
  int (*elements)(rpmts);
  rpmte (*element)(rpmts, int);
  int (*type)(rpmte);
  const char *(*name)(rpmte);
  const char *(*epoch)(rpmte);
  const char *(*version)(rpmte);
  const char *(*release)(rpmte);
  const char *(*arch)(rpmte);
  rpmte (*depends_on)(rpmte);
  void *(*notify)(rpmts, rpmte, int, unsigned long long, unsigned long long);
  rpmRC (*read_package)(rpmts, FD_t, const char *, Header *);
  int (*descriptor)(FD_t);
  Header (*header_free)(Header);
  char *(*format)(Header, const char *, const char **);
  const char *(*root)(rpmts);
  unsigned (*flags)(rpmts);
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
      {"rpmteDependsOn", reinterpret_cast<void **>(&api->depends_on)},
      {"rpmtsNotify", reinterpret_cast<void **>(&api->notify)},
      {"rpmReadPackageFile", reinterpret_cast<void **>(&api->read_package)},
      {"Fileno", reinterpret_cast<void **>(&api->descriptor)},
      {"headerFree", reinterpret_cast<void **>(&api->header_free)},
      {"headerFormat", reinterpret_cast<void **>(&api->format)},
      {"rpmtsRootDir", reinterpret_cast<void **>(&api->root)},
      {"rpmtsFlags", reinterpret_cast<void **>(&api->flags)},
  };
  bool bound = true;
  for (auto &w : wanted) {
    *w.slot = dlsym(lib, w.symbol);
    bound = bound && *w.slot;
  }
  dlclose(lib);
  return bound;
}

// A field as one word of a line: a header may hold any bytes, so that
// tabs, line ends and other controls become '?' and cannot start a field
// or a line of their own.
void put_field(FILE *out, const char *text)
{
  if (!text || !*text) {
    fputc('-', out);
    return;
  }
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++)
    fputc(*c < 0x20 || *c == 0x7f ? '?' : *c, out);
}

// One tag of HEADER as rpm's query format shows it; false where this
// rpm does not know the tag.
bool put_tag(FILE *out, const rpm_api &api, Header header, const char *format)
{
  const char *error = nullptr;
  char *text = api.format(header, format, &error);
  if (!text)
    return false;
  put_field(out, text);
  free(text);
  return true;
}

// The signature tags of every rpm from 4.14 on, and the one that rpm 4.20
// added (OPENPGP), which older ones do not know.
void put_signatures(FILE *out, const rpm_api &api, Header header)
{
  const char *formats[] = {"%{RSAHEADER}", "%{DSAHEADER}", "%{SIGPGP}", "%{SIGGPG}", "[%{OPENPGP} ]"};
  for (const char *format : formats) {
    fputc('\t', out);
    if (!put_tag(out, api, header, format))
      fputc('-', out);
  }
}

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

// "in NAME EPOCH VERSION RELEASE ARCH FILE HEADER-SHA256 PAYLOAD-DIGEST SIGNATURES..."
// for a package coming in; "out NAME EPOCH VERSION RELEASE ARCH BY" for
// one going, BY naming what replaces it ("-" for nothing).
bool write_element(FILE *out, const rpm_api &api, rpmts ts, rpmte te)
{
  int type = api.type(te);
  if (type == element_added) {
    char path[4096];
    Header header = read_header(api, ts, te, path, sizeof path);
    if (!header) {
      fprintf(stderr, "brevio-verify: rpm could not read the header of %s's package file\n", api.name(te));
      return false;
    }
    const char *tags[] = {"%{NAME}", "%{EPOCHNUM}", "%{VERSION}", "%{RELEASE}", "%{ARCH}"};
    fputs("in", out);
    bool known = true;
    for (const char *tag : tags) {
      fputc('\t', out);
      known = known && put_tag(out, api, header, tag);
    }
    fputc('\t', out);
    put_field(out, path[0] == '/' ? path : nullptr);
    fputc('\t', out);
    known = known && put_tag(out, api, header, "%{SHA256HEADER}");
    // The payload's digest: rpm 6 names the same tags PAYLOADSHA256.
    fputc('\t', out);
    known = known && (put_tag(out, api, header, "%{PAYLOADDIGESTALGO}:%{PAYLOADDIGEST}") ||
                      put_tag(out, api, header, "%{PAYLOADSHA256ALGO}:%{PAYLOADSHA256}"));
    put_signatures(out, api, header);
    api.header_free(header);
    fputc('\n', out);
    return known;
  }
  if (type == element_removed) {
    const char *fields[] = {api.name(te), api.epoch(te), api.version(te), api.release(te), api.arch(te)};
    fputs("out", out);
    for (const char *field : fields) {
      fputc('\t', out);
      put_field(out, field);
    }
    fputc('\t', out);
    rpmte by = api.depends_on(te);
    put_field(out, by ? api.name(by) : nullptr);
    fputc('\n', out);
  }
  return true;
}

// Runs rpm-gate with LINES as its standard input: true where it passed
// the transaction.
bool gate_passes(FILE *lines, const char *root)
{
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  bool passed = false;
  pid_t child;
  char *argv[] = {const_cast<char *>(gate_program), const_cast<char *>(root), nullptr};
  // posix_spawn gives its error as its value, not in errno.
  int error = posix_spawn_file_actions_adddup2(&actions, fileno(lines), 0);
  if (error == 0)
    error = posix_spawn(&child, gate_program, &actions, nullptr, argv, environ);
  if (error == 0) {
    int status;
    pid_t waited;
    do
      waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    passed = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    fprintf(stderr, "brevio-verify: the gate could not run %s (%s): nothing was installed; install brevio-verify again\n",
                 gate_program, strerror(error));
  }
  posix_spawn_file_actions_destroy(&actions);
  return passed;
}

rpmRC plugin_init(rpmPlugin, rpmts)
{
  rpm_api api;
  if (bind_rpm(&api))
    return rpm_ok;
  fprintf(stderr, "brevio-verify: rpm's plugin cannot reach librpm's functions in this process\n");
  return rpm_fail;
}

void plugin_cleanup(rpmPlugin) {}

rpmRC plugin_tsm_pre(rpmPlugin, rpmts ts)
{
  rpm_api api;
  if (!bind_rpm(&api))
    return rpm_fail;
  // A test transaction lays nothing down; the real one that follows is
  // the one gated.
  if (api.flags(ts) & transaction_test)
    return rpm_ok;
  const char *root = api.root(ts);
  if (!root || !*root)
    root = "/";
  // While ROOT/etc/brevio/rebuilders does not exist, the gate is off.
  char config[4096];
  struct stat held;
  if (snprintf(config, sizeof config, "%s/etc/brevio/rebuilders", root) >= static_cast<int>(sizeof config))
    return rpm_fail;
  if (lstat(config, &held) != 0 && errno == ENOENT)
    return rpm_ok;
  FILE *lines = tmpfile();
  if (!lines) {
    fprintf(stderr, "brevio-verify: the gate has no room for the transaction (%s): nothing was installed\n",
                 strerror(errno));
    return rpm_fail;
  }
  bool written = true;
  int count = api.elements(ts);
  for (int i = 0; i < count; i++)
    written = write_element(lines, api, ts, api.element(ts, i)) && written;
  written = fflush(lines) == 0 && !ferror(lines) && written;
  rewind(lines);
  bool passed = written && gate_passes(lines, root);
  fclose(lines);
  if (!written)
    fprintf(stderr, "brevio-verify: the gate could not read the transaction: nothing was installed\n");
  return passed ? rpm_ok : rpm_fail;
}

} // namespace

// rpm finds the hooks of the plugin named brevio_verify by this symbol.
extern "C" {
__attribute__((visibility("default"))) extern plugin_hooks brevio_verify_hooks;
}
plugin_hooks brevio_verify_hooks = {plugin_init, plugin_cleanup, plugin_tsm_pre, {}};
