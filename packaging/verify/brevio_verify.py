# brevio-verify's gate for dnf 4: before the transaction runs, every brevio
# and brevio-verify package it installs, as downloaded, must have as many
# counted rebuild statements as /etc/brevio/rebuilders asks, or dnf stops
# and installs nothing. Other packages are never looked at. While
# /etc/brevio/rebuilders does not exist, the gate is off.
#
# Only dnf.exceptions.Error stops dnf: it logs any other exception that a
# plugin raises and goes on, which would let the package in.

import os
import subprocess

import dnf
import dnf.exceptions

GATED = ('brevio', 'brevio-verify')


class BrevioVerify(dnf.Plugin):
    name = 'brevio_verify'

    def pre_transaction(self):
        try:
            self._check()
        except dnf.exceptions.Error:
            raise
        except Exception as error:  # pylint: disable=broad-except
            raise dnf.exceptions.Error(
                'brevio-verify: the gate could not check: %s' % error) from error

    def _check(self):
        root = self.base.conf.installroot or '/'
        config = os.path.join(root, 'etc/brevio/rebuilders')
        if not os.path.lexists(config):
            return
        files = []
        for pkg in self.base.transaction.install_set:
            if pkg.name in GATED:
                files.append(pkg.localPkg())
        if not files:
            return
        command = os.path.join(root, 'usr/bin/brevio-verify')
        environment = dict(os.environ)
        if root != '/':
            environment['BREVIO_VERIFY_ROOT'] = root
        status = subprocess.call([command, '--gate', '--'] + files, env=environment)
        if status != 0:
            raise dnf.exceptions.Error(
                'brevio-verify: refused %s for fewer counted rebuild statements than %s asks, '
                'or a check that could not be made (the lines above say which); nothing was installed, '
                'and the gate is on while %s exists'
                % (' '.join(os.path.basename(f) for f in files), config, config))
