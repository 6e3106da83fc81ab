#!/usr/bin/python3
"""Device files and the reference browser's rendering, without a lab (no root needed): every
fixture loads; what Avahi cannot express is refused; names and TXT print as documented."""
import glob
import os
import sys

sys.dont_write_bytecode = True
LAN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from lanlab import devices, wire  # noqa: E402
from checks import Checks  # noqa: E402

OWN = ['198.18.0.10', 'fe80::a']
checks = Checks()
check = checks.expect_equal


for path in glob.glob(os.path.join(LAN, 'fixtures', '*.json')):
    for d in devices.load(path):
        svcs = devices.normalize(d['services'], d['responder'], d['hostname'] or 'r1', OWN)
        check(f'{os.path.basename(path)} loads', len(svcs), len(d['services']))

svc = devices.normalize([{'name': 'A.b\\c', 'type': '_http._tcp.local.', 'port': 80,
                          'txt': ['path=/x', 'flag', {'key': 'k', 'value_hex': 'ff00'}, {'hex': '00'}]}],
                        'zeroconf', 'dev', OWN)[0]
check('normalised service', (svc['type'], svc['host'], svc['addresses'], svc['txt'], svc['own']),
      ('_http._tcp.local.', 'dev.local.', OWN, ['706174683d2f78', '666c6167', '6b3dff00', '00'], True))

refused_by_avahi = [
    {'name': 'tab\there', 'type': '_http._tcp', 'port': 80},
    {'name_hex': '61ff', 'type': '_http._tcp', 'port': 80},
    {'name': 'x', 'type': '_http._tcp', 'port': 80, 'txt': [{'hex': 'ff3d01'}]},
    {'name': 'x', 'type': '_http._tcp', 'port': 80, 'txt': ['', 'a=b']},
    {'name': 'x', 'type': '_http._tcp', 'port': 80, 'host_ttl': 5},
    {'name': 'x', 'type': '_http._tcp', 'port': 80, 'host': 'o.local', 'addresses': ['198.18.0.10']},
]
for raw in refused_by_avahi:
    try:
        devices.normalize([raw], 'avahi', 'dev', OWN)
        checks.expect(f'avahi refuses {raw}', False)
    except devices.SpecError:
        checks.expect(f'avahi refuses {raw}', True)
        devices.normalize([raw], 'zeroconf', 'dev', OWN)  # zeroconf expresses all of them

for raw in [{'name': 'x' * 64, 'type': '_http._tcp', 'port': 1}, {'name': 'x', 'type': 'http', 'port': 1},
            {'name': 'x', 'type': '_http._tcp', 'port': 65536}, {'name': 'x', 'type': '_http._tcp', 'port': 1,
                                                                  'host': 'other.local'}]:
    try:
        devices.normalize([raw], 'zeroconf', 'dev', OWN)
        checks.expect(f'refused {raw}', False)
    except devices.SpecError:
        checks.expect(f'refused {raw}', True)

for name, shown in [('Kitchen.NAS', 'Kitchen\\.NAS'), ('a\\b', 'a\\\\b'), ('t\tn\n\x7f', 't\\009n\\010\\127'),
                    (wire.label_text(b'B\xffz'), 'B\\255z'), ('🍕 é', '🍕 é')]:
    check(f'instance {name!r}', wire.show_instance(name), shown)
    check(f'round trip {name!r}', wire.split_labels(wire.full_name(name, '_http._tcp.local.'))[0], name)
for raw, shown in [(b'path=/a b', '"path=/a b"'), (b'q="\\', '"q=\\"\\\\"'), (b'k=\xff\x00', '"k=\\xff\\x00"'),
                   ('é'.encode(), '"é"'), (b'', '""')]:
    check(f'TXT {raw!r}', wire.quote_txt(raw), shown)
check('TXT [] equals [""]', wire.same_txt([], [b'']), True)
check('addresses sorted', wire.sort_addresses(['fe80::2', '198.18.0.20', '198.18.0.3']),
      ['198.18.0.3', '198.18.0.20', 'fe80::2'])

sys.exit(checks.exit_status())
