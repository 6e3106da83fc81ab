#!/usr/bin/python3
"""The Windows installer under Wine, in a prefix of the test's own started inside a test LAN (the
installed tray program browses while it runs): a silent install puts in both programs, our
LICENSE.txt (the tree's LICENSE byte for byte, with CRLF line ends), the Start-menu shortcut and
the uninstall entry; netlantern.exe --help runs from there; an upgrade closes the running tray
program and keeps the user's launch-at-login value; a silent uninstall closes it too, leaves
nothing of ours and keeps Run values that start other programs, one named Netlantern among them.
Wine's netsh.exe only logs its arguments and returns 0, so the firewall rules cannot be read back
here; firewall_rules_test.py checks the commands' syntax.
Exit 0 passed, 1 failed, 77 no Wine or no LAN."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from checks import SKIP, Checks  # noqa: E402
from lanlab.lab import Lab, unavailable  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

UNINSTALL_KEY = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Netlantern'
RUN_KEY = r'HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
INSTALLED = r'C:\Program Files\Netlantern\netlantern.exe'
OURS = f'"{INSTALLED}"'  # what launch at login writes
ELSEWHERE = r'"C:\Tools\Netlantern\netlantern.exe"'
OTHER = r'"C:\Program Files\Other\other.exe" --tray'
FILES = ['netlantern.exe', 'lanprobe.exe', 'uninstall.exe', 'README.txt', 'LICENSE.txt',
         'licenses/Dear-ImGui.txt']


class Prefix:
    """A Wine prefix whose every process runs in the lab's client namespace."""

    def __init__(self, lab, wine_run, root, display):
        self.lab, self.wine_run = lab, wine_run
        self.path = os.path.join(root, 'prefix')
        self.env = dict(os.environ, NL_WINE_PREFIX=self.path, NL_WINE_DISPLAY=display, DISPLAY=display)

    def run(self, *args):
        done = self.lab.exec([self.wine_run, *args], env=self.env, capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def start(self, *args):
        return self.lab.popen([self.wine_run, *args], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def wineserver(self, flag, timeout):
        self.lab.exec(['wineserver', flag], env=dict(self.env, WINEPREFIX=self.path), timeout=timeout)

    def wait(self):
        # The uninstaller copies itself to the temp folder and returns; wait for every process.
        self.wineserver('-w', 300)

    def end(self):
        self.wineserver('-k', 60)

    def tray_icon_shown(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.lab.exec(['xdotool', 'search', '--onlyvisible', '--name', 'Wine System Tray'],
                                  env=self.env, capture_output=True, text=True, timeout=30)
            if found.stdout.strip():
                return True
            time.sleep(0.2)
        return False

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


def read_bytes(path):
    if not os.path.isfile(path):
        return None
    with open(path, 'rb') as f:
        return f.read()


def settle(prefix, running):
    """Waits for every process of the prefix. RUNNING, a tray program the (un)installer should have
    closed, goes first: its exit status, or None when it was still running and had to be killed."""
    closed = None
    if running:
        try:
            closed = running.wait(timeout=30)
        except subprocess.TimeoutExpired:
            prefix.end()  # else the wait below would wait for it forever
    prefix.wait()
    return closed


def install(prefix, installer, running=None):
    """setup.exe /S: its exit status and that of the RUNNING tray program (see settle)."""
    status, _ = prefix.run(installer, '/S')
    return status, settle(prefix, running)


def uninstall(prefix, running=None):
    status, _ = prefix.run(prefix.drive_c('Program Files', 'Netlantern', 'uninstall.exe'), '/S')
    return status, settle(prefix, running)


def start_tray(checks, prefix, when):
    """Starts the installed tray program and waits for its icon; None when it did not show."""
    tray = prefix.start(prefix.drive_c('Program Files', 'Netlantern', 'netlantern.exe'))
    if checks.expect(f'{when}: the installed tray program runs', prefix.tray_icon_shown()):
        return tray
    prefix.end()
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--installer', required=True)
    ap.add_argument('--wine-run', required=True)
    ap.add_argument('--version', required=True)
    ap.add_argument('--license', required=True, help="the tree's LICENSE")
    args = ap.parse_args()
    why = unavailable() or next((f'no {tool}' for tool in ('wine', 'wineserver', 'Xvfb', 'xdotool')
                                 if not shutil.which(tool)), None)
    if why:
        print(f'skipped: {why}')
        return SKIP
    checks = Checks()
    with tempfile.TemporaryDirectory() as root, Lab.up() as lab:
        prefix = Prefix(lab, os.path.abspath(args.wine_run), root, start_xvfb(lab))
        try:
            folder = prefix.drive_c('Program Files', 'Netlantern')
            shortcut = prefix.drive_c('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
                                      'Netlantern.lnk')

            checks.expect('setup /S exits 0', install(prefix, args.installer)[0] == 0)
            missing = [f for f in FILES if not os.path.isfile(os.path.join(folder, f))]
            checks.expect('programs, README, licences and uninstaller installed', not missing, missing)
            checks.expect_equal('LICENSE.txt is LICENSE with CRLF line ends',
                                read_bytes(os.path.join(folder, 'LICENSE.txt')),
                                read_bytes(args.license).replace(b'\n', b'\r\n'))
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
            checks.expect('uninstall /S exits 0', uninstall(prefix)[0] == 0)
            checks.expect('Netlantern Run value of another copy stays',
                          prefix.run_value('Netlantern') == ELSEWHERE, prefix.run_value('Netlantern'))

            # Launch at login on and the program running, then an upgrade over the install: the
            # program is closed as its Quit would, and the choice survives.
            install(prefix, args.installer)
            prefix.set_run_value('Netlantern', OURS)
            tray = start_tray(checks, prefix, 'before the upgrade')
            status, closed = install(prefix, args.installer, tray)
            checks.expect('upgrade /S exits 0', status == 0)
            if tray:
                checks.expect('the upgrade closed the running program (status 0)', closed == 0, closed)
            checks.expect('upgrade keeps the launch-at-login value', prefix.run_value('Netlantern') == OURS,
                          prefix.run_value('Netlantern'))

            tray = start_tray(checks, prefix, 'before the uninstall')
            status, closed = uninstall(prefix, tray)
            checks.expect('uninstall /S after the upgrade exits 0', status == 0)
            if tray:
                checks.expect('the uninstaller closed the running program (status 0)', closed == 0, closed)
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
