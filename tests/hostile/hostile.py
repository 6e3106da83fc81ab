#!/usr/bin/python3
"""lanprobe on a hostile LAN: real services advertised by a python-zeroconf responder while other
hosts send malformed, spoofed, misleading or flooding mDNS traffic. Each time lanprobe must keep
running, end on time and list the real services correctly.

    hostile.py GROUP LANPROBE [SESSION_WATCH]   GROUP: malformed | spoofed | names | flood | oneshot_flood
A PASS or FAIL line per check (tests/support/checks.py) among the measurements and a tally.
Exit 0 pass, 1 fail, 77 when the test LAN cannot run here. HOSTILE_FLOOD_SECONDS (10) sets the
floods' length (30 in the full run)."""

import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
# Run outside CTest (scripts/bench.sh, by hand): CTest's PYTHONPATH, which the flood tools in the nodes inherit.
LAB_PATH = [os.path.normpath(os.path.join(HERE, '..', x)) for x in ('lan', 'support')]
if __name__ == '__main__' and not set(LAB_PATH) <= set(os.environ.get('PYTHONPATH', '').split(os.pathsep)):
    os.environ['PYTHONPATH'] = os.pathsep.join(LAB_PATH + [x for x in [os.environ.get('PYTHONPATH')] if x])
    os.execv(sys.executable, [sys.executable] + sys.argv)
import lanlab  # noqa: E402
from checks import SKIP, Checks  # noqa: E402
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
        _, status, usage = os.wait4(self.p.pid, 0)
        self.elapsed = time.monotonic() - self.t0
        self.cpu_s = usage.ru_utime + usage.ru_stime
        self.rc = os.waitstatus_to_exitcode(status)

    def finish(self):
        self._watch.join(self.seconds + 60)
        if self._watch.is_alive():
            self.p.kill()
            self._watch.join()
        self._errt.join()
        self.out, self.err = self._out.decode('utf-8', 'replace'), self._err[0].decode('utf-8', 'replace')
        return self

    def verdicts(self, expected, may_add=(), may_add_prefix=None):
        """The run's checks as (what, ok, detail): exit status, duration, lines. MAY_ADD: names that
        may be listed besides EXPECTED (or any name starting with MAY_ADD_PREFIX)."""
        lines = self.out.split('\n')
        sites = [x for x in lines[:-2] if x]
        missing = [x for x in expected if x not in sites]
        extra = [x for x in sites if x not in expected and x.split('\t')[0] not in may_add
                 and not (may_add_prefix and x.startswith(may_add_prefix))]
        return [
            ('exits 0', self.rc == 0, f'exit status {self.rc}, stderr {self.err.strip()!r}'),
            (f'ends within {SLACK} s after --seconds {self.seconds}',
             self.seconds <= self.elapsed <= self.seconds + SLACK, f'ran {self.elapsed:.1f} s'),
            ('lists every real service', not missing, f'missing {missing}'),
            ('lists nothing else', not extra, unexpected(extra)),
            ('output ends with the completion line',
             lines[-2:] == [f'Discovery completed: {len(sites)} website(s).', ''] or self.rc != 0,
             f'ends with {lines[-3:]!r}')]


def unexpected(extra):
    return f'unexpected {extra[:5]}' + (f' and {len(extra) - 5} more' if len(extra) > 5 else '')


def record(checks, what, verdicts):
    """Records VERDICTS ((what, ok, detail) each) as checks named after WHAT; whether all passed."""
    return all([checks.expect(f'{what}: {name}', ok, detail) for name, ok, detail in verdicts])


def failures(verdicts):
    return [f'{name}: {detail}' for name, ok, detail in verdicts if not ok]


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
        why = failures(probe.finish().verdicts(expected, rest[-1]))
        if why:
            culprits.append(f'{name}: {"; ".join(why)}')
    return culprits or ['no single datagram fails alone; only the whole set']


def group_malformed(lab, lanprobe, checks):
    expected = real_lab(lab)
    items = cases.malformed()
    may_add = set().union(*(extra for _, _, extra in items))
    probe = Probe(lab, lanprobe, 5)
    # Once while the real services are being resolved, once when they are listed.
    send_all(lab, [b for _, b, _ in items])
    time.sleep(1.5)
    send_all(lab, [b for _, b, _ in items])
    verdicts = probe.finish().verdicts(expected, may_add)
    print(f'{len(items)} malformed datagrams, sent twice: lanprobe exit {probe.rc}, {probe.elapsed:.1f} s, '
          f'peak RSS {probe.rss_kb} kB')
    if not record(checks, 'lanprobe among malformed datagrams', verdicts):
        print('  alone: ' + '\n  alone: '.join(
            bisect(lab, lanprobe, expected, items, lambda n, b, e: (time.sleep(1), send_all(lab, [b])))))


def group_spoofed(lab, lanprobe, checks):
    expected = real_lab(lab)
    items = cases.spoofs('Real NAS')
    probe = Probe(lab, lanprobe, 12)
    time.sleep(1.0)  # the real services are listed; goodbyes would remove them 1 s after they count
    for _, data, opts, _ in items:
        lab.inject(data, **opts)
    left = probe.t0 + probe.seconds - time.monotonic()
    verdicts = probe.finish().verdicts(expected) + [
        ('the datagrams were sent with 1.5 s of the run left', left >= 1.5,
         f'{left:.1f} s of the run left: nothing was tested')]
    print(f'{len(items)} spoofed datagrams: lanprobe exit {probe.rc}, {probe.elapsed:.1f} s')
    if not record(checks, 'lanprobe among spoofed datagrams', verdicts):
        print('  alone: ' + '\n  alone: '.join(bisect(
            lab, lanprobe, expected, [(n, d, o, e) for n, d, o, e in items],
            lambda n, d, o, e: (time.sleep(1), lab.inject(d, **o)))))
    # An on-link host (mon) sending a goodbye for another host's instance: indistinguishable from
    # the owner's own on the wire, so it may remove it; lanprobe must still run and keep the rest.
    # The same fake answer from an on-link host and port 5353 is taken: the datagrams above are
    # refused for their source, not for their content.
    probe = Probe(lab, lanprobe, 4)
    time.sleep(1.0)
    lab.inject(dnspacket.goodbye('Real NAS', '_http._tcp'))
    lab.inject(items[0][1])
    verdicts = probe.finish().verdicts([x for x in expected if not x.startswith('Real NAS\thttp:')],
                                       {'Real NAS', 'Fake Spoof'}) + [
        ('the fake answer is taken from an on-link host', 'Fake Spoof\t' in probe.out,
         'it was not: the check above proves nothing')]
    gone = expected[1] not in probe.out
    print(f'on-link goodbye for another host\'s "Real NAS" (http): {"removed" if gone else "kept"}; '
          f'lanprobe exit {probe.rc}')
    record(checks, 'on-link goodbye', verdicts)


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


def group_names(lab, lanprobe, checks):
    real = real_lab(lab)
    [node] = lab.publish({'responder': 'zeroconf', 'hostname': 'namehost', 'services': [
        {'name': raw, 'type': '_http._tcp', 'port': 9000 + i, 'txt': []} for i, (raw, _) in enumerate(MISLEADING)]})
    address = lab.state()['nodes'][node]['addresses'][0]
    expected = real + [f'{shown}\thttp://{address}:{9000 + i}/' for i, (_, shown) in enumerate(MISLEADING)]
    probe = Probe(lab, lanprobe, 3).finish()
    lines = probe.out.split('\n')
    bad = [x for x in lines[:-2] if x.count('\t') != 1 or any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f
                                                                  or c in '\u2028\u2029' for c in x if c != '\t')]
    verdicts = probe.verdicts(expected) + [
        # The sites, the completion line, the final empty piece.
        ('one line per site and the completion line', len(lines) == len(expected) + 2,
         f'{len(lines) - 1} lines for {len(expected)} sites and the completion line'),
        ('no line a line-based reader would misread', not bad, f'misread: {bad!r}')]
    print(f'{len(MISLEADING)} misleading names: lanprobe exit {probe.rc}, {len(lines) - 2} site lines')
    if not record(checks, 'misleading names', verdicts):
        print(probe.out)


def run_under_flood(lab, argv, run_s, flood_s):
    """ARGV in the client while one host floods; (its Probe-like result, the flood's report)."""
    probe = Probe(lab, argv[0], run_s, argv[1:] or None)
    time.sleep(1.0)
    flood = lab.popen([PY, os.path.join(HERE, 'flood.py'), '--rate', '10000', '--seconds', str(flood_s)],
                      node='mon', stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    probe.finish()
    flood.wait(timeout=flood_s + 60)
    return probe, flood.stderr.read().strip()


def group_flood(lab, lanprobe, watch, seconds, checks):
    """10,000 distinct fake instances a second from one host."""
    expected = real_lab(lab)
    # Sanitizer builds keep freed memory in quarantine or shadow it: their RSS says nothing about our bounds.
    with open(lanprobe, 'rb') as f:
        image = f.read()
    cap_mb = 1 << 20 if b'__asan_init' in image or b'__tsan_init' in image else 64
    # The client's limits are notices, not failures: lanprobe runs to its deadline and lists the
    # real services, within the memory cap.
    probe, sent = run_under_flood(lab, [lanprobe], int(seconds) + 3, seconds)
    err = [x for x in probe.err.split('\n') if x]
    print(f'lanprobe under flood ({sent}): exit {probe.rc} after {probe.elapsed:.1f} s of --seconds {probe.seconds}, '
          f'peak RSS {probe.rss_kb / 1024:.1f} MB, stderr {err}')
    record(checks, 'lanprobe under flood', probe.verdicts(expected, may_add_prefix='Flood ') + [
        (f'peak RSS within {cap_mb} MB', probe.rss_kb <= cap_mb * 1024, f'peak RSS {probe.rss_kb / 1024:.1f} MB')])
    # A session that browses on through the whole flood keeps the real services, stays within
    # the cap; the limits reach the client's monitor as notices, not as session failures.
    watch_s = int(seconds) + 3
    probe, sent = run_under_flood(lab, [watch, str(watch_s)], watch_s, seconds)
    lines = [x for x in probe.out.split('\n') if x]
    err = [x for x in probe.err.split('\n') if x]
    flooded = sum(1 for x in lines if x.startswith('Flood'))
    print(f'session through the flood ({sent}): exit {probe.rc}, peak RSS {probe.rss_kb / 1024:.1f} MB, '
          f'{flooded} flood instances listed at the end, failures reported: {err}')
    missing = [x for x in expected if x not in lines]
    record(checks, 'session through the flood', [
        ('keeps every real service', not missing, f'missing {missing}'),
        ('exits 0', probe.rc == 0, f'exit status {probe.rc}'),
        ('reports each limit once', len(set(err)) == len(err), f'reported {err}'),
        (f'peak RSS within {cap_mb} MB', probe.rss_kb <= cap_mb * 1024, f'peak RSS {probe.rss_kb / 1024:.1f} MB')])


OFFLINK = {4: '203.0.113.9', 6: '2001:db8::9'}
OTHER_HOST = {4: '198.18.0.99', 6: 'fe80::99'}  # on the link, but no host a follow-up went to
GROWTH_KB = 16 * 1024  # what a one-shot flood may add to lanprobe's peak RSS
BLOCKED = 'Multicast DNS replies do not reach this computer'


def one_shot_ports(lab, pid, timeout=10.0):
    """{4: port, 6: port}: the UDP ports other than 5353 that process PID holds in the client, its
    one-shot sockets (as many as are open by TIMEOUT)."""
    deadline = time.monotonic() + timeout
    while True:
        ports = {}
        for family in (4, 6):
            p = lab.exec(['ss', '-uanpH', f'-{family}'], capture_output=True, text=True)
            for line in p.stdout.splitlines():
                fields = line.split()
                if f'pid={pid},' in line and len(fields) >= 4:
                    port = int(fields[3].rsplit(':', 1)[1])
                    if port != 5353:
                        ports[family] = port
        if len(ports) == 2 or time.monotonic() > deadline:
            return ports
        time.sleep(0.05)


def udp_counters(lab):
    """The client's kernel UDP counters, IPv4 and IPv6 summed: datagrams delivered to sockets and
    dropped for a full receive buffer."""
    p = lab.exec(['cat', '/proc/net/snmp', '/proc/net/snmp6'], capture_output=True, text=True, check=True)
    lines = p.stdout.splitlines()
    udp = [x.split()[1:] for x in lines if x.startswith('Udp:')]
    v4 = dict(zip(udp[0], map(int, udp[1])))
    v6 = dict(x.split() for x in lines if x.startswith('Udp6'))
    return {'delivered': v4['InDatagrams'] + int(v6['Udp6InDatagrams']),
            'buffer_full': v4['RcvbufErrors'] + int(v6['Udp6RcvbufErrors'])}


def run_under_one_shot_flood(lab, argv, run_s, flood_s, rate=10000, kinds=None):
    """ARGV in the client while mon floods its one-shot ports (oneshot_flood.py, RATE datagrams a
    second of KINDS); (its Probe, the flood's report or None, the ports ss showed). The flood listens
    before ARGV starts, so that it hears every one-shot query, the first one too."""
    client = lab.state()['nodes']['client']['addresses']
    cmd = [PY, os.path.join(HERE, 'oneshot_flood.py'), '--rate', str(rate), '--seconds', str(flood_s)]
    cmd += ['--kinds', ','.join(kinds)] if kinds else []
    for family, address in ((4, client[0]), (6, client[1])):
        cmd += [f'--client{family}', address, f'--offlink{family}', OFFLINK[family],
                f'--otherhost{family}', OTHER_HOST[family]]
    before = udp_counters(lab)
    flood = lab.popen(cmd, node='mon', stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if flood.stderr.readline().strip() != 'listening':
        flood.kill()
        raise lanlab.LabError(f'oneshot_flood.py did not start: {flood.communicate()[1].strip()}')
    probe = Probe(lab, argv[0], run_s, argv[1:] or None)
    ports = one_shot_ports(lab, probe.p.pid)
    if len(ports) != 2:
        probe.p.kill()
        probe.finish()
        flood.kill()
        flood.communicate()
        return probe, None, ports
    probe.finish()
    out, err = flood.communicate(timeout=flood_s + 60)
    if flood.returncode:
        raise lanlab.LabError(f'oneshot_flood.py failed: {err.strip()}')
    report = json.loads(out)
    report['client_udp'] = {k: v - before[k] for k, v in udp_counters(lab).items()}
    return probe, report, ports


def flood_verdicts(report, ports):
    """What makes a one-shot flood's run prove what it should, as (what, ok, detail)."""
    if report is None:
        return [('one-shot sockets found with ss', False, f'none found (ports {ports})')]
    seen = {int(f): p for f, p in report['source_ports'].items()}
    follow_ups = {int(f): n for f, n in report['follow_ups'].items()}
    follow_up_ports = {int(f): p for f, p in report['follow_up_ports'].items()}
    unaimed = [k for k, n in report['aimed'].items() if n == 0]
    return [
        ('one-shot queries came from the ports ss showed', all(seen[f] == [ports[f]] for f in (4, 6)),
         f'from ports {seen}, ss showed {ports}'),
        ('rounds heard on both families', min(report['rounds'].values()) != 0,
         f'rounds {report["rounds"]}: the IDs were never live'),
        ('follow-ups to mon heard on both families during the flood', min(follow_ups.values()) != 0,
         f'follow-ups {follow_ups}, lure replies {report["lure_replies"]}: the follow-up path was not exercised'),
        ('follow-ups came from the ports ss showed',
         not any(p and p != [ports[f]] for f, p in follow_up_ports.items()),
         f'from ports {follow_up_ports}, ss showed {ports}'),
        ('every kind sent with the round or follow-up it needs', not unaimed, f'never aimed: {unaimed}')]


def group_oneshot_flood(lab, lanprobe, watch, seconds, checks):
    """The door closed by the client's firewall, so rounds of one-shot queries run; mon floods the
    one-shot ports with ~10,000 unicast datagrams a second that must all be refused. Mon also lures
    follow-ups to itself (a browse answer without SRV or TXT): its "Oneshot lure" is never resolved,
    so it is never listed, and is unexpected like every flood instance."""
    expected = real_lab(lab)
    lab.firewall(True)
    # Deprecated, the other host's IPv6 address is never the source the kernel picks for mon's own
    # datagrams (a /128 would otherwise win over fe80::3/64 by the longest matching prefix).
    for family in (4, 6):
        for address in (OFFLINK[family], OTHER_HOST[family]):
            lab.exec(['ip', 'addr', 'add', f'{address}/{32 if family == 4 else 128}', 'dev', 'lab0'] +
                     (['nodad'] if family == 6 else []) +
                     (['preferred_lft', '0'] if family == 6 and address == OTHER_HOST[6] else []),
                     node='mon', check=True)
    with open(lanprobe, 'rb') as f:
        image = f.read()
    sanitized = b'__asan_init' in image or b'__tsan_init' in image  # their RSS says nothing of ours
    cap_mb = 1 << 20 if sanitized else 64

    def check(what, probe, verdicts, blocked):
        record(checks, what, verdicts + [
            ('closed-door line shown', blocked, 'none: the one-shot path was not in use'),
            (f'peak RSS within {cap_mb} MB', probe.rss_kb <= cap_mb * 1024, f'peak RSS {probe.rss_kb / 1024:.1f} MB')])

    # Without the flood first: the same listing, and the memory the flood is measured against.
    probe = Probe(lab, lanprobe, 5).finish()
    print(f'lanprobe behind the closed door, no flood: exit {probe.rc}, {probe.elapsed:.1f} s, '
          f'{probe.cpu_s:.2f} s CPU, peak RSS {probe.rss_kb / 1024:.1f} MB')
    check('no flood', probe, probe.verdicts(expected), BLOCKED in probe.err)
    quiet_kb = probe.rss_kb
    # True answers built as the flood's are, a few a second: taken, so the flood's are refused for
    # what makes each wrong, not for their make. Those to follow-ups come from mon's own address,
    # which other-host's alone do not.
    probe, report, ports = run_under_one_shot_flood(lab, [lanprobe], 6, 5, rate=10, kinds=['control'])
    taken = [x for x in probe.out.split('\n') if x.startswith('Oneshot control ')]
    followed = [x for x in taken if x.startswith('Oneshot control follow-up ')]
    print(f'true one-shot answers from mon ({json.dumps(report)}): exit {probe.rc}, {len(taken)} listed, '
          f'{len(followed)} of them from answers to follow-ups')
    verdicts = flood_verdicts(report, ports) + (probe.verdicts(expected, may_add_prefix='Oneshot control ')
                                                if report else [])
    verdicts += [
        ('a true answer to a round from mon is taken', len(taken) != len(followed),
         'none was: the flood below proves nothing'),
        ('a true answer to a follow-up from mon is taken', bool(followed),
         'none was: other-host below proves nothing')]
    check('true answers', probe, verdicts, BLOCKED in probe.err)
    probe, report, ports = run_under_one_shot_flood(lab, [lanprobe], int(seconds) + 3, seconds)
    err = [x for x in probe.err.split('\n') if x and BLOCKED not in x]
    print(f'lanprobe under the one-shot flood ({json.dumps(report)}): exit {probe.rc} after {probe.elapsed:.1f} s '
          f'of --seconds {probe.seconds}, {probe.cpu_s:.1f} s CPU, peak RSS {probe.rss_kb / 1024:.1f} MB, '
          f'other stderr {err}')
    verdicts = flood_verdicts(report, ports) + (probe.verdicts(expected) if report else [])
    # Nothing of a refused datagram stays: memory as without the flood, well within the cap.
    verdicts.append((f'peak RSS at most {GROWTH_KB // 1024} MB over the run without the flood',
                     probe.rss_kb <= quiet_kb + GROWTH_KB or sanitized,
                     f'peak RSS {probe.rss_kb / 1024:.1f} MB, without the flood {quiet_kb / 1024:.1f} MB'))
    check('lanprobe under the one-shot flood', probe, verdicts, BLOCKED in probe.err)
    # A session browsing on through the flood keeps exactly the real services.
    watch_s = int(seconds) + 3
    probe, report, ports = run_under_one_shot_flood(lab, [watch, str(watch_s)], watch_s, seconds)
    lines = [x for x in probe.out.split('\n') if x]
    sites = [x for x in lines if '\t' in x]
    err = [x for x in probe.err.split('\n') if x]
    print(f'session through the one-shot flood ({json.dumps(report)}): exit {probe.rc}, {probe.cpu_s:.1f} s CPU, '
          f'peak RSS {probe.rss_kb / 1024:.1f} MB, {len(sites)} sites listed, failures reported: {err}')
    missing = [x for x in expected if x not in sites]
    extra = [x for x in sites if x not in expected]
    check('session through the one-shot flood', probe, flood_verdicts(report, ports) + [
        ('keeps every real service', not missing, f'missing {missing}'),
        ('lists nothing else', not extra, unexpected(extra)),
        ('exits 0', probe.rc == 0, f'exit status {probe.rc}'),
        ('reports no failure', not err, f'failures reported {err}')], 'multicast blocked' in lines)
    dropped = lab.firewall_dropped()
    print(f'the client\'s firewall dropped {dropped} inbound UDP datagrams')
    checks.expect('the client\'s firewall dropped inbound datagrams', dropped != 0,
                  'it dropped nothing: the door was never closed by it')


def main():
    group, lanprobe = sys.argv[1], os.path.abspath(sys.argv[2])
    why = lanlab.unavailable()
    if why:
        print(f'SKIP: {why}')
        return SKIP
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    checks = Checks(group)
    flood_s = float(os.environ.get('HOSTILE_FLOOD_SECONDS', '10'))
    with lanlab.Lab.up() as lab:
        if group == 'malformed':
            group_malformed(lab, lanprobe, checks)
        elif group == 'spoofed':
            group_spoofed(lab, lanprobe, checks)
        elif group == 'names':
            group_names(lab, lanprobe, checks)
        elif group == 'flood':
            group_flood(lab, lanprobe, os.path.abspath(sys.argv[3]), flood_s, checks)
        elif group == 'oneshot_flood':
            group_oneshot_flood(lab, lanprobe, os.path.abspath(sys.argv[3]), flood_s, checks)
        else:
            print(f'unknown group {group!r}')
            return 2
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
