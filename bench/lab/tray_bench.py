#!/usr/bin/python3
"""T1: the tray program's speed and memory in the test LAN. tray_bench (the real controller, event
loop, discovery session and refresh ticker with an in-memory tray) gives the time until a site is
in the menu, the idle cost with 20 sites and the peak RSS; netlantern on Linux, when given, the
same with its real StatusNotifierItem on a private session bus; netlantern.exe under Wine, when built,
its peak RSS with its real tray icon; and netlantern.exe's stripped size. Numbers only, each
printed beside its goal; no verdict.

Environment: BENCH_TRAY_ROUNDS (5), BENCH_TRAY_IDLE_SECONDS (60), BENCH_TRAY_WINE_SECONDS (12).
Also run in the lab's mon node as `tray_bench.py --first-frame TEXT` (prints the monotonic time
of the first frame carrying TEXT)."""

import argparse
import contextlib
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path[:0] = [os.path.join(ROOT, 'tests', 'lan'), os.path.join(ROOT, 'tests', 'tray', 'lab'), HERE]
import lanlab  # noqa: E402
import session_bus  # noqa: E402
import clients  # noqa: E402
from lanbench import table  # noqa: E402

ENV = os.environ.get
ROUNDS = int(ENV('BENCH_TRAY_ROUNDS', '5'))
IDLE_S = float(ENV('BENCH_TRAY_IDLE_SECONDS', '60'))
WINE_S = float(ENV('BENCH_TRAY_WINE_SECONDS', '12'))
SITES = 20
GAP = 2.5  # between runs, as in lanbench.py: responders answer a question asked again soon later
SETTLE_S = 3.0  # no rebuild for this long: discovery has settled
TICK = os.sysconf('SC_CLK_TCK')


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def device(tag, count):
    """A python-zeroconf device named TAG with COUNT plain-HTTP sites "<TAG> site <k>"."""
    return {'responder': 'zeroconf', 'node': tag, 'hostname': tag,
            'services': [{'name': f'{tag} site {k}', 'type': '_http._tcp', 'port': 8000 + k}
                         for k in range(count)]}


def first_frame(text, timeout=60.0):
    """Waits on lab0 for an mDNS response holding TEXT (an announcement or an answer, not a
    query) and prints its monotonic arrival time. A packet socket sees every frame without taking
    any datagram from another socket on port 5353."""
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003)) as s:
        s.bind(('lab0', 0))
        s.settimeout(timeout)
        print('ready', flush=True)
        needle = text.encode()
        while True:
            frame = s.recv(65536)
            ipv4 = frame[12:14] == b'\x08\x00'
            dns = 14 + ((frame[14] & 15) * 4 if ipv4 else 40) + 8  # IPv6 from the lab: no extension headers
            if needle in frame and len(frame) > dns + 2 and frame[dns + 2] & 0x80:
                print(f'{time.monotonic():.6f}', flush=True)
                return 0


class TrayRun:
    """One tray_bench process in the lab's client node, its lines collected as they come."""

    def __init__(self, lab, binary, seconds=3600):
        self.proc = clients.Proc(lab.command([binary, '--seconds', str(seconds)]))
        self.pid = self.proc.p.pid  # ip netns exec execs the program: the pid is tray_bench's

    def events(self):
        return [e for _, e in self.proc.lines]

    def start_s(self):
        return next((e['start_ns'] / 1e9 for e in self.events() if 'start_ns' in e), None)

    def shown_at(self, label, timeout=15.0):
        """Monotonic seconds of the first rebuild whose menu shows LABEL, or None."""
        def find(lines):
            return next((e['t_ns'] / 1e9 for _, e in lines
                         if any(s.startswith(label) for s in e.get('sites', []))), None)
        self.proc.wait_for(lambda lines: find(lines) is not None, timeout)
        return find(self.proc.lines)

    def settle(self, count, timeout=60.0):
        """Waits until the menu holds COUNT sites and has not changed for SETTLE_S."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            rebuilds = [(t, e) for t, e in self.proc.lines if 'sites' in e]
            if rebuilds and len(rebuilds[-1][1]['sites']) == count and time.monotonic() - rebuilds[-1][0] > SETTLE_S:
                return True
            time.sleep(0.1)
        return False

    def rebuilds(self):
        return sum(1 for e in self.events() if 'rebuild' in e)

    def finish(self):
        """SIGTERM, then the final line (rebuilds, hwm_kb), or {} if there was none."""
        self.proc.reap(15, kill=True)
        return next((e for e in self.events() if 'end_ns' in e), {})


def usage(pid):
    """(CPU seconds, context switches of all threads) of a live process."""
    cpu, _ = clients.proc_usage(pid)
    switches = 0
    for task in os.listdir(f'/proc/{pid}/task'):
        with contextlib.suppress(OSError), open(f'/proc/{pid}/task/{task}/status') as f:
            switches += sum(int(line.split()[1]) for line in f if 'ctxt_switches:' in line)
    return cpu, switches


def ms(values):
    return f'{statistics.median(values) * 1e3:.0f} / {max(values) * 1e3:.0f} ms ({len(values)} rounds)' \
        if values else 'no round completed'


# ------------------------------------------------------------------ Linux, fake tray

def site_in_menu_cold(lab, binary, label):
    """(a): discovery start to the site in the menu, its responder already up."""
    out = []
    for i in range(ROUNDS):
        run = TrayRun(lab, binary)
        shown = run.shown_at(label)
        run.finish()
        if shown is not None and run.start_s() is not None:
            out.append(shown - run.start_s())
        log(f'  T1 cold round {i + 1}: discovery start -> menu {fmt_s(shown, run.start_s())}')
        time.sleep(GAP)
    return out


def site_in_menu_late(lab, run):
    """(b): responders started while RUN browses: from the start of publishing and from the
    responder's first frame on the wire (seen in the mon node) to the site in the menu."""
    from_publish, from_frame = [], []
    for i in range(ROUNDS):
        tag = f'late{i}'
        label = f'{tag} site 0'
        watch = lab.popen([clients.PY, os.path.abspath(__file__), '--first-frame', label], node='mon',
                          stdout=subprocess.PIPE, text=True)
        watch.stdout.readline()  # ready
        t_publish = time.monotonic()
        lab.publish(device(tag, 1))
        shown = run.shown_at(label)
        frame = watch.stdout.readline().strip()
        watch.wait(5)
        if shown is not None:
            from_publish.append(shown - t_publish)
            if frame:
                from_frame.append(shown - float(frame))
        log(f'  T1 late round {i + 1}: publish -> menu {fmt_s(shown, t_publish)}, first frame -> menu '
            f'{fmt_s(shown, float(frame) if frame else None)}')
        time.sleep(GAP)
    return from_publish, from_frame


def fmt_s(end, start):
    return '-' if end is None or start is None else f'{(end - start) * 1e3:.0f} ms'


def idle(run):
    """CPU, wake-ups and rebuilds of RUN over IDLE_S once the menu has settled."""
    rebuilds0 = run.rebuilds()
    cpu0, switches0 = usage(run.pid)
    t0 = time.monotonic()
    time.sleep(IDLE_S)
    cpu1, switches1 = usage(run.pid)
    window = time.monotonic() - t0
    return {'cpu_s': cpu1 - cpu0, 'window': window, 'wakeups': (switches1 - switches0) / window,
            'rebuilds': run.rebuilds() - rebuilds0}


# ------------------------------------------------------------------ Linux, real tray

class RealTray:
    """netlantern itself in the client node, its icon registered with the test tray host on a
    private session bus; the bench reads the menu through dbusmenu like a panel would."""

    def __init__(self, lab, bus, program, scratch):
        self.bus, self.host = bus, bus.host()
        env = {k: v for k, v in bus.env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env['XDG_CONFIG_HOME'] = scratch
        self.process = lab.popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid  # ip netns exec execs the program
        self.name = f'org.kde.StatusNotifierItem-{self.pid}-1'
        self.registered = self.host.wait(lambda e: e.get('registered') == self.name, 30) is not None
        self.connection = bus.connect()

    def layout(self, connection=None):
        """(revision, labels of the enabled items) of the menu now."""
        menu = (connection or self.connection).get_object(self.name, '/MenuBar')
        revision, (_, _, children) = menu.GetLayout(0, -1, [], dbus_interface='com.canonical.dbusmenu')
        return int(revision), [str(p.get('label', '')) for _, p, _ in children if p.get('enabled', True)]

    def watch_for(self, label, timeout=15.0):
        """Polls the layout every 20 ms on a thread and connection of its own from now on; gives a
        function that waits for the end and answers when LABEL was first seen (monotonic s) or None."""
        seen = []

        def poll():
            connection = self.bus.connect()
            end = time.monotonic() + timeout
            while time.monotonic() < end and not seen:
                if any(s.startswith(label) for s in self.layout(connection)[1]):
                    seen.append(time.monotonic())
                time.sleep(0.02)
            connection.close()
        thread = threading.Thread(target=poll)
        thread.start()
        return lambda: (thread.join(), seen[0] if seen else None)[1]

    def settle(self, count, timeout=60.0):
        """Until the menu holds COUNT sites and its revision has not moved for SETTLE_S."""
        end, last, since = time.monotonic() + timeout, None, time.monotonic()
        while time.monotonic() < end:
            revision, labels = self.layout()
            if revision != last:
                last, since = revision, time.monotonic()
            elif sum(1 for s in labels if ' site ' in s) == count and time.monotonic() - since > SETTLE_S:
                return True
            time.sleep(0.5)
        return False

    def finish(self):
        """VmHWM (kB) before the stop, then SIGTERM."""
        hwm = 0
        with contextlib.suppress(OSError), open(f'/proc/{self.pid}/status') as f:
            hwm = next((int(line.split()[1]) for line in f if line.startswith('VmHWM:')), 0)
        self.process.terminate()
        self.process.wait(15)
        self.host.kill()
        return hwm


def real_tray(lab, program, count):
    """Rows for netlantern's own Linux tray: a late site's way into the dbusmenu layout, the idle
    cost with COUNT sites (nothing reads the menu meanwhile) and the peak RSS."""
    with tempfile.TemporaryDirectory() as scratch, session_bus.SessionBus(scratch) as bus:
        tray = RealTray(lab, bus, program, scratch)
        if not tray.registered:
            return [['netlantern (Linux tray): the item did not register', '-', '-']]
        from_publish, from_frame = [], []
        for i in range(ROUNDS):
            label = f'real{i} site 0'
            watch = lab.popen([clients.PY, os.path.abspath(__file__), '--first-frame', label], node='mon',
                              stdout=subprocess.PIPE, text=True)
            watch.stdout.readline()  # ready
            shown = tray.watch_for(label)
            t_publish = time.monotonic()
            lab.publish(device(f'real{i}', 1))
            shown = shown()
            frame = watch.stdout.readline().strip()
            watch.wait(5)
            if shown is not None:
                from_publish.append(shown - t_publish)
                if frame:
                    from_frame.append(shown - float(frame))
            log(f'  T1 real tray round {i + 1}: publish -> layout {fmt_s(shown, t_publish)}, first frame -> '
                f'layout {fmt_s(shown, float(frame) if frame else None)}')
            lab.withdraw(label)  # the idle window is to have COUNT sites
            time.sleep(GAP)
        settled = tray.settle(count)
        cpu0, switches0 = usage(tray.pid)
        t0 = time.monotonic()
        time.sleep(IDLE_S)
        cpu1, switches1 = usage(tray.pid)
        window = time.monotonic() - t0
        hwm = tray.finish()
    return [
        ['netlantern (Linux tray), new responder: its first frame -> in the layout', '<= 1 s', ms(from_frame)],
        ['  the same from the start of publishing (responder start-up included)', '<= 1 s', ms(from_publish)],
        [f'  idle CPU, {count} sites, {window:.0f} s' + ('' if settled else ' (never settled)'),
         '<= 0.1 % of a core', f'{100 * (cpu1 - cpu0) / window:.3f} % ({(cpu1 - cpu0) * 1e3:.0f} ms CPU)'],
        ['  wake-ups (context switches of all threads)', '-', f'{(switches1 - switches0) / window:.1f} /s'],
        [f'  peak RSS, {count} sites, after the idle window', '<= 12 MB', f'{hwm / 1024:.1f} MB'],
    ]


# ------------------------------------------------------------------ netlantern.exe under Wine

def lab_processes(lab):
    """{pid: argv} of the processes in the lab's client node."""
    want = f'net:[{os.stat(os.path.join("/run/netns", lab.ns("client"))).st_ino}]'
    found = {}
    for pid in filter(str.isdigit, os.listdir('/proc')):
        with contextlib.suppress(OSError):
            if os.readlink(f'/proc/{pid}/ns/net') == want:
                with open(f'/proc/{pid}/cmdline', 'rb') as f:
                    found[int(pid)] = f.read().decode(errors='replace').split('\0')
    return found


def wine_peak_rss(lab, emulator, exe):
    """VmHWM, RssAnon and RssFile (kB) of the Wine process that runs EXE in tray mode after WINE_S
    seconds, the run's error output, and what was left running in the client node after the stop."""
    before = set(lab_processes(lab))
    with tempfile.TemporaryFile('w+') as err:
        wine = lab.popen([emulator, exe], env=dict(os.environ, NL_WINE_GUI='1'), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        time.sleep(WINE_S)
        memory = {}
        for pid, argv in lab_processes(lab).items():
            if argv[0].replace('\\', '/').rsplit('/', 1)[-1].lower() == 'netlantern.exe':
                with contextlib.suppress(OSError), open(f'/proc/{pid}/status') as f:
                    memory = {k: int(v.split()[0]) for k, v in (line.split(':', 1) for line in f)
                              if k in ('VmHWM', 'RssAnon', 'RssFile')}
        # Its whole process group: the script, wine and the Xvfb; the script's trap ends the
        # prefix's wineserver and with it every process of the prefix.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(wine.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            wine.wait(30)
        time.sleep(1)
        left = {pid: argv for pid, argv in lab_processes(lab).items() if pid not in before}
        for pid in left:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        err.seek(0)
        said = [line for line in err.read().splitlines() if 'Terminated' not in line]  # the shell, on our stop
        return memory, '\n'.join(said).strip(), left


def stripped_mb(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'stripped.exe')
        if subprocess.run(['x86_64-w64-mingw32-strip', '-o', out, path], capture_output=True).returncode:
            return None
        return os.path.getsize(out) / 2**20


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', help='tray_bench (Linux)')
    ap.add_argument('--netlantern', help='netlantern (Linux): its real tray on a private session bus')
    ap.add_argument('--win-netlantern', help='netlantern.exe, run under Wine and measured for size')
    ap.add_argument('--emulator', default=os.path.join(ROOT, 'cmake', 'wine-run.sh'))
    ap.add_argument('--first-frame', help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.first_frame:
        return first_frame(args.first_frame)
    why = lanlab.unavailable()
    if why:
        print(f'T1 skipped: {why}')
        return 77
    load0 = os.getloadavg()[0]
    rows = []
    with lanlab.Lab.up() as lab:
        lab.publish(device('ready', 1))
        cold = site_in_menu_cold(lab, args.bench, 'ready site 0')
        run = TrayRun(lab, args.bench)
        run.shown_at('ready site 0')
        late_publish, late_frame = site_in_menu_late(lab, run)
        rest = SITES - 1 - ROUNDS
        if rest > 0:
            lab.publish(device('rest', rest))
        settled = run.settle(max(SITES, 1 + ROUNDS))
        quiet = idle(run)
        end = run.finish()
        rows += [
            ['site in menu, responder already up: discovery start -> menu', '<= 300 ms', ms(cold)],
            ['site in menu, responder started meanwhile: its first frame -> menu', '<= 300 ms', ms(late_frame)],
            ['  the same from the start of publishing (responder start-up included)', '-', ms(late_publish)],
            [f'idle CPU, {SITES} sites, {quiet["window"]:.0f} s' + ('' if settled else ' (never settled)'),
             '<= 0.1 % of a core',
             f'{100 * quiet["cpu_s"] / quiet["window"]:.3f} % ({quiet["cpu_s"] * 1e3:.0f} ms CPU, '
             f'{1e3 / TICK:.0f} ms ticks)'],
            ['  wake-ups (context switches of all threads)', '-', f'{quiet["wakeups"]:.1f} /s'],
            ['  menu rebuilds in the idle window', '0', str(quiet['rebuilds'])],
            [f'peak RSS, Linux tray_bench (fake tray), {SITES} sites', '<= 12 MB',
             f'{end.get("hwm_kb", 0) / 1024:.1f} MB ({end.get("rebuilds", "?")} rebuilds in all)'],
        ]
        if args.netlantern and not session_bus.missing():
            log('  T1 real tray: netlantern on a private session bus')
            rows += real_tray(lab, args.netlantern, max(SITES, 1 + ROUNDS))
        if args.win_netlantern:
            log(f'  T1 wine: netlantern.exe for {WINE_S:.0f} s')
            memory, err, left = wine_peak_rss(lab, args.emulator, args.win_netlantern)
            rows.append([f'peak RSS, netlantern.exe under Wine, real tray icon, {SITES} sites, {WINE_S:.0f} s',
                         '<= 12 MB', f'{memory["VmHWM"] / 1024:.1f} MB' if 'VmHWM' in memory else 'process not found'])
            if 'RssAnon' in memory:  # file-backed pages are mostly Wine's DLLs
                rows.append(['  of which at the end anonymous / file-backed', '-',
                             f'{memory["RssAnon"] / 1024:.1f} / {memory.get("RssFile", 0) / 1024:.1f} MB'])
            if err:
                log(f'  the Wine run\'s error output: {err}')
            if left:
                log(f'  left running after the stop (killed now): {sorted(" ".join(a) for a in left.values())}')
    if args.win_netlantern:
        size = stripped_mb(args.win_netlantern)
        rows.append(['netlantern.exe stripped', '<= 4 MB', '-' if size is None else f'{size:.2f} MB'])
    table(f'T1: the tray program (times: median / max), load average {load0:.1f} -> '
          f'{os.getloadavg()[0]:.1f} (2 cores shared)', ['figure', 'goal', 'measured'], rows)
    return 0


if __name__ == '__main__':
    sys.exit(main())
