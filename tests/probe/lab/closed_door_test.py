#!/usr/bin/python3
"""lanprobe behind a closed door on the project's test LAN (tests/lan): the client's firewall is
the Windows-like door, which drops every inbound UDP datagram but replies within the client's own
unicast flows and, for 3 s after a port sent multicast, unicast to that port, as Windows' does for
a program without an allow rule. Avahi and python-zeroconf answer the one-shot queries by unicast,
so the listing must be byte for byte the one of an open door, with one line more on standard
error; with the door open (before the rule, and after it is removed) there is no such line. One
Avahi host has ten sites, more than its unicast reply of at most 512 bytes holds.
With --emulator the Windows build runs under Wine inside the lab.
Exit 0 all passed, 1 a check failed, 77 the LAN cannot run here."""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

# Long enough for the verdict: rounds start 1 s after the first query, the door closes 2 s later.
SECONDS = '5'
BLOCKED = (b'Multicast DNS replies do not reach this computer (is a firewall blocking UDP port 5353?); '
           b'websites were found through unicast replies\n')

TEN = os.path.join(HERE, '..', '..', 'lan', 'fixtures', 'avahi-ten.json')


def listing(ten_address):
    """The expected standard output: expected-sites.txt with the ten host's sites merged in, in
    the program's order (names lower-cased in ASCII, byte for byte; http before https)."""
    with open(os.path.join(HERE, 'expected-sites.txt'), 'rb') as f:
        lines = f.read().splitlines()
    with open(TEN) as f:
        ten = json.load(f)
    for s in ten['services']:
        path = s['txt'][0][len('path='):]
        host = f'{ten["hostname"]}.local' if s['type'] == '_https._tcp' else ten_address
        scheme = s['type'][1:-len('._tcp')]
        lines.append(f'{s["name"]}\t{scheme}://{host}:{s["port"]}{path}'.encode())
    lines.sort(key=lambda line: (line.split(b'\t')[0].lower(), b'\thttps:' in line))
    return b''.join(line + b'\n' for line in lines) + f'Discovery completed: {len(lines)} website(s).\n'.encode()


def differences(got, want):
    """What a run's standard output lacks and has too many, line by line."""
    got_lines, want_lines = got.splitlines(), want.splitlines()
    missing = [x.decode() for x in want_lines if x not in got_lines]
    extra = [x.decode() for x in got_lines if x not in want_lines]
    return f'missing {missing}, unexpected {extra}' if missing or extra else 'the same lines, another order'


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
        [ten] = lab.publish(TEN)
        want = listing(lab.state()['nodes'][ten]['addresses'][0])

        def run(*extra):
            cmd = ([args.emulator] if args.emulator else []) + [args.lanprobe, '--seconds', SECONDS]
            p = lab.exec(cmd + list(extra), capture_output=True, timeout=120)
            return p.returncode, p.stdout, p.stderr

        def expect_run(what, got, err):
            checks.expect(what, got == (0, want, err),
                          f'exit {got[0]}, standard error {got[2]!r}, {differences(got[1], want)}')

        expect_run('door open: the listing, no line on standard error', run(), b'')

        lab.firewall(True)
        expect_run('door closed: the same listing, and the line', run(), BLOCKED)
        dropped = lab.firewall_dropped()
        checks.expect('door closed: the firewall dropped the multicast answers', dropped > 0, f'{dropped}')
        for name in ('B\u00fcro', 'Caf\u00e9 \u2615 Tab\there', 'Weather Station'):
            expect_run(f'door closed: --expect {name!r} (a site of each responder)', run('--expect', name), BLOCKED)

        lab.firewall(False)
        expect_run('door open again: no line', run(), b'')

    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
