#!/usr/bin/python3
"""An Avahi responder and a python-zeroconf responder in one lab: the reference browser in the
client sees every service of both with the host, port, addresses and TXT of the device files."""
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
from checks import SKIP, Checks  # noqa: E402
import lanlab  # noqa: E402
from lanlab import devices, wire  # noqa: E402

FIXTURES = [os.path.join(os.path.dirname(HERE), 'fixtures', f) for f in ('avahi-printer.json', 'zeroconf-odd.json')]


def txt_of(items):
    return [x.encode() if isinstance(x, str) else bytes.fromhex(x['hex']) for x in items]


def main():
    why = lanlab.unavailable()
    if why:
        print(f'SKIP: {why}')
        return SKIP
    checks = Checks()
    with lanlab.Lab.up() as lab:
        expected = {}
        for path in FIXTURES:
            dev = devices.load(path)[0]
            node = lab.publish(path)[0]
            st = lab.state()
            r = st['responders'][node]
            for svc in r['services']:
                expected[(svc['type'][:-len('.local.')], wire.label_bytes(svc['name']).hex())] = (dev['responder'], svc)
        for seconds in (2, 4, 8):  # a browser slowed down by load can miss services, never invent them
            seen = {(o['type'], o['name_hex']): o for o in lab.browse(seconds=seconds, as_json=True)}
            if set(expected) <= set(seen):
                break
        for key, (kind, svc) in sorted(expected.items()):
            o = seen.pop(key, None)
            label = f"{kind} {key[0]} {svc['name']!r}"
            if not checks.expect(f'{label}: seen', o is not None):
                continue
            got = (o['host'].lower(), o['port'], o['addresses'], txt_of(o['txt']))
            want = (svc['host'].lower(), svc['port'], wire.sort_addresses(svc['addresses']),
                    [bytes.fromhex(h) for h in svc['txt']])
            checks.expect(f'{label}: {o["host"]} port {o["port"]} {",".join(o["addresses"])}',
                          got[:3] == want[:3] and wire.same_txt(got[3], want[3]), f'got {got}, want {want}')
        checks.expect('no unexpected service', not seen, list(seen.values()))
        checks.expect_equal('responder kinds', {kind for kind, _ in expected.values()}, {'avahi', 'zeroconf'})
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
