#!/usr/bin/python3
"""The Windows installer under Wine, in a prefix of the test's own: a silent install puts in both
programs, the Start-menu shortcut and the uninstall entry; netlantern.exe --help runs from there;
an upgrade keeps the user's launch-at-login value; a silent uninstall leaves nothing of ours and
keeps Run values that start other programs, one named Netlantern among them.
Wine's netsh.exe only logs its arguments and returns 0, so the firewall rules cannot be read back
here; firewall_rules_test.py checks the commands' syntax. Exit 0 passed, 1 failed, 77 no Wine."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from checks import SKIP, Checks  # noqa: E402

UNINSTALL_KEY = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Netlantern'
RUN_KEY = r'HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
INSTALLED = r'C:\Program Files\Netlantern\netlantern.exe'
OURS = f'"{INSTALLED}"'  # what launch at login writes
ELSEWHERE = r'"C:\Tools\Netlantern\netlantern.exe"'
OTHER = r'"C:\Program Files\Other\other.exe" --tray'
FILES = ['netlantern.exe', 'lanprobe.exe', 'uninstall.exe', 'README.txt', 'licenses/Dear-ImGui.txt']


class Prefix:
    def __init__(self, wine_run, root):
        self.wine_run = wine_run
        self.path = os.path.join(root, 'prefix')
        self.env = dict(os.environ, NL_WINE_PREFIX=self.path)

    def run(self, *args):
        done = subprocess.run([self.wine_run, *args], env=self.env, capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def wait(self):
        # The uninstaller copies itself to the temp folder and returns; wait for every process.
        subprocess.run(['wineserver', '-w'], env=dict(self.env, WINEPREFIX=self.path), timeout=300)

    def end(self):
        subprocess.run(['wineserver', '-k'], env=dict(self.env, WINEPREFIX=self.path), timeout=60)

    def drive_c(self, *parts):
        return os.path.join(self.path, 'drive_c', *parts)

    def query(self, key, value=None):
        args = ['reg', 'query', key, '/reg:64'] + (['/v', value] if value else [])
        return self.run(*args)

    def run_value(self, name):
        status, out = self.query(RUN_KEY, name)
        if status != 0:
            return None
        line = next(line for line in out.splitlines() if 'REG_SZ' in line)
        return line.split('REG_SZ', 1)[1].strip()

    def set_run_value(self, name, data):
        return self.run('reg', 'add', RUN_KEY, '/v', name, '/t', 'REG_SZ', '/d', data, '/f')[0]


def install(prefix, installer):
    status, _ = prefix.run(installer, '/S')
    prefix.wait()
    return status


def uninstall(prefix):
    status, _ = prefix.run(prefix.drive_c('Program Files', 'Netlantern', 'uninstall.exe'), '/S')
    prefix.wait()
    return status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--installer', required=True)
    ap.add_argument('--wine-run', required=True)
    ap.add_argument('--version', required=True)
    args = ap.parse_args()
    if not shutil.which('wine') or not shutil.which('wineserver'):
        print('wine missing: skipped')
        return SKIP
    checks = Checks()
    with tempfile.TemporaryDirectory() as root:
        prefix = Prefix(os.path.abspath(args.wine_run), root)
        try:
            folder = prefix.drive_c('Program Files', 'Netlantern')
            shortcut = prefix.drive_c('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
                                      'Netlantern.lnk')

            checks.expect('setup /S exits 0', install(prefix, args.installer) == 0)
            missing = [f for f in FILES if not os.path.isfile(os.path.join(folder, f))]
            checks.expect('programs, README, licences and uninstaller installed', not missing, missing)
            checks.expect('Start-menu shortcut for all users', os.path.isfile(shortcut))
            status, entry = prefix.query(UNINSTALL_KEY)
            for field in ['DisplayName    REG_SZ    Netlantern', f'DisplayVersion    REG_SZ    {args.version}',
                          f'DisplayIcon    REG_SZ    {INSTALLED},0', 'EstimatedSize    REG_DWORD',
                          r'UninstallString    REG_SZ    "C:\Program Files\Netlantern\uninstall.exe"']:
                checks.expect(f'uninstall entry has {field!r}', status == 0 and field in entry, entry)
            status, out = prefix.run(os.path.join(folder, 'netlantern.exe'), '--help')
            checks.expect('installed netlantern.exe --help', status == 0 and 'Usage: netlantern' in out,
                          (status, out))

            # A value of the same name that starts another copy is not ours: it outlives the uninstall.
            prefix.set_run_value('Netlantern', ELSEWHERE)
            prefix.set_run_value('Other', OTHER)
            checks.expect('uninstall /S exits 0', uninstall(prefix) == 0)
            checks.expect('Netlantern Run value of another copy stays',
                          prefix.run_value('Netlantern') == ELSEWHERE, prefix.run_value('Netlantern'))

            # Launch at login on, then an upgrade over the install: the choice survives it.
            install(prefix, args.installer)
            prefix.set_run_value('Netlantern', OURS)
            checks.expect('upgrade /S exits 0', install(prefix, args.installer) == 0)
            checks.expect('upgrade keeps the launch-at-login value', prefix.run_value('Netlantern') == OURS,
                          prefix.run_value('Netlantern'))

            checks.expect('uninstall /S after the upgrade exits 0', uninstall(prefix) == 0)
            left = [os.path.relpath(os.path.join(d, f), folder)
                    for d, _, fs in os.walk(folder) for f in fs] if os.path.exists(folder) else []
            checks.expect('install folder gone', not os.path.exists(folder), left)
            checks.expect('shortcut gone', not os.path.exists(shortcut))
            checks.expect('uninstall entry gone', prefix.query(UNINSTALL_KEY)[0] != 0)
            checks.expect('our Run value gone', prefix.run_value('Netlantern') is None,
                          prefix.run_value('Netlantern'))
            checks.expect("another program's Run value stays", prefix.run_value('Other') == OTHER,
                          prefix.run_value('Other'))
        finally:
            prefix.end()
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
