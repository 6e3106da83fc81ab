#!/usr/bin/python3
"""lanprobe behind a closed door on the project's test LAN (tests/lan): the client's firewall drops
every inbound UDP datagram to port 5353, multicast and unicast, as Windows' does for a program
without an allow rule, while replies to other ports pass. Avahi and python-zeroconf answer the
one-shot queries by unicast, so the listing must be byte for byte the one of an open door, with one
line more on standard error; with the door open (before the rule, and after it is removed) there
is no such line. With --emulator the Windows build runs under Wine inside the lab.
Exit 0 all passed, 1 a check failed, 77 the LAN cannot run here."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, '..', '..', 'lan'), os.path.join(HERE, '..', '..', 'support')]
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

# Long enough for the verdict: rounds start 1 s after the first query, the door closes 2 s later.
SECONDS = '5'
BLOCKED = (b'Multicast DNS replies do not reach this computer (is a firewall blocking UDP port 5353?); '
           b'websites were found through unicast replies\n')

with open(os.path.join(HERE, 'expected-sites.txt'), 'rb') as f:
    LISTING = f.read() + b'Discovery completed: 10 website(s).\n'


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

    with Lab.up() as lab:
        # Both kinds of responder, with http and https, TXT paths and names beyond ASCII.
        lab.publish(os.path.join(HERE, 'sites.json'))

        def run(*extra):
            cmd = ([args.emulator] if args.emulator else []) + [args.lanprobe, '--seconds', SECONDS]
            p = lab.exec(cmd + list(extra), capture_output=True, timeout=120)
            return p.returncode, p.stdout, p.stderr

        checks.expect_equal('door open: the listing, no line on standard error', run(), (0, LISTING, b''))

        lab.firewall(True)
        checks.expect_equal('door closed: the same listing, and the line', run(), (0, LISTING, BLOCKED))
        dropped = lab.firewall_dropped()
        checks.expect('door closed: the firewall dropped the multicast answers', dropped > 0, f'{dropped}')
        checks.expect_equal('door closed: --expect finds a site of each responder',
                            (run('--expect', 'B\u00fcro'), run('--expect', 'Caf\u00e9 \u2615 Tab\there')),
                            ((0, LISTING, BLOCKED), (0, LISTING, BLOCKED)))

        lab.firewall(False)
        checks.expect_equal('door open again: no line', run(), (0, LISTING, b''))

    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
