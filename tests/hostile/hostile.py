#!/usr/bin/python3
"""lanprobe on a hostile LAN: real services advertised by a python-zeroconf responder while other
hosts send malformed, spoofed, misleading or flooding mDNS traffic. Each time lanprobe must keep
running, end on time and list the real services correctly.

    hostile.py GROUP LANPROBE [SESSION_WATCH]   GROUP: malformed | spoofed | names | flood
Exit 0 pass, 1 fail, 77 when the test LAN cannot run here. HOSTILE_FLOOD_SECONDS (10) sets the
flood's length (30 in the full run)."""

import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, '..', 'lan'), HERE]
import lanlab  # noqa: E402
import cases  # noqa: E402
import dnspacket  # noqa: E402

PY = '/usr/bin/python3'
SLACK = 3.0  # seconds a loaded machine may add to a run's end
REAL = {'responder': 'zeroconf', 'hostname': 'realhost', 'services': [
    {'name': 'Real Camera', 'type': '_http._tcp', 'port': 8080, 'txt': ['path=/live']},
    {'name': 'Real NAS', 'type': '_http._tcp', 'port': 80, 'txt': ['path=/admin']},
    {'name': 'Real NAS', 'type': '_https._tcp', 'port': 8443, 'txt': ['path=/admin']}]}


def real_lines(address):
    return [f'Real Camera\thttp://{address}:8080/live', f'Real NAS\thttp://{address}/admin',
            'Real NAS\thttps://realhost.local:8443/admin']


class Probe:
    """lanprobe running in the client; its output, exit status, duration and peak RSS."""

    def __init__(self, lab, lanprobe, seconds, argv=None):
        self.seconds, self.t0 = seconds, time.monotonic()
        argv = [lanprobe] + (argv if argv is not None else ['--seconds', str(seconds)])
        self.p = subprocess.Popen(lab.command(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._err = []
        self._errt = threading.Thread(target=lambda: self._err.append(self.p.stderr.read()))
        self._errt.start()
        self._watch = threading.Thread(target=self._wait)  # takes the end time as it happens
        self._watch.start()
        # Peak RSS as VmHWM after the exec: ru_maxrss would count the Python image that forked it.
        self.rss_kb, comm = 0, os.path.basename(argv[0])[:15]
        threading.Thread(target=self._sample, args=(comm,), daemon=True).start()

    def _sample(self, comm):
        while self._watch.is_alive():
            try:
                with open(f'/proc/{self.p.pid}/comm') as f:
                    if f.read().strip() == comm:
                        with open(f'/proc/{self.p.pid}/status') as f:
                            hwm = [int(x.split()[1]) for x in f if x.startswith('VmHWM:')]
                        self.rss_kb = max([self.rss_kb] + hwm)
            except (OSError, ValueError):
                return
            time.sleep(0.02)

    def _wait(self):
        self._out = self.p.stdout.read()
        _, status, _ = os.wait4(self.p.pid, 0)
        self.elapsed = time.monotonic() - self.t0
        self.rc = os.waitstatus_to_exitcode(status)

    def finish(self):
        self._watch.join(self.seconds + 60)
        if self._watch.is_alive():
            self.p.kill()
            self._watch.join()
        self._errt.join()
        self.out, self.err = self._out.decode('utf-8', 'replace'), self._err[0].decode('utf-8', 'replace')
        return self

    def problems(self, expected, may_add=(), may_add_prefix=None):
        """What is wrong with the run: exit status, duration, lines. MAY_ADD: names that may be
        listed besides EXPECTED (or any name starting with MAY_ADD_PREFIX)."""
        why = []
        if self.rc != 0:
            why.append(f'exit status {self.rc}, stderr {self.err.strip()!r}')
        if not self.seconds <= self.elapsed <= self.seconds + SLACK:
            why.append(f'ran {self.elapsed:.1f} s for --seconds {self.seconds}')
        lines = self.out.split('\n')
        sites = [x for x in lines[:-2] if x]
        missing = [x for x in expected if x not in sites]
        extra = [x for x in sites if x not in expected and x.split('\t')[0] not in may_add
                 and not (may_add_prefix and x.startswith(may_add_prefix))]
        if missing:
            why.append(f'missing {missing}')
        if extra:
            why.append(f'unexpected {extra[:5]}' + (f' and {len(extra) - 5} more' if len(extra) > 5 else ''))
        if lines[-2:] != [f'Discovery completed: {len(sites)} website(s).', ''] and self.rc == 0:
            why.append(f'output does not end with the completion line: {lines[-3:]!r}')
        return why


def send_all(lab, packets, node='mon', **opts):
    """Sends PACKETS from NODE in one go (multicast from port 5353 unless OPTS say otherwise)."""
    with tempfile.NamedTemporaryFile('w', suffix='.hex', dir=lab.dir, delete=False) as f:
        f.write('\n'.join(p.hex() for p in packets))
    argv = [PY, os.path.join(HERE, 'send.py'), f.name]
    for k, v in opts.items():
        argv += [f'--{k}', str(v)]
    try:
        p = lab.exec(argv, node=node, capture_output=True, text=True, timeout=120)
        if p.returncode:
            raise lanlab.LabError(f'send.py failed: {p.stderr.strip()}')
        return p.stderr.strip()
    finally:
        os.unlink(f.name)


def real_lab(lab):
    [node] = lab.publish(REAL)
    return real_lines(lab.state()['nodes'][node]['addresses'][0])


def bisect(lab, lanprobe, expected, items, run_one):
    """After a failed run of ITEMS together: which of them fail alone."""
    culprits = []
    for name, *rest in items:
        probe = Probe(lab, lanprobe, 4)
        run_one(name, *rest)
        why = probe.finish().problems(expected, rest[-1])
        if why:
            culprits.append(f'{name}: {"; ".join(why)}')
    return culprits or ['no single datagram fails alone; only the whole set']


def group_malformed(lab, lanprobe):
    expected = real_lab(lab)
    items = cases.malformed()
    may_add = set().union(*(extra for _, _, extra in items))
    probe = Probe(lab, lanprobe, 5)
    # Once while the real services are being resolved, once when they are listed.
    send_all(lab, [b for _, b, _ in items])
    time.sleep(1.5)
    send_all(lab, [b for _, b, _ in items])
    why = probe.finish().problems(expected, may_add)
    print(f'{len(items)} malformed datagrams, sent twice: lanprobe exit {probe.rc}, {probe.elapsed:.1f} s, '
          f'peak RSS {probe.rss_kb} kB')
    if why:
        print('FAIL: ' + '; '.join(why))
        print('  alone: ' + '\n  alone: '.join(
            bisect(lab, lanprobe, expected, items, lambda n, b, e: (time.sleep(1), send_all(lab, [b])))))
        return 1
    return 0


def group_spoofed(lab, lanprobe):
    expected = real_lab(lab)
    items = cases.spoofs('Real NAS')
    probe = Probe(lab, lanprobe, 12)
    time.sleep(1.0)  # the real services are listed; goodbyes would remove them 1 s after they count
    for _, data, opts, _ in items:
        lab.inject(data, **opts)
    left = probe.t0 + probe.seconds - time.monotonic()
    why = probe.finish().problems(expected)
    if left < 1.5:
        why.append(f'the datagrams took too long to send ({left:.1f} s of the run left): nothing was tested')
    print(f'{len(items)} spoofed datagrams: lanprobe exit {probe.rc}, {probe.elapsed:.1f} s')
    status = 0
    if why:
        print('FAIL: ' + '; '.join(why))
        print('  alone: ' + '\n  alone: '.join(bisect(
            lab, lanprobe, expected, [(n, d, o, e) for n, d, o, e in items],
            lambda n, d, o, e: (time.sleep(1), lab.inject(d, **o)))))
        status = 1
    # An on-link host (mon) sending a goodbye for another host's instance: indistinguishable from
    # the owner's own on the wire, so it may remove it; lanprobe must still run and keep the rest.
    # The same fake answer from an on-link host and port 5353 is taken: the datagrams above are
    # refused for their source, not for their content.
    probe = Probe(lab, lanprobe, 4)
    time.sleep(1.0)
    lab.inject(dnspacket.goodbye('Real NAS', '_http._tcp'))
    lab.inject(items[0][1])
    why = probe.finish().problems([x for x in expected if not x.startswith('Real NAS\thttp:')],
                                  {'Real NAS', 'Fake Spoof'})
    if 'Fake Spoof\t' not in probe.out:
        why.append('the fake answer was not taken from an on-link host either: the check above proves nothing')
    gone = expected[1] not in probe.out
    print(f'on-link goodbye for another host\'s "Real NAS" (http): {"removed" if gone else "kept"}; '
          f'lanprobe exit {probe.rc}')
    if why:
        print('FAIL (on-link goodbye): ' + '; '.join(why))
        status = 1
    return status


MISLEADING = [
    ('Bank\u202e\u2066nigoL', 'Bank\u202e\u2066nigoL'),               # bidi overrides stay as they are
    ('Pay\u200bPal\u200d\ufeff', 'Pay\u200bPal\u200d\ufeff'),          # zero-width characters too
    ('Evil\nDiscovery completed: 99 website(s).', 'Evil\\nDiscovery completed: 99 website(s).'),
    ('Tab\tFake\thttp://evil.example/', 'Tab\\tFake\\thttp://evil.example/'),
    ('CR\rOverwrite', 'CR\\rOverwrite'),
    ('Esc\x1b[2Jclear', 'Esc\\u{1b}[2Jclear'),
    ('Del\x7fBell\x07', 'Del\\u{7f}Bell\\u{7}'),
    ('Next\u0085Line', 'Next\\u{85}Line'),
    ('Line\u2028Para\u2029', 'Line\\u{2028}Para\\u{2029}'),
    ('L' + 'o' * 61 + 'g', 'L' + 'o' * 61 + 'g'),                  # 63 octets, the longest label
    ('\u00e9' * 31, '\u00e9' * 31),                                    # 62 octets of two-byte characters
]


def group_names(lab, lanprobe):
    real = real_lab(lab)
    [node] = lab.publish({'responder': 'zeroconf', 'hostname': 'namehost', 'services': [
        {'name': raw, 'type': '_http._tcp', 'port': 9000 + i, 'txt': []} for i, (raw, _) in enumerate(MISLEADING)]})
    address = lab.state()['nodes'][node]['addresses'][0]
    expected = real + [f'{shown}\thttp://{address}:{9000 + i}/' for i, (_, shown) in enumerate(MISLEADING)]
    probe = Probe(lab, lanprobe, 3).finish()
    why = probe.problems(expected)
    lines = probe.out.split('\n')
    if len(lines) != len(expected) + 2:  # the sites, the completion line, the final empty piece
        why.append(f'{len(lines) - 1} lines for {len(expected)} sites and the completion line')
    bad = [x for x in lines[:-2] if x.count('\t') != 1 or any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f
                                                                  or c in '\u2028\u2029' for c in x if c != '\t')]
    if bad:
        why.append(f'lines that a line-based reader would misread: {bad!r}')
    print(f'{len(MISLEADING)} misleading names: lanprobe exit {probe.rc}, {len(lines) - 2} site lines')
    if why:
        print('FAIL: ' + '; '.join(why))
        print(probe.out)
        return 1
    return 0


def run_under_flood(lab, argv, run_s, flood_s):
    """ARGV in the client while one host floods; (its Probe-like result, the flood's report)."""
    probe = Probe(lab, argv[0], run_s, argv[1:] or None)
    time.sleep(1.0)
    flood = lab.popen([PY, os.path.join(HERE, 'flood.py'), '--rate', '10000', '--seconds', str(flood_s)],
                      node='mon', stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    probe.finish()
    flood.wait(timeout=flood_s + 60)
    return probe, flood.stderr.read().strip()


def group_flood(lab, lanprobe, watch, seconds):
    """10,000 distinct fake instances a second from one host."""
    expected = real_lab(lab)
    # Sanitizer builds keep freed memory in quarantine or shadow it: their RSS says nothing about our bounds.
    with open(lanprobe, 'rb') as f:
        image = f.read()
    cap_mb = 1 << 20 if b'__asan_init' in image or b'__tsan_init' in image else 64
    status = 0
    # The client's limits are notices, not failures: lanprobe runs to its deadline and lists the
    # real services, within the memory cap.
    probe, sent = run_under_flood(lab, [lanprobe], int(seconds) + 3, seconds)
    err = [x for x in probe.err.split('\n') if x]
    print(f'lanprobe under flood ({sent}): exit {probe.rc} after {probe.elapsed:.1f} s of --seconds {probe.seconds}, '
          f'peak RSS {probe.rss_kb / 1024:.1f} MB, stderr {err}')
    why = probe.problems(expected, may_add_prefix='Flood ')
    if why:
        print('FAIL (lanprobe): ' + '; '.join(why))
        status = 1
    if probe.rss_kb > cap_mb * 1024:
        print(f'FAIL (lanprobe): peak RSS {probe.rss_kb / 1024:.1f} MB over {cap_mb} MB')
        status = 1
    # A session that browses on through the whole flood keeps the real services, stays within
    # the cap; the limits reach the client's monitor as notices, not as session failures.
    watch_s = int(seconds) + 3
    probe, sent = run_under_flood(lab, [watch, str(watch_s)], watch_s, seconds)
    lines = [x for x in probe.out.split('\n') if x]
    err = [x for x in probe.err.split('\n') if x]
    flooded = sum(1 for x in lines if x.startswith('Flood'))
    print(f'session through the flood ({sent}): exit {probe.rc}, peak RSS {probe.rss_kb / 1024:.1f} MB, '
          f'{flooded} flood instances listed at the end, failures reported: {err}')
    why = [f'missing {x!r}' for x in expected if x not in lines]
    if probe.rc != 0:
        why.append(f'exit status {probe.rc}')
    if len(set(err)) != len(err):
        why.append('a limit was reported more than once')
    if probe.rss_kb > cap_mb * 1024:
        why.append(f'peak RSS {probe.rss_kb / 1024:.1f} MB over {cap_mb} MB')
    if why:
        print('FAIL (session): ' + '; '.join(why))
        status = 1
    return status


def main():
    group, lanprobe = sys.argv[1], os.path.abspath(sys.argv[2])
    why = lanlab.unavailable()
    if why:
        print(f'SKIP: {why}')
        return 77
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    with lanlab.Lab.up() as lab:
        if group == 'malformed':
            return group_malformed(lab, lanprobe)
        if group == 'spoofed':
            return group_spoofed(lab, lanprobe)
        if group == 'names':
            return group_names(lab, lanprobe)
        if group == 'flood':
            return group_flood(lab, lanprobe, os.path.abspath(sys.argv[3]),
                               float(os.environ.get('HOSTILE_FLOOD_SECONDS', '10')))
    print(f'unknown group {group!r}')
    return 2


if __name__ == '__main__':
    sys.exit(main())
