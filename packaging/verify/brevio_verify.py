# brevio-verify's gate for dnf 4: before the transaction runs, every
# package it brings in that is brevio's must have as many counted rebuild
# statements as /etc/brevio/rebuilders asks, or dnf stops and installs
# nothing. A package is brevio's when it comes from a repository that
# brevio.repo defines, whatever its name, or when its name is one that
# those repositories serve, wherever it comes from. A downgrade of such a
# package is refused but by "dnf downgrade". While /etc/brevio/rebuilders
# does not exist, the gate is off.
#
# Only dnf.exceptions.Error stops dnf: it logs any other exception that a
# plugin raises and goes on, which would let the package in.

import configparser
import os
import subprocess

import dnf
import dnf.exceptions
import dnf.transaction

# The release's own names are brevio's always, so that a local file of
# one of them is gated whether or not the repository's metadata is loaded.
RELEASE_NAMES = {'brevio', 'brevio-verify', 'brevio-archive-keyring', 'brevio-release'}


class BrevioVerify(dnf.Plugin):
    name = 'brevio_verify'

    def pre_transaction(self):
        try:
            self._check()
        except dnf.exceptions.Error:
            raise
        except Exception as error:  # pylint: disable=broad-except
            raise dnf.exceptions.Error(
                'brevio-verify: the gate could not check: %s; nothing was installed' % error) from error

    def _brevio_repositories(self, root):
        """The ids of the repositories that brevio.repo defines."""
        ids = set()
        parser = configparser.RawConfigParser()
        if parser.read(os.path.join(root, 'etc/yum.repos.d/brevio.repo')):
            ids.update(parser.sections())
        for repo in self.base.repos.values():
            if os.path.basename(getattr(repo, 'repofile', '') or '') == 'brevio.repo':
                ids.add(repo.id)
        return ids

    def _downgrade_asked(self):
        command = getattr(self.cli, 'command', None)
        return command is not None and 'downgrade' in getattr(command, 'aliases', ())

    def _check(self):
        root = self.base.conf.installroot or '/'
        config = os.path.join(root, 'etc/brevio/rebuilders')
        if not os.path.lexists(config):
            return
        repositories = self._brevio_repositories(root)
        names = set(RELEASE_NAMES)
        if repositories:
            names.update(p.name for p in self.base.sack.query().filter(reponame=list(repositories)))
        downgrades = [item.pkg for item in self.base.transaction if item.action == dnf.transaction.PKG_DOWNGRADE]
        gated = []
        # Every package coming in: installed, upgraded, reinstalled,
        # downgraded, or obsoleting another.
        for pkg in self.base.transaction.install_set:
            if pkg.reponame not in repositories and pkg.name not in names:
                continue
            if pkg in downgrades and not self._downgrade_asked():
                raise dnf.exceptions.Error(
                    "brevio-verify: refused to downgrade %r to %r: run dnf downgrade if you asked for it; "
                    'nothing was installed' % (pkg.name, pkg.evr))
            gated.append(pkg)
        if not gated:
            return
        arguments = []
        for pkg in gated:
            arguments += [pkg.name, '%d:%s-%s' % (pkg.epoch, pkg.version, pkg.release), pkg.arch, pkg.localPkg()]
        command = os.path.join(root, 'usr/bin/brevio-verify')
        environment = dict(os.environ)
        if root != '/':
            environment['BREVIO_VERIFY_ROOT'] = root
        status = subprocess.call([command, '--gate', '--'] + arguments, env=environment)
        if status != 0:
            raise dnf.exceptions.Error(
                'brevio-verify: refused %s for fewer counted rebuild statements than %s asks, '
                'or a check that could not be made (the lines above say which); nothing was installed, '
                'and the gate is on while %s exists'
                % (' '.join(repr(os.path.basename(p.localPkg())) for p in gated), config, config))
