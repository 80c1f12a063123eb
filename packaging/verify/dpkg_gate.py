# brevio-verify's gate in dpkg, run by dpkg-gate as dpkg's pre-invoke hook
# (dpkg.cfg(5)) with DPKG_HOOK_ACTION set. A refusal (exit 1) stops dpkg
# before it unpacks, installs or removes anything (it exits 2); apt, apt-get,
# aptitude, unattended-upgrades, PackageKit and dpkg -i all run dpkg, so all
# of them meet it. dpkg tells its hooks no more than the action: the
# archives and packages are read from the command line of the dpkg that
# runs the hook.
#
# Before an unpack or an install, every archive that is brevio's must have
# as many counted rebuild statements as /etc/brevio/rebuilders asks
# (brevio-verify --gate). An archive is brevio's when its name is one of
# the release's, or when one of its hashes is in a Packages index whose
# InRelease is signed by a key of brevio's archive keyring: the indexes
# that apt verified with those keys, found by apt (apt-get indextargets)
# and read with apt's own parser, however the source or the index is
# spelled. A package of another origin passes, whatever its name.
#
# An installed package of the release's names, brevio-verify above all, is
# not removed, replaced, broken or conflicted unless the command that the
# user ran names it: a front end's (apt and the others that hold dpkg's
# front-end lock, DPKG_FRONTEND_LOCKED), or else dpkg's own. apt runs dpkg
# once for each step of its plan, and the removal that an index's
# Conflicts or Breaks asks for comes before the archive that asks: it is
# refused on its own. A downgrade of a package of brevio's passes when asked
# for: apt's --allow-downgrades (or APT::Get::allow-downgrades), or a file
# named to dpkg itself.

import hashlib
import os
import subprocess
import sys
import tempfile

import apt_pkg

CONFIG = '/etc/brevio/rebuilders'
CHECKER = '/usr/bin/brevio-verify'
KEYRING = '/usr/share/keyrings/brevio-archive-keyring.gpg'
RELEASE_NAMES = {'brevio', 'brevio-verify', 'brevio-archive-keyring', 'brevio-release'}
# dpkg's options that take a value, which may be the next word.
VALUE_OPTIONS = {'admindir', 'root', 'instdir', 'path-exclude', 'path-include', 'pre-invoke', 'post-invoke',
                 'status-fd', 'status-logger', 'log', 'debug', 'ignore-depends', 'abort-after', 'verify-format'}
# The hash fields of a Packages stanza, as apt names them, and hashlib's names.
HASH_FIELDS = (('SHA256', 'sha256'), ('SHA512', 'sha512'), ('SHA1', 'sha1'), ('MD5sum', 'md5'))


class Refused(Exception):
    pass


def shown(text):
    """TEXT in quotes, escaped where it holds what a terminal could act on."""
    if text.isascii() and text.isprintable():
        return "'%s'" % text
    return "$'%s'" % text.encode('unicode_escape').decode('ascii').replace("'", "\\'")


def process_argv(pid):
    with open('/proc/%d/cmdline' % pid, 'rb') as f:
        return [os.fsdecode(word) for word in f.read().split(b'\0')[:-1]]


def parent_of(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('PPid:'):
                return int(line.split()[1])
    return 0


def dpkg_process():
    """The dpkg that runs this hook (through sh -c): the nearest ancestor
    whose program is dpkg, the first process of its PID namespace too (a
    container's "dpkg -i FILE")."""
    pid = os.getppid()
    while pid >= 1:
        try:
            if os.path.basename(os.readlink('/proc/%d/exe' % pid)) == 'dpkg':
                return pid
        except OSError:
            pass
        pid = parent_of(pid)
    raise Refused('found no dpkg among the processes that ran the gate')


def dpkg_operands(argv):
    """What dpkg's command line names after its options, and whether
    --recursive (-R) makes those folders to search for archives."""
    operands, recursive, pending, i = [], False, False, 1
    while i < len(argv):
        word = argv[i]
        i += 1
        if word == '--':
            operands += argv[i:]
            break
        if word.startswith('--'):
            name = word[2:].split('=', 1)[0]
            if name in VALUE_OPTIONS and '=' not in word:
                i += 1
            recursive = recursive or name == 'recursive'
            pending = pending or name == 'pending'
        elif word.startswith('-') and len(word) > 1:
            for j, letter in enumerate(word[1:]):
                if letter == 'D':
                    if j == len(word) - 2:
                        i += 1
                    break
                recursive = recursive or letter == 'R'
                pending = pending or letter == 'a'
        else:
            operands.append(word)
    return operands, recursive, pending


def root_only_folder(path):
    """Whether only root can change what the folder PATH holds: root's, and
    no other user may write it or a folder above it (but where the sticky
    bit keeps root's entries root's)."""
    st = os.stat(path)
    if st.st_uid != 0 or st.st_mode & 0o022:
        return False
    part = os.path.dirname(path)
    while True:
        st = os.stat(part)
        if st.st_uid != 0 or (st.st_mode & 0o022 and not st.st_mode & 0o1000):
            return False
        if part == '/':
            return True
        part = os.path.dirname(part)


def archives_named(operands, recursive, cwd):
    """The archives that dpkg is about to read: as named, from dpkg's own
    working folder, or the .deb files below each folder with -R."""
    archives = []
    for operand in operands:
        path = os.path.join(cwd, operand)
        if not recursive:
            archives.append(path)
            continue
        # (dpkg finds them with find -follow -name '*.deb' -type f.)
        folder = os.path.realpath(path)
        if not root_only_folder(folder):
            raise Refused('the folder %s that dpkg installs from may be changed by users other than root: '
                          'copy its archives into a folder of root\'s first' % shown(path))
        for top, _, files in os.walk(folder, followlinks=True):
            for name in sorted(files):
                if name.endswith('.deb') and os.path.isfile(os.path.join(top, name)):
                    if not root_only_folder(top):
                        raise Refused('%s may be changed by users other than root' % shown(top))
                    # (The link's own folder is root's alone: what it leads to is what dpkg reads.)
                    archives.append(os.path.realpath(os.path.join(top, name)))
    return archives


def deb_fields(path):
    """The control fields of the archive PATH, as dpkg-deb reads them: a
    stanza whose field names, as dpkg and apt read them, are of any case
    ("package: brevio" is dpkg's brevio), which a dict would not be."""
    try:
        control = subprocess.run(['dpkg-deb', '--field', path], check=True, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout
    except (OSError, subprocess.CalledProcessError):
        raise Refused('%s is not a .deb that dpkg-deb can read' % shown(path)) from None
    try:
        section = apt_pkg.TagSection(control)
    except ValueError:
        section = None
    if section is None or not section.keys():
        raise Refused('%s has no control fields' % shown(path))
    return section


def file_hashes(path):
    sums = {name: hashlib.new(name) for _, name in HASH_FIELDS}
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            for s in sums.values():
                s.update(block)
    return {name: s.hexdigest() for name, s in sums.items()}


def signed_by_brevio(release, gnupg):
    """Whether apt's copy of a Release is signed by a key of brevio's
    archive keyring: InRelease, or Release with Release.gpg. As apt's gpgv
    method reads it: by the status lines, where a good signature of a key
    of that keyring (gpgv is given no other) says VALIDSIG. gpgv's exit
    status is 2 when another signature beside it is by a key it lacks, a
    file that apt takes all the same."""
    for signed in ([release + 'InRelease'], [release + 'Release.gpg', release + 'Release']):
        if all(os.path.isfile(f) for f in signed):
            status = subprocess.run(['gpgv', '--homedir', gnupg, '--status-fd', '1', '--keyring', KEYRING] + signed,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            return any(line.startswith(b'[GNUPG:] VALIDSIG ') for line in status.splitlines())
    return False


def brevio_indexes():
    """For each hash in the Packages indexes of the sources that brevio's
    keys signed: the stanza's Package, Version and Architecture, and the
    repository's URL; and the files of every other Packages index that apt
    holds."""
    if not os.path.isfile(KEYRING):
        return {}, []
    listed = subprocess.run(['apt-get', 'indextargets', '--format', '$(FILENAME)\t$(BASE_URI)\t$(REPO_URI)',
                             'Created-By: Packages'], check=True, stdout=subprocess.PIPE,
                            universal_newlines=True).stdout
    served, verdicts, others = {}, {}, []
    with tempfile.TemporaryDirectory() as gnupg:
        for line in listed.splitlines():
            filename, base, repo = line.split('\t')
            if not os.path.isfile(filename):
                continue
            release = os.path.join(os.path.dirname(filename), apt_pkg.uri_to_filename(base))
            if release not in verdicts:
                verdicts[release] = signed_by_brevio(release, gnupg)
            if not verdicts[release]:
                others.append(filename)
                continue
            with apt_pkg.TagFile(filename) as index:
                for stanza in index:
                    announced = (stanza.get('Package', ''), stanza.get('Version', ''),
                                 stanza.get('Architecture', ''), repo)
                    for field, _ in HASH_FIELDS:
                        value = stanza.get(field)
                        if value:
                            served.setdefault(value.lower(), announced)
    return served, others


def offered_by_others(hashes, others):
    """Whether the Packages index of another origin that apt holds (OTHERS)
    lists a file of these bytes, by its SHA256: bytes that another origin
    offers are that origin's, though brevio's index list them too."""
    sha256 = hashes['sha256']
    for filename in others:
        with apt_pkg.TagFile(filename) as index:
            for stanza in index:
                if stanza.get('SHA256', '').lower() == sha256:
                    return True
    return False


def installed_version(name, arch):
    query = name if arch == 'all' else '%s:%s' % (name, arch)
    result = subprocess.run(['dpkg-query', '-W', '-f', '${db:Status-Abbrev}\t${Version}\n', query],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True)
    first = result.stdout.split('\n', 1)[0]
    if result.returncode != 0 or '\t' not in first:
        return None
    status, version = first.split('\t', 1)
    return version if status[1:2] not in ('n', 'c', '') else None


def names_package(argv, name):
    """Whether a command line names the package NAME: with apt's remove and
    purge suffixes, and an architecture, as apt reads them."""
    for word in argv[1:]:
        if word[-1:] in ('-', '_'):
            word = word[:-1]
        if word.split(':', 1)[0] == name:
            return True
    return False


def downgrades_asked(front_end):
    """Whether the front end was asked to downgrade: apt's own option, on
    its command line or in its configuration."""
    if front_end is None:
        # A file named to dpkg itself, which downgrades unless told not to.
        return True
    if apt_pkg.config.find_b('APT::Get::allow-downgrades', False):
        return True
    words = front_end[1:]
    for i, word in enumerate(words):
        if word == '--allow-downgrades':
            return True
        setting = None
        if word in ('-o', '--option') and i + 1 < len(words):
            setting = words[i + 1]
        elif word.startswith('--option='):
            setting = word[len('--option='):]
        elif word.startswith('-o'):
            setting = word[2:].lstrip('=')
        if setting and '=' in setting:
            key, value = setting.split('=', 1)
            if key.lower() == 'apt::get::allow-downgrades' and value.lower() in ('1', 'yes', 'true', 'with', 'on', 'enable'):
                return True
    return False


def protected_relations(fields, installed):
    """The fields of an archive that would remove, replace or break an
    installed package of the release's names (INSTALLED: name to version),
    as "FIELD NAME"."""
    found = []
    for field in ('Conflicts', 'Breaks', 'Replaces'):
        value = fields.get(field)
        if not value:
            continue
        for group in apt_pkg.parse_depends(value, False):
            for name, version, op in group:
                name = name.split(':', 1)[0]
                if name in installed and (not op or apt_pkg.check_dep(installed[name], op, version)):
                    found.append((field, name))
    return found


def check(action, dpkg):
    argv = process_argv(dpkg)
    operands, recursive, pending = dpkg_operands(argv)
    front_end = None
    if os.environ.get('DPKG_FRONTEND_LOCKED'):
        front_end = process_argv(parent_of(dpkg))
    asked = front_end if front_end is not None else argv
    installed = {}
    for name in sorted(RELEASE_NAMES):
        version = installed_version(name, 'all')
        if version is not None:
            installed[name] = version
    how = 'name it on the command line (apt-get remove NAME, or dpkg -r NAME first) if you mean it'

    if action in ('remove', 'purge'):
        names = [operand.split(':', 1)[0] for operand in operands]
        if pending:
            for name in installed:
                wanted = subprocess.run(['dpkg-query', '-W', '-f', '${db:Status-Want}', name], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, universal_newlines=True).stdout
                if wanted in ('deinstall', 'purge'):
                    names.append(name)
        for name in names:
            if name in installed and not names_package(asked, name):
                raise Refused('refused to remove %s, which the command that ran dpkg did not name: %s'
                              % (shown(name), how))
        return []
    if action not in ('install', 'unpack'):
        return []

    served = None
    gated = []
    for path in archives_named(operands, recursive, os.readlink('/proc/%d/cwd' % dpkg)):
        if not os.path.isfile(path):
            raise Refused('no archive %s' % shown(path))
        fields = deb_fields(path)
        name, version, arch = fields.get('Package', ''), fields.get('Version', ''), fields.get('Architecture', '')
        if name not in RELEASE_NAMES:
            for field, other in protected_relations(fields, installed):
                if not names_package(asked, other):
                    raise Refused('refused %s: its %s would take %s away, which the command that ran dpkg did not '
                                  'name: %s' % (shown(os.path.basename(path)), field, other, how))
        if served is None:
            served, others = brevio_indexes()
        hashes = file_hashes(path)
        listed = [served[h] for h in hashes.values() if h in served] if served else []
        if name not in RELEASE_NAMES and not listed:
            continue
        # (Looked for only where brevio's index lists a file of another
        # name: the other indexes are read then alone.)
        if name not in RELEASE_NAMES and offered_by_others(hashes, others):
            continue
        # What brevio's index says the file is, where it lists it: the
        # checker refuses a file that is not what the index announced.
        announced = next((entry for entry in listed if entry[:3] != (name, version, arch)),
                         listed[0] if listed else (name, version, arch, None))
        installed = installed_version(name, arch)
        if installed is not None and apt_pkg.version_compare(version, installed) < 0 and not downgrades_asked(front_end):
            raise Refused('refused to downgrade %s to %s: run apt with --allow-downgrades if you asked for it'
                          % (shown(name), shown(version)))
        gated.append((announced, path))
    return gated


def main():
    action = os.environ.get('DPKG_HOOK_ACTION', '')
    try:
        apt_pkg.init()
        gated = check(action, dpkg_process())
        if not gated:
            return 0
        if not os.access(CHECKER, os.X_OK):
            raise Refused("the gate's checker %s is missing or cannot run: install brevio-verify again" % CHECKER)
        arguments = []
        environment = dict(os.environ)
        for (name, version, arch, repo), path in gated:
            arguments += [name, version, arch, path]
            if repo and 'BREVIO_VERIFY_REPOSITORY' not in environment:
                environment['BREVIO_VERIFY_REPOSITORY'] = repo
        try:
            status = subprocess.run([CHECKER, '--gate', '--'] + arguments, env=environment,
                                    stdout=sys.stderr).returncode
        except OSError:
            status = 126
        if status != 0:
            raise Refused('refused %sfor fewer counted rebuild statements than %s asks, or a check that could not '
                          'be made (the lines above say which)'
                          % (''.join(shown(os.path.basename(path)) + ' ' for _, path in gated), CONFIG))
        return 0
    except Refused as refusal:
        print('brevio-verify: %s' % refusal, file=sys.stderr)
    except (OSError, ValueError, SystemError, subprocess.CalledProcessError) as error:
        print('brevio-verify: the gate could not check: %s' % error, file=sys.stderr)
    print('brevio-verify: nothing was installed by this dpkg run; the gate is on while %s exists' % CONFIG,
          file=sys.stderr)
    return 1


sys.exit(main())
