#!/usr/bin/python3
"""The netlantern program's entry point as a process. --offline: the usage text and a refused
argument, which start no discovery and run anywhere. Otherwise, in the project's test LAN: the
screenshot mode creating the picture's folders, a file in the way of them, and (Linux) tray mode
without a session bus. Exit 0 all passed, 1 a check failed, 77 the LAN cannot run here."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from gl_sanitizers import gl_sanitizer_env  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from lanlab.lab import Lab, unavailable  # noqa: E402
from wine import program_path  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

USAGE = b'Netlantern: a menu bar/system tray website finder.\nUsage: netlantern [--screenshot <file.png>]\n'
NO_TRAY = b'Error: "Netlantern needs a desktop with a system tray host"\n'
OS_ERROR = rb'Error: Os \{ code: \d+, category: "[a-z]+", message: "[^"\n]+" \}\n'


class Runner:
    """Runs netlantern directly, or inside a lab (on Linux under an Xvfb of the lab's own)."""

    def __init__(self, program, emulator, scratch, lab=None):
        self.program, self.emulator, self.scratch, self.lab = program, emulator, scratch, lab
        self.env = dict(os.environ)
        if not emulator:
            self.env.update(gl_sanitizer_env(program))
        if lab and not emulator:
            display = start_xvfb(lab)
            self.env.update(DISPLAY=display, XDG_CONFIG_HOME=tempfile.mkdtemp(dir=scratch))
        if emulator and lab:
            self.env.update(NL_WINE_GUI='1')

    def path(self, name):
        """A file name as the program sees it."""
        full = os.path.join(self.scratch, name)
        return program_path(full, self.emulator)

    def run(self, *args, cwd=None):
        cmd = ([self.emulator] if self.emulator else []) + [self.program, *args]
        run = self.lab.exec if self.lab else subprocess.run
        p = run(cmd, capture_output=True, timeout=300, env=self.env, cwd=cwd)
        return p.returncode, p.stdout, p.stderr


def offline_checks(checks, run):
    got = run.run('--help')
    checks.expect('--help: the usage text on stdout, LF line ends, status 0', got == (0, USAGE, b''), got)
    got = run.run('--screenshot', run.path('never.png'), '--help')
    checks.expect('--help after a path: usage, no file', got == (0, USAGE, b'')
                  and not os.path.exists(os.path.join(run.scratch, 'never.png')), got)
    got = run.run('--screenshot')
    checks.expect('--screenshot without a value', got == (1, b'', b'Error: "--screenshot requires a PNG filename"\n'),
                  got)
    got = run.run('a\tb"c', '--help')
    checks.expect('unknown argument with a tab and a quote, before --help',
                  got == (1, b'', b'Error: "Unknown argument: a\\tb\\"c"\n'), got)
    got = run.run('--screenshot=a.png')
    checks.expect('--screenshot=a.png is refused', got == (1, b'', b'Error: "Unknown argument: --screenshot=a.png"\n'),
                  got)
    got = run.run('Gr\u00fc\u00dfe')
    checks.expect('a non-ASCII argument comes back as UTF-8',
                  got == (1, b'', 'Error: "Unknown argument: Gr\u00fc\u00dfe"\n'.encode()), got)


def lab_checks(checks, run):
    own = lambda *parts: os.path.join(run.scratch, *parts)  # noqa: E731
    rc, out, err = run.run('--screenshot', run.path('out/new/dir/shot.png'))
    if checks.expect('--screenshot out/new/dir/shot.png: status 0, nothing written', (rc, out, err) == (0, b'', b''),
                     (rc, out, err)):
        with open(own('out', 'new', 'dir', 'shot.png'), 'rb') as f:
            checks.expect('the missing folders are made and the PNG written there',
                          f.read(8) == b'\x89PNG\r\n\x1a\n')

    with open(own('a-file'), 'w') as f:
        f.write('x')
    rc, out, err = run.run('--screenshot', run.path('a-file/new/shot.png'))
    checks.expect('a file in the way of the folder: the OS error, status 1',
                  rc == 1 and out == b'' and re.fullmatch(OS_ERROR, err) is not None, (rc, out, err))

    bare = own('bare')
    os.mkdir(bare)
    rc, out, err = run.run('--screenshot', 'shot.png', cwd=bare)
    checks.expect('a bare file name: written in the working folder, no folder made',
                  (rc, out, err) == (0, b'', b'') and os.listdir(bare) == ['shot.png'], (rc, err, os.listdir(bare)))

    if not run.emulator:
        for name in ('DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR'):
            run.env.pop(name, None)
        got = run.run()
        checks.expect('tray mode without a session bus: the reason, then the error line, status 1',
                      got == (1, b'', b'Could not create the Netlantern tray icon: no session bus to show the icon '
                              b'on: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set\n' + NO_TRAY), got)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--netlantern', required=True)
    ap.add_argument('--emulator', help='runs a Windows executable (cmake/wine-run.sh)')
    ap.add_argument('--offline', action='store_true', help='only the runs that start no discovery')
    args = ap.parse_args()
    checks = Checks(('wine' if args.emulator else 'linux') + (' offline' if args.offline else ''))
    scratch = tempfile.mkdtemp(prefix='nl-entry-')
    try:
        if args.offline:
            offline_checks(checks, Runner(args.netlantern, args.emulator, scratch))
        else:
            why = unavailable() or (not args.emulator and not shutil.which('Xvfb') and 'no Xvfb')
            if why:
                print(f'skipped: {why}')
                return SKIP
            with Lab.up() as lab:
                lab_checks(checks, Runner(args.netlantern, args.emulator, scratch, lab))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
