"""Side-by-side discovery benchmarks in the test LAN: ours (SiteDiscovery through discovery_bench)
against a python-zeroconf browser and avahi-browse on avahi-daemon, every figure taken in the same
run. Prints tables B1..B4, B6 and B7 and writes every sample as JSON. Run by scripts/bench.sh (root).

Environment: BENCH_ROUNDS (7), BENCH_SLOW_ROUNDS (rounds of avahi-browse for 1,000 services, 2),
BENCH_COST_SECONDS (60), BENCH_STEADY_SECONDS (0 = skip the steady-state window),
BENCH_ONLY (e.g. "B1,B3"), BENCH_OUT (JSON file), BENCH_LOSS (percent, 2), BENCH_STACKS (e.g. "ours"
for a quick look at our side alone), BENCH_KILL_ROUNDS (rounds of each B6 case, 1), BENCH_CLOSED_STEADY_SECONDS (B7's steady window, 60)."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path[:0] = [os.path.join(ROOT, 'tests', 'lan'), os.path.join(ROOT, 'tests', 'hostile'),
                os.path.join(ROOT, 'tests', 'support'), HERE]
import lanlab  # noqa: E402
from lanlab.lab import AGENT  # noqa: E402
import dnspacket  # noqa: E402
import clients  # noqa: E402
from query_watch import QueryWatch, asks_srv  # noqa: E402

ENV = os.environ.get
ROUNDS = int(ENV('BENCH_ROUNDS', '7'))
SLOW_ROUNDS = int(ENV('BENCH_SLOW_ROUNDS', '2'))
COST_S = float(ENV('BENCH_COST_SECONDS', '60'))
STEADY_S = float(ENV('BENCH_STEADY_SECONDS', '0'))
LOSS = float(ENV('BENCH_LOSS', '2'))
ONLY = set(filter(None, ENV('BENCH_ONLY', 'B1,B2,B3,B4,B6,B7').split(',')))
KILL_ROUNDS = int(ENV('BENCH_KILL_ROUNDS', '1'))
STEADY7_S = float(ENV('BENCH_CLOSED_STEADY_SECONDS', '60'))
GAP = 2.5  # between runs: responders multicast a record at most once a second (RFC 6762 §6), and
# python-zeroconf responders delay multicast answers to a question asked again soon
STACKS = [s for s in ['ours', 'zeroconf', 'avahi'] if s in ENV('BENCH_STACKS', 'ours,zeroconf,avahi').split(',')]


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ LAN contents

def service_type(k):
    return '_https._tcp' if k % 5 == 4 else '_http._tcp'


def devices(kind, responders, per, prefix, hosts_per_responder=1, **ttl):
    """RESPONDERS devices of KIND with PER services on each of HOSTS_PER_RESPONDER hosts."""
    out = []
    for r in range(responders):
        svcs = []
        for h in range(hosts_per_responder):
            for k in range(per):
                s = {'name': f'{prefix} {r}-{h}-{k}', 'type': service_type(k), 'port': 8000 + k,
                     'txt': [f'path=/{k}'], **ttl}
                if h:  # further hosts of this responder, with addresses of their own
                    s.update(host=f'{prefix}{r}h{h}.local', addresses=[f'198.18.{1 + r}.{10 + h}'])
                svcs.append(s)
        out.append({'responder': kind, 'hostname': f'{prefix}{r}', 'services': svcs})
    return out


# Instance names of 6 to 19 characters, as devices name their web pages.
LABELS = ['Router', 'Printer Office', 'NAS Storage', 'Camera Backyard', 'Thermostat', 'Media Server Den',
          'Weather Station', 'Plug Kitchen', 'Garage Door Open', 'Solar Inverter', 'Doorbell', 'Music Box Hall']


def typed_devices(kind, responders, http, https, prefix):
    """RESPONDERS devices of KIND, each with HTTP _http._tcp and HTTPS _https._tcp services, one path each."""
    out = []
    for r in range(responders):
        svcs = [{'name': f'{LABELS[k % len(LABELS)]} {prefix}{r}'[:19],
                 'type': '_http._tcp' if k < http else '_https._tcp', 'port': 8000 + k, 'txt': [f'path=/ui/{k}']}
                for k in range(http + https)]
        out.append({'responder': kind, 'hostname': f'{prefix}{r}', 'services': svcs})
    return out


# ------------------------------------------------------------------ statistics and tables

def pct(values, q):
    v = sorted(values)
    if not v:
        return None
    pos = (len(v) - 1) * q
    lo = int(pos)
    return v[lo] + (v[min(lo + 1, len(v) - 1)] - v[lo]) * (pos - lo)


def fmt(x, unit=''):
    if x is None:
        return '-'
    if isinstance(x, float):
        return (f'{x:.0f}' if abs(x) >= 100 else f'{x:.1f}' if abs(x) >= 10 else f'{x:.2f}') + unit
    return f'{x}{unit}'


def ratio(a, b):
    return '-' if a is None or b in (None, 0) else f'{a / b:.2f}x'


def table(title, header, rows):
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda r: '  '.join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(r, widths)))  # noqa: E731
    print(f'\n{title}\n' + line(header) + '\n' + '  '.join('-' * w for w in widths))
    for r in rows:
        print(line(r))
    sys.stdout.flush()


# ------------------------------------------------------------------ runs

class Bench:
    def __init__(self, binary, lanprobe):
        self.binary, self.lanprobe = binary, lanprobe
        self.stacks = [s for s in STACKS if s != 'ours' or binary]
        self.results = {'rounds': ROUNDS, 'loss': LOSS, 'load_start': os.getloadavg()}

    def client(self, stack, lab, poll_ms=2):
        if stack == 'ours':
            return clients.ours(lab, self.binary, poll_ms)
        if stack == 'zeroconf':
            return clients.zeroconf(lab)
        return clients.AvahiClient(lab, os.path.join(lab.dir, 'bench-avahi'))

    def complete_run(self, stack, lab, n, timeout):
        c = self.client(stack, lab).start(n, timeout=timeout)
        r = c.finish(n, timeout) if stack == 'avahi' else c.finish(timeout=timeout + 15)
        time.sleep(GAP)
        return r

    # B1 -----------------------------------------------------------
    def b1_case(self, label, lab, n, timeout, slow_avahi=False):
        for loss in (0.0, LOSS):
            lab.loss(loss)
            case = f'{label}, {"clean" if not loss else f"{loss:g}% loss"}'
            runs = {s: [] for s in self.stacks}
            for i in range(ROUNDS):
                order = self.stacks[i % len(self.stacks):] + self.stacks[:i % len(self.stacks)]
                for s in order:
                    if s == 'avahi' and slow_avahi and i >= SLOW_ROUNDS:
                        continue
                    if len(runs[s]) >= 2 and all(r.complete_ms is None for r in runs[s][-2:]):
                        continue  # two rounds in a row never completed: the rest would not either
                    r = self.complete_run(s, lab, n, timeout)
                    runs[s].append(r)
                    log(f'  {case} round {i + 1} {s}: {fmt(r.complete_ms, " ms")} ({r.listed}/{n}) '
                        f'cpu {r.usage.cpu_s:.2f}s rss {r.usage.rss_kb // 1024} MB tx {r.usage.tx_packets}')
            self.results.setdefault('B1', {})[case] = {
                s: [{'ms': r.complete_ms, 'listed': r.listed, 'cpu_s': r.usage.cpu_s, 'rss_kb': r.usage.rss_kb,
                     'tx_packets': r.usage.tx_packets, 'tx_bytes': r.usage.tx_bytes, 'note': r.note} for r in rs]
                for s, rs in runs.items()}
        lab.loss(0)

    def b1(self):
        log('B1: 50 services on 5 Avahi responders')
        with lanlab.Lab.up() as lab:
            lab.publish(devices('avahi', 5, 10, 'av'))
            self.b1_case('50 svc / 5 Avahi', lab, 50, 15)
        log('B1: 50 services on 5 python-zeroconf responders')
        with lanlab.Lab.up() as lab:
            lab.publish(devices('zeroconf', 5, 10, 'zc'))
            self.b1_case('50 svc / 5 zeroconf', lab, 50, 15)
        log('B1: 1,000 services, 100 hosts x 10, on 10 python-zeroconf responder processes')
        with lanlab.Lab.up() as lab:
            lab.publish(devices('zeroconf', 10, 10, 'big', hosts_per_responder=10))
            self.b1_case('1000 svc / 100 hosts (zeroconf)', lab, 1000, 30, slow_avahi=True)
            if 'B4' in ONLY:
                self.b4_rss(lab, 1000)

    def print_b1(self):
        rows, cost = [], []
        for case, runs in self.results.get('B1', {}).items():
            stat = {}
            for s, rs in runs.items():
                ms = [r['ms'] for r in rs if r['ms'] is not None]
                stat[s] = (pct(ms, .5), pct(ms, .95), len(ms), len(rs))
                cost.append([case, s, fmt(pct([r['cpu_s'] for r in rs], .5)),
                             fmt(pct([r['rss_kb'] / 1024 for r in rs], .5)),
                             fmt(pct([r['tx_packets'] for r in rs], .5)), fmt(pct([r['tx_bytes'] for r in rs], .5))])
            row = [case]
            for s in self.stacks:
                p50, p95, k, n = stat.get(s, (None, None, 0, 0))
                row += [fmt(p50), fmt(p95), f'{k}/{n}']
            o = stat.get('ours', (None, None))
            for peer in ('zeroconf', 'avahi'):
                q = stat.get(peer, (None, None))
                row += [ratio(o[0], q[0]), ratio(o[1], q[1])]
            rows.append(row)
        head = ['B1 time to complete list (ms)']
        for s in self.stacks:
            head += [f'{s} p50', f'{s} p95', 'done']
        head += ['ours/zc p50', 'ours/zc p95', 'ours/avahi p50', 'ours/avahi p95']
        table('B1: time until all N services are listed (ms from the start of browsing; median and p95 over rounds)',
              head, rows)
        table('B1 cost per run (medians; for avahi the daemon, its dbus-daemon and both avahi-browse together)',
              ['case', 'stack', 'CPU-s', 'peak RSS MB', 'frames sent', 'bytes sent'], cost)

    # B2 -----------------------------------------------------------
    def b2(self):
        log(f'B2: cost with 100 services, first {COST_S:g} s' + (f' and {STEADY_S:g} s steady' if STEADY_S else ''))
        total = COST_S + STEADY_S
        out = {}
        with lanlab.Lab.up() as lab:
            lab.publish(devices('zeroconf', 10, 10, 'cost'))
            for s in self.stacks:
                c = self.client(s, lab, poll_ms=100).start(100, hold=total, timeout=total)
                t0 = time.monotonic()
                time.sleep(max(0.0, t0 + COST_S - time.monotonic()))
                first = c.mark()
                if s == 'avahi':
                    r = c.finish(0, total)
                else:
                    r = c.finish(timeout=STEADY_S + 20)
                end = r.usage
                out[s] = {'first': first.__dict__, 'total': end.__dict__, 'listed': r.listed,
                          'steady': (end - first).__dict__ if STEADY_S else None, 'note': r.note}
                log(f'  {s}: first {COST_S:g}s {first}, total {end}, listed {r.listed}')
                time.sleep(GAP)
        self.results['B2'] = out

    def print_b2(self):
        b2 = self.results.get('B2')
        if not b2:
            return
        rows = []
        for s, v in b2.items():
            f, st = v['first'], v['steady']
            rows.append([s, fmt(f['cpu_s']), fmt(v['total']['rss_kb'] / 1024), f['tx_packets'], f['tx_bytes'],
                         v['listed'], fmt(st['cpu_s']) if st else '-', st['tx_packets'] if st else '-',
                         st['tx_bytes'] if st else '-'])
        o = b2.get('ours')
        for peer in ('zeroconf', 'avahi'):
            if o and peer in b2:
                p = b2[peer]
                rows.append([f'ours/{peer}', ratio(o['first']['cpu_s'], p['first']['cpu_s']),
                             ratio(o['total']['rss_kb'], p['total']['rss_kb']),
                             ratio(o['first']['tx_packets'], p['first']['tx_packets']),
                             ratio(o['first']['tx_bytes'], p['first']['tx_bytes']), '',
                             ratio(o['steady']['cpu_s'], p['steady']['cpu_s']) if STEADY_S else '-',
                             ratio(o['steady']['tx_packets'], p['steady']['tx_packets']) if STEADY_S else '-',
                             ratio(o['steady']['tx_bytes'], p['steady']['tx_bytes']) if STEADY_S else '-'])
        table(f'B2: cost with 100 services (first {COST_S:g} s; steady = the {STEADY_S:g} s after it)',
              ['stack', 'CPU-s', 'peak RSS MB', 'frames', 'bytes', 'listed', 'steady CPU-s', 'steady frames',
               'steady bytes'], rows)

    # B7 -----------------------------------------------------------
    def b7(self):
        """Ours only, beside B1: behind a closed door as Windows Defender Firewall keeps it for a program
        without an allow rule (the client takes only replies to its own flows and, for 3 s, unicast to a
        port that sent multicast), the time to the full list through one-shot answers, and the frames
        sent a minute once steady. Last, what a host whose PTR answer of one type passes 512 bytes tells."""
        out = {}
        cases = [('50 svc / 5 Avahi (5 + 5 each), door closed', typed_devices('avahi', 5, 5, 5, 'a'), 50, True),
                 ('50 svc / 5 zeroconf, door closed', devices('zeroconf', 5, 10, 'cdz'), 50, True),
                 ('12 _http svc / 1 Avahi, door closed', typed_devices('avahi', 1, 12, 0, 'b'), 12, False)]
        for case, devs, n, steady_window in cases:
            log(f'B7: {case}')
            with lanlab.Lab.up() as lab:
                lab.publish(devs)
                lab.firewall(True)
                runs = []
                for i in range(max(ROUNDS, 8) if steady_window else 3):
                    r = self.complete_run('ours', lab, n, 5 if not steady_window else 20)
                    runs.append({'ms': r.complete_ms, 'listed': r.listed})
                    log(f'  {case} round {i + 1}: {fmt(r.complete_ms, " ms")} ({r.listed}/{n})')
                out[case] = {'n': n, 'runs': runs}
                if not steady_window:
                    continue
                c = self.client('ours', lab, poll_ms=100).start(n, hold=STEADY7_S + 60, timeout=STEADY7_S + 60)
                time.sleep(60)
                first = c.mark()
                time.sleep(STEADY7_S)
                steady = c.mark() - first
                r = c.finish(timeout=30, kill=True)
                out[case].update(steady_frames_per_min=steady.tx_packets * 60 / STEADY7_S, steady_listed=r.listed)
                log(f'  {case}: steady {steady.tx_packets} frames in {STEADY7_S:g} s, {r.listed} listed')
                time.sleep(GAP)
        self.results['B7'] = out

    def print_b7(self):
        b7 = self.results.get('B7')
        if not b7:
            return
        rows = []
        for case, v in b7.items():
            ms = [r['ms'] for r in v['runs'] if r['ms'] is not None]
            listed = [r['listed'] for r in v['runs']]
            rows.append([case, fmt(pct(ms, .5)), fmt(pct(ms, .95)), f'{len(ms)}/{len(v["runs"])}',
                         f'{min(listed)}-{max(listed)} of {v.get("n", "?")}', fmt(v.get('steady_frames_per_min'))])
        table('B7: behind a closed door as Windows keeps it: ms to the full list through one-shot answers (ours; goal '
              'p95 <= 1000), and frames sent a minute once steady (after the first minute)',
              ['case', 'p50', 'p95', 'done', 'listed', 'steady frames/min'], rows)

    # B3 -----------------------------------------------------------
    def send_from(self, lab, node, packets):
        """Sends PACKETS over IPv4 and IPv6, as a responder does; the time of the first send."""
        with tempfile.NamedTemporaryFile('w', suffix='.hex', dir=lab.dir, delete=False) as f:
            f.write('\n'.join(p.hex() for p in packets))
        p = lab.exec([clients.PY, os.path.join(ROOT, 'tests', 'hostile', 'send.py'), f.name,
                      '--to', '224.0.0.251', '--to', 'ff02::fb'], node=node,
                     capture_output=True, text=True, timeout=30)
        os.unlink(f.name)
        return float(p.stdout.split()[0])

    def b3(self, host_ttl=5, other_ttl=20):
        log(f'B3: removal (goodbye; responder killed, SRV/A TTL {host_ttl} s, PTR/TXT TTL {other_ttl} s)')
        out = {'host_ttl': host_ttl, 'other_ttl': other_ttl, 'goodbye': {}, 'killed': {}}
        with lanlab.Lab.up() as lab:
            # Goodbye: a fresh device per run, killed first so that no live responder answers the
            # client's next query and undoes the goodbye; then the goodbye from another host (the
            # source is irrelevant to all three stacks), timed from its first send.
            for i in range(ROUNDS):
                for n, s in enumerate(self.stacks):
                    tag = f'bye{i}x{n}'
                    dev = devices('zeroconf', 1, 1, tag)[0]
                    dev['hostname'] = dev['node'] = tag
                    [node] = lab.publish(dev)
                    c = self.client(s, lab).start(1, hold=30, timeout=30)
                    done = (c.wait_complete(1, 15) is not None) if s == 'avahi' else \
                        c.proc.wait_for(lambda ls: any('complete' in e for _, e in ls), 15)
                    gone = None
                    if done:
                        lab.kill(node)
                        name = f'{tag} 0-0-0'
                        t_send = self.send_from(lab, 'mon', [dnspacket.goodbye(name, '_http._tcp')])
                        key = name.replace(' ', '\\032') if s == 'avahi' else f'{name}._http._tcp.local.'
                        end = time.monotonic() + 8
                        while time.monotonic() < end and c.removed_at(key) is None:
                            time.sleep(0.01)
                        t_del = c.removed_at(key)
                        gone = None if t_del is None else (t_del - t_send) * 1000
                    (c.finish(0, 0) if s == 'avahi' else c.finish(timeout=5, kill=True))
                    out['goodbye'].setdefault(s, []).append(gone)
                    log(f'  goodbye round {i + 1} {s}: {fmt(gone, " ms")}')
                    time.sleep(GAP)
            lab.publish(devices('zeroconf', 1, 5, 'stay'))
            for n, s in enumerate(self.stacks):
                dev = devices('zeroconf', 1, 3, f'gone{n}', host_ttl=host_ttl, other_ttl=other_ttl)[0]
                dev['hostname'] = dev['node'] = f'gone{n}'  # a killed responder's name is not reused
                [node] = lab.publish(dev)
                c = self.client(s, lab).start(8, hold=other_ttl + 40, timeout=other_ttl + 40)
                done = (c.wait_complete(8, 15) is not None) if s == 'avahi' else \
                    c.proc.wait_for(lambda ls: any('complete' in e for _, e in ls), 15)
                t_kill = time.monotonic()
                lab.kill(node)
                name = f'gone{n} 0-0-0'
                key = name.replace(' ', '\\032') if s == 'avahi' else f'{name}._http._tcp.local.'
                end = t_kill + other_ttl + 30
                while done and time.monotonic() < end and c.removed_at(key) is None:
                    time.sleep(0.05)
                t_del = c.removed_at(key)
                gone = None if t_del is None else t_del - t_kill
                (c.finish(0, 0) if s == 'avahi' else c.finish(timeout=5, kill=True))
                out['killed'][s] = gone
                log(f'  killed {s}: {fmt(gone, " s")}')
                time.sleep(GAP)
        self.results['B3'] = out

    def print_b3(self):
        b3 = self.results.get('B3')
        if not b3:
            return
        rows = []
        for s in self.stacks:
            g = [x for x in b3['goodbye'].get(s, []) if x is not None]
            k = b3['killed'].get(s)
            rows.append([s, fmt(pct(g, .5)), fmt(pct(g, .95)), f"{len(g)}/{len(b3['goodbye'].get(s, []))}",
                         fmt(k, ' s') if k is not None else f"not within {b3['other_ttl'] + 30} s"])
        table(f"B3: removal. Goodbye (TTL 0 PTR; its responder gone) -> gone, ms; responder killed without goodbye -> "
              f"gone, s (SRV/A TTL {b3['host_ttl']} s, PTR/TXT TTL {b3['other_ttl']} s)",
              ['stack', 'goodbye p50', 'goodbye p95', 'seen', 'killed -> gone'], rows)

    # B6 -----------------------------------------------------------
    B6_CASES = ('a menu opening at +5 s', 'a fresh querier at +5 s', 'neither')

    def b6(self):
        """Ours only: a device killed without goodbye with Avahi's TTLs (SRV/A 120 s, PTR 4,500 s),
        gone from the list after a menu opening (discovery_bench's "reconfirm", which is what the
        tray does), after another querier starts on the LAN (POOF), or when its records expire."""
        log('B6: removal of a device killed without goodbye, Avahi\'s TTLs (SRV/A 120 s, PTR 4,500 s)')
        out = {}
        with lanlab.Lab.up() as lab:
            lab.publish(devices('zeroconf', 1, 5, 'stay'))
            stay = {f'stay 0-0-{k}.{service_type(k)}.local.' for k in range(5)}
            watch = QueryWatch(lab)
            for n, case in enumerate(self.B6_CASES):
                for i in range(KILL_ROUNDS):
                    tag = f'gone{n}x{i}'  # a killed responder's name is not reused
                    lab.publish({'responder': 'avahi', 'node': tag, 'hostname': tag,
                                 'services': [{'name': f'{tag} site', 'type': '_http._tcp', 'port': 8080, 'txt': []}]})
                    c = clients.ours(lab, self.binary).start(6, hold=200, timeout=200, commands=True)
                    done = c.proc.wait_for(lambda ls: any('complete' in e for _, e in ls), 15)
                    # Avahi announces for 4-5 s; at the hint the records are to be more than 10 s old,
                    # as between a device's announcements, or they are not in doubt.
                    time.sleep(12)
                    t_kill = time.monotonic()
                    lab.kill(tag)
                    time.sleep(max(0.0, t_kill + 5 - time.monotonic()))
                    t_hint = time.monotonic()
                    if case == self.B6_CASES[0]:
                        c.send('reconfirm')
                    elif case == self.B6_CASES[1]:
                        lab.popen([clients.PY, AGENT, 'browse', '--seconds', '15'], node='mon',
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    key = f'{tag} site._http._tcp.local.'
                    end = t_kill + 150
                    while done and time.monotonic() < end and c.removed_at(key) is None:
                        time.sleep(0.05)
                    t_del = c.removed_at(key)
                    sent = watch.queries(since=t_hint, until=t_hint + 10.5)
                    sample = {'gone_s': None if t_del is None else t_del - t_kill, 'frames': len(sent),
                              'srv_frames': sum(1 for q in sent if asks_srv(q)),
                              'stayed': stay <= c.listed(), 'listed': done}
                    c.finish(timeout=5, kill=True)
                    out.setdefault(case, []).append(sample)
                    log(f'  {case}: gone {fmt(sample["gone_s"], " s")} after the kill; the client sent '
                        f'{sample["frames"]} frames in the 10 s after +5 s ({sample["srv_frames"]} asking for SRV)'
                        f'; the 5 live sites {"stayed" if sample["stayed"] else "did NOT stay"}')
                    time.sleep(GAP)
            watch.stop()
        self.results['B6'] = out

    def print_b6(self):
        b6 = self.results.get('B6')
        if not b6:
            return
        rows = []
        for case, samples in b6.items():
            gone = [s['gone_s'] for s in samples if s['gone_s'] is not None]
            rows.append([case, fmt(pct(gone, .5), ' s') if gone else 'not within 150 s', f'{len(gone)}/{len(samples)}',
                         f"{pct([s['frames'] for s in samples], .5):g}", f"{pct([s['srv_frames'] for s in samples], .5):g}",
                         'yes' if all(s['stayed'] for s in samples) else 'NO'])
        table('B6: a device killed without goodbye, Avahi\'s TTLs (SRV/A 120 s, PTR 4,500 s), 5 live sites beside it: '
              'kill -> gone from the list (ours; median), and the frames the client sent in the 10 s after the hint '
              '(IPv4 and IPv6 copies; those asking for SRV records are the reconfirmation\'s)',
              ['hint', 'kill -> gone', 'gone', 'frames sent', 'of them SRV', 'others stayed'], rows)

    # B4 -----------------------------------------------------------
    def b4_rss(self, lab, n):
        if not self.lanprobe:
            return
        p = clients.Proc(lab.command([self.lanprobe, '--seconds', '3']), parse=str)
        p.sample_peak('lanprobe')
        p.reap(30)
        p.rss = p.hwm_kb
        sites = sum(1 for _, line in p.lines if '\t' in line)
        self.results['B4_lanprobe'] = {'services': n, 'rss_kb': p.rss, 'cpu_s': p.cpu, 'listed': sites, 'rc': p.rc}
        log(f'  lanprobe --seconds 3 with {n} services: rc {p.rc}, {sites} listed, peak RSS {p.rss} kB, cpu {p.cpu:.2f}s')

    def print_b4(self, builds):
        rows = []
        for b in builds:
            for prog in ('lanprobe', 'lanprobe.exe', 'netlantern', 'netlantern.exe', 'discovery_bench'):
                path = os.path.join(b, 'bin', prog)
                if os.path.exists(path):
                    rows.append([os.path.relpath(path, ROOT), f'{os.path.getsize(path) / 1024:.0f} KiB'
                                 + stripped_size(path)])
        lp = self.results.get('B4_lanprobe')
        if lp:
            rows.append([f"lanprobe peak RSS, {lp['services']} services ({lp['listed']} listed, exit {lp['rc']})",
                         f"{lp['rss_kb'] / 1024:.1f} MB, {lp['cpu_s']:.2f} CPU-s"])
        table('B4: footprint', ['what', 'size'], rows)


def stripped_size(path):
    """', N KiB stripped' (the build keeps debug information), or nothing without a strip tool."""
    tool = 'x86_64-w64-mingw32-strip' if path.endswith('.exe') else 'strip'
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'stripped')
        if subprocess.run([tool, '-o', out, path], capture_output=True).returncode:
            return ''
        return f', {os.path.getsize(out) / 1024:.0f} KiB stripped'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ours', help='discovery_bench binary (ours is skipped without it)')
    ap.add_argument('--lanprobe')
    ap.add_argument('--builds', nargs='*', default=[])
    args = ap.parse_args()
    why = lanlab.unavailable()
    if why:
        log(f'bench: the test LAN cannot run here: {why}')
        return 77
    ours = args.ours if args.ours and os.access(args.ours, os.X_OK) else None
    if not ours:
        log('bench: our discovery_bench is not built (the mDNS client or the discovery session is missing); '
            'the table shows the peers only')
    b = Bench(ours, args.lanprobe if args.lanprobe and os.access(args.lanprobe, os.X_OK) else None)
    t = time.monotonic()
    try:
        if 'B1' in ONLY:
            b.b1()
        if 'B7' in ONLY and b.binary:
            b.b7()
        if 'B2' in ONLY:
            b.b2()
        if 'B3' in ONLY:
            b.b3()
        if 'B6' in ONLY and b.binary:
            b.b6()
    finally:
        b.results['load_end'] = os.getloadavg()
        b.results['seconds'] = time.monotonic() - t
        out = ENV('BENCH_OUT', os.path.join(ROOT, 'build', 'bench', 'results.json'))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, 'w') as f:
            json.dump(b.results, f, indent=1)
        print(f"\nDiscovery benchmarks, {ROUNDS} rounds, load average {b.results['load_start'][0]:.1f} -> "
              f"{b.results['load_end'][0]:.1f} (2 cores shared), {b.results['seconds']:.0f} s; samples in {out}")
        b.print_b1()
        b.print_b7()
        b.print_b2()
        b.print_b3()
        b.print_b6()
        if 'B4' in ONLY:
            b.print_b4(args.builds)
    return 0


if __name__ == '__main__':
    sys.exit(main())
