"""The three browsing stacks of the side-by-side benchmarks, each run alone in the lab's client
node: ours (discovery_bench over SiteDiscovery), a python-zeroconf browser (zc_browse.py), and
avahi-browse -rp on an avahi-daemon of the client node itself (publishing off), which talks to
avahi-browse over its own dbus-daemon with a system-bus configuration, both in a private mount
namespace with their own /run.

Each run gives a Run: the time until N services were listed, events, CPU seconds and peak RSS of
every process of the stack, and the frames and bytes the client node sent (its switch port's
receive counters)."""

import contextlib
import json
import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass, field

PY = '/usr/bin/python3'
HERE = os.path.dirname(os.path.abspath(__file__))
TYPES = ['_http._tcp', '_https._tcp']
TICK = os.sysconf('SC_CLK_TCK')


@dataclass
class Usage:
    cpu_s: float = 0.0
    rss_kb: int = 0  # sum of the processes' peaks (VmHWM: ru_maxrss would count the forking image)
    tx_packets: int = 0
    tx_bytes: int = 0

    def __sub__(self, o):
        return Usage(self.cpu_s - o.cpu_s, self.rss_kb, self.tx_packets - o.tx_packets, self.tx_bytes - o.tx_bytes)


@dataclass
class Run:
    complete_ms: float = None  # None: the list never got complete
    listed: int = 0
    events: list = field(default_factory=list)  # (monotonic seconds, dict)
    usage: Usage = field(default_factory=Usage)
    marks: dict = field(default_factory=dict)  # usage at named times (cost runs)
    note: str = ''


def port_counters(lab):
    """Frames and bytes the client node has sent: the receive side of its switch port."""
    st = lab.state()
    sw, port = f"nlab-{lab.name}-sw", st['nodes']['client']['port']
    out = subprocess.run(['ip', '-n', sw, '-s', '-j', 'link', 'show', port], capture_output=True, text=True,
                         check=True).stdout
    rx = json.loads(out)[0]['stats64']['rx']
    return rx['packets'], rx['bytes']


def proc_usage(pid):
    """CPU seconds and peak RSS (kB) of a live process, from /proc."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        with open(f'/proc/{pid}/status') as f:
            hwm = next((int(x.split()[1]) for x in f if x.startswith('VmHWM:')), 0)
        return cpu, hwm
    except (OSError, IndexError, ValueError, StopIteration):
        return 0.0, 0


class Proc:
    """A child process whose stdout lines are collected with their arrival time, and whose
    rusage is taken when it is reaped."""

    def __init__(self, argv, env=None, parse=json.loads, stdin=subprocess.DEVNULL):
        self.p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines, self.cpu, self.rss, self.rc = [], None, None, None
        self._parse, self._cv = parse, threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.p.stdout:
            t = time.monotonic()
            with contextlib.suppress(ValueError):
                item = self._parse(raw.decode('utf-8', 'replace').rstrip('\n'))
                if item is not None:
                    with self._cv:
                        self.lines.append((t, item))
                        self._cv.notify_all()

    def wait_for(self, pred, timeout):
        """Waits until PRED(lines) is true, or the time-out, or the end of output."""
        end = time.monotonic() + timeout
        with self._cv:
            while not pred(self.lines):
                left = end - time.monotonic()
                if left <= 0 or (not self._reader.is_alive()):
                    return pred(self.lines)
                self._cv.wait(min(left, 0.05))
            return True

    def usage_now(self):
        return proc_usage(self.p.pid)

    def sample_peak(self, comm, period=0.02):
        """Follows VmHWM while the process runs as COMM (after its exec), for programs that do not
        report their own peak; the result is in self.hwm_kb."""
        self.hwm_kb = 0

        def run():
            while self.p.returncode is None:
                try:
                    with open(f'/proc/{self.p.pid}/comm') as f:
                        if f.read().strip() == comm:
                            self.hwm_kb = max(self.hwm_kb, proc_usage(self.p.pid)[1])
                except OSError:
                    return
                time.sleep(period)
        threading.Thread(target=run, daemon=True).start()

    def reap(self, timeout, kill=False):
        """Waits for the end (SIGTERM first when KILL) and takes its rusage."""
        if kill:  # never poll(): it would reap the child and lose its rusage
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.p.pid, signal.SIGTERM)
        end = time.monotonic() + timeout
        while True:
            pid, status, ru = os.wait4(self.p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > end:
                os.kill(self.p.pid, signal.SIGKILL)
                pid, status, ru = os.wait4(self.p.pid, 0)
                break
            time.sleep(0.005)
        self.p.returncode = os.waitstatus_to_exitcode(status)
        self.rc = self.p.returncode
        self.cpu, self.rss = ru.ru_utime + ru.ru_stime, ru.ru_maxrss
        self._reader.join(2)
        return self.rc


# ------------------------------------------------------------------ ours and python-zeroconf

class JsonClient:
    """discovery_bench or zc_browse.py: both write {"t","add"|"del"|"complete"} lines."""

    def __init__(self, lab, argv):
        self.lab, self.argv = lab, argv

    def start(self, expect, hold=0.0, timeout=30.0, commands=False):
        """COMMANDS: standard input stays open for send()."""
        self.c0 = port_counters(self.lab)
        self.proc = Proc(self.lab.command(self.argv + ['--expect', str(expect), '--timeout', str(timeout)]
                                          + (['--hold', str(hold)] if hold else [])),
                         stdin=subprocess.PIPE if commands else subprocess.DEVNULL)
        return self

    def send(self, line):
        """A command line for the client (discovery_bench: "reconfirm")."""
        self.proc.p.stdin.write(line.encode() + b'\n')
        self.proc.p.stdin.flush()

    def listed(self):
        names = set()
        for _, e in self.proc.lines:
            if 'add' in e:
                names.add(e['add'])
            elif 'del' in e:
                names.discard(e['del'])
        return names

    def removed_at(self, name):
        return next((t for t, e in self.proc.lines if e.get('del') == name), None)

    def mark(self):
        cpu, rss = self.proc.usage_now()
        pk, by = port_counters(self.lab)
        return Usage(cpu, rss, pk - self.c0[0], by - self.c0[1])

    def finish(self, timeout=60.0, kill=False):
        self.proc.reap(timeout, kill=kill)
        pk, by = port_counters(self.lab)
        run = Run(events=self.proc.lines)
        end = [e for _, e in self.proc.lines if 'end' in e]
        run.usage = Usage(self.proc.cpu, end[0].get('hwm_kb', 0) if end else 0, pk - self.c0[0], by - self.c0[1])
        done = [e for _, e in self.proc.lines if 'complete' in e]
        run.complete_ms = done[0]['t'] if done else None
        run.listed = len(self.listed())
        if end and 'snapshot_cpu_ms' in end[0]:
            run.note = f"snapshot {end[0]['snapshot_cpu_ms']:.0f} ms CPU"
        return run


def ours(lab, binary, poll_ms=2):
    return JsonClient(lab, [binary, '--poll-ms', str(poll_ms)])


def zeroconf(lab):
    return JsonClient(lab, [PY, os.path.join(HERE, 'zc_browse.py')])


# ------------------------------------------------------------------ Avahi

DBUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name=benchclient
domain-name=local
browse-domains=
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lab0
enable-dbus=yes

[wide-area]
enable-wide-area=no

[publish]
disable-publishing=yes
disable-user-service-publishing=yes

[reflector]
enable-reflector=no
"""


def parse_avahi(line):
    """A line of avahi-browse -p: ('+'|'-'|'=', iface, proto, name, type) or None."""
    f = line.split(';')
    if len(f) < 6 or f[0] not in '+-=':
        return None
    return (f[0], f[1], f[2], f[3], f[4])


class AvahiClient:
    """avahi-daemon + dbus-daemon in the client node (fresh for every run, so the cache starts
    empty as for the others), then one avahi-browse -rp per service type."""

    def __init__(self, lab, workdir):
        self.lab, self.dir = lab, workdir

    def _in_private_run(self, argv):
        return self.lab.command(['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
                                 'mount --bind "$1" /etc/avahi && mount --bind "$0" /run && shift && exec "$@"',
                                 self.run_dir, self.etc] + argv)

    def start(self, expect, hold=0.0, timeout=30.0):
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)
        self.run_dir, self.etc = os.path.join(self.dir, 'run'), os.path.join(self.dir, 'etc')
        for d in ('dbus', 'avahi-daemon'):
            os.makedirs(os.path.join(self.run_dir, d))
        os.makedirs(os.path.join(self.etc, 'services'))
        with open(os.path.join(self.etc, 'dbus.conf'), 'w') as f:
            f.write(DBUS_CONF)
        with open(os.path.join(self.etc, 'avahi-daemon.conf'), 'w') as f:
            f.write(AVAHI_CONF)
        open(os.path.join(self.etc, 'hosts'), 'w').close()
        self.c0 = port_counters(self.lab)
        self.daemons = []
        sock = os.path.join(self.run_dir, 'dbus', 'system_bus_socket')
        self.daemons.append(Proc(self._in_private_run(
            ['dbus-daemon', '--config-file=/etc/avahi/dbus.conf', '--nofork', '--nopidfile']), parse=str))
        end = time.monotonic() + 10
        while not os.path.exists(sock) and time.monotonic() < end:
            time.sleep(0.01)
        avahi = Proc(self._in_private_run(['avahi-daemon', '-f', '/etc/avahi/avahi-daemon.conf', '--no-drop-root',
                                           '--no-chroot', '--no-rlimits', '--no-proc-title']), parse=str)
        self.daemons.append(avahi)
        # It logs to stderr; ready once the bus name is taken and the server runs.
        end = time.monotonic() + 15
        log = b''
        os.set_blocking(avahi.p.stderr.fileno(), False)
        while b'Server startup complete' not in log and time.monotonic() < end:
            with contextlib.suppress(BlockingIOError, TypeError):
                log += avahi.p.stderr.read() or b''
            time.sleep(0.01)
        if b'Server startup complete' not in log:
            raise RuntimeError('avahi-daemon did not start: ' + log.decode(errors='replace')[-500:])
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f'unix:path={sock}')
        self.t0 = time.monotonic()
        self.browsers = [Proc(self.lab.command(['stdbuf', '-oL', 'avahi-browse', '-rpk', t]), env=env,
                              parse=parse_avahi) for t in TYPES]
        return self

    def _events(self):
        return sorted((t, e) for b in self.browsers for t, e in b.lines)

    def listed(self):
        """Resolved services now: name -> set of (iface, proto) entries still present."""
        seen, names = {}, set()
        for _, (op, iface, proto, name, type_) in self._events():
            key = (type_, name)
            if op == '=':
                names.add(key)
                seen.setdefault(key, set()).add((iface, proto))
            elif op == '+':
                seen.setdefault(key, set()).add((iface, proto))
            elif op == '-' and key in seen:
                seen[key].discard((iface, proto))
                if not seen[key]:
                    names.discard(key)
        return names

    def removed_at(self, name):
        entries = set()
        for t, (op, iface, proto, n, _) in self._events():
            if n != name:
                continue
            if op in '+=':
                entries.add((iface, proto))
            elif op == '-':
                entries.discard((iface, proto))
                if not entries:
                    return t
        return None

    def wait_complete(self, expect, timeout):
        def first_complete():
            names = set()
            for t, (op, _, _, name, type_) in self._events():
                if op == '=':
                    names.add((type_, name))
                    if len(names) >= expect:
                        return t
            return None
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            t = first_complete()
            if t is not None:
                return (t - self.t0) * 1000
            time.sleep(0.005)
        return None

    def _all(self):
        return self.daemons + self.browsers

    def mark(self):
        cpu = rss = 0
        for p in self._all():
            c, r = p.usage_now()
            cpu, rss = cpu + c, rss + r
        pk, by = port_counters(self.lab)
        return Usage(cpu, rss, pk - self.c0[0], by - self.c0[1])

    def finish(self, expect=0, wait=0.0):
        run = Run()
        if expect:
            run.complete_ms = self.wait_complete(expect, wait)
        elif wait:
            time.sleep(max(0.0, self.t0 + wait - time.monotonic()))
        run.listed = len(self.listed())
        use = [p.usage_now() for p in self._all()]  # before they are killed
        for b in self.browsers:
            b.reap(5, kill=True)
        for d in reversed(self.daemons):
            d.reap(5, kill=True)
        pk, by = port_counters(self.lab)
        run.usage = Usage(sum(b.cpu for b in self.browsers) + sum(c for c, _ in use[:len(self.daemons)]),
                          sum(r for _, r in use), pk - self.c0[0], by - self.c0[1])
        run.events = self._events()
        run.note = 'avahi-daemon + dbus-daemon + 2 avahi-browse'
        return run
