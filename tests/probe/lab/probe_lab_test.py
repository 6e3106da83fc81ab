#!/usr/bin/python3
"""lanprobe end to end on the project's test LAN (tests/lan): Avahi and python-zeroconf devices,
the exact output lines, exit codes and the run's duration. With --emulator the Windows build runs
under Wine inside the lab's client namespace and must give the same bytes.
Exit 0 all passed, 1 a check failed, 77 the LAN cannot run here."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

SECONDS = 3
POLL = 0.1

with open(os.path.join(HERE, 'expected-sites.txt'), 'rb') as f:
    SITE_LINES = f.read()
COMPLETED = b'Discovery completed: 10 website(s).\n'


def runner(lab, program, emulator):
    def run(*args):
        cmd = ([emulator] if emulator else []) + [program] + list(args)
        start = time.monotonic()
        p = lab.exec(cmd, capture_output=True, timeout=120)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - start
    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--lanprobe', required=True)
    ap.add_argument('--emulator', help='runs a Windows executable (cmake/wine-run.sh)')
    args = ap.parse_args()
    why = unavailable()
    if why:
        print(f'skipped: {why}')
        return SKIP
    checks = Checks('wine' if args.emulator else 'linux')
    # The run's own time is measured against a refused run, which costs the same start-up (large
    # under Wine) and no browsing.
    # Sanitizer builds (and Wine) start and stop threads far more slowly, more so on a loaded machine.
    with open(args.lanprobe, 'rb') as f:
        image = f.read()
    sanitized = b'__asan_init' in image or b'__tsan_init' in image
    slack = 2.0 if args.emulator or sanitized else 0.5

    with Lab.up() as lab:
        lab.publish(os.path.join(HERE, 'sites.json'))
        run = runner(lab, args.lanprobe, args.emulator)

        rc, out, err, baseline = run('--seconds', '2', '--seconds=2')
        checks.expect_equal('refused command line', (rc, out, err),
                            (2, b'', b'Usage: lanprobe [--seconds 1..120] [--expect <exact service name>]\n'))

        rc, out, err, elapsed = run('--seconds', str(SECONDS))
        checks.expect_equal('listing', (rc, out, err), (0, SITE_LINES + COMPLETED, b''))
        print(f'  run took {elapsed:.3f}s, a refused one {baseline:.3f}s')
        checks.expect(f'runs at least {SECONDS}s', elapsed >= SECONDS, f'{elapsed:.3f}s')
        checks.expect(f'ends within {POLL + slack}s after the deadline',
                      elapsed - baseline <= SECONDS + POLL + slack, f'{elapsed - baseline:.3f}s')

        rc, out, err, _ = run('--seconds', str(SECONDS), '--expect', 'Kitchen NAS')
        checks.expect_equal('--expect found', (rc, out, err), (0, SITE_LINES + COMPLETED, b''))

        rc, out, err, _ = run('--expect', 'Caf\u00e9 \u2615 Tab\there', '--seconds', str(SECONDS))
        checks.expect_equal('--expect compares the raw name', (rc, out, err),
                            (0, SITE_LINES + COMPLETED, b''))

        rc, out, err, _ = run('--seconds', str(SECONDS), '--expect', 'kitchen nas')
        checks.expect_equal('--expect missing', (rc, out, err),
                            (1, SITE_LINES, b'Expected website "kitchen nas" was not discovered in 3s\n'))

    with Lab.up() as lab:
        lab.publish(os.path.join(HERE, 'port-zero.json'))
        rc, out, err, _ = runner(lab, args.lanprobe, args.emulator)('--seconds', str(SECONDS))
        checks.expect_equal('port 0 fails the run', (rc, out, err),
                            (1, b'', b'Discovery failed: The service has no usable port\n'))

    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
