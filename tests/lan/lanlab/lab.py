"""A lab: network namespaces on a private bridge, with mDNS responders in some of them.

    switch  nlab-<lab>-sw      bridge br0 (no addresses, IPv6 off, multicast snooping off)
    client  nlab-<lab>-client  lab0 198.18.0.2/24 fe80::2   the program under test
    mon     nlab-<lab>-mon     lab0 198.18.0.3/24 fe80::3   wire checks, default injector
    r<N>    nlab-<lab>-r<N>    lab0 198.18.0.<9+N>  fe80::<9+N>  one responder each

Every node has a route 224.0.0.0/4 dev lab0 and no default route; nothing is ever
connected to the root namespace. State lives in /run/netlab/<lab>/ so that the CLI and
the Python module can work on the same lab from different processes.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import time

from . import devices as device_files

PREFIX = 'nlab-'
STATE_ROOT = os.environ.get('NETLAB_STATE_DIR', '/run/netlab')
TIMEOUT = float(os.environ.get('NETLAB_TIMEOUT', '30'))
PY = '/usr/bin/python3'
AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'agent.py')
NET4, IFACE = '198.18.0.', 'lab0'
FIXED = {'client': 2, 'mon': 3}
FIRST_RESPONDER, LAST_RESPONDER = 10, 250


# Host firewalls for Lab.firewall(), as nftables tables of the node: drops are counted (firewall_dropped).
FIREWALLS = {
    'windows': (
        'table inet netlab_firewall {\n'
        ' set multicast_sent {\n  type inet_service; flags timeout;\n }\n'
        ' chain output {\n  type filter hook output priority 0; policy accept;\n'
        '  meta l4proto udp ip daddr 224.0.0.0/4 update @multicast_sent { udp sport timeout 3s }\n'
        '  meta l4proto udp ip6 daddr ff00::/8 update @multicast_sent { udp sport timeout 3s }\n }\n'
        ' chain input {\n  type filter hook input priority 0; policy accept;\n'
        '  iif lo accept\n'
        '  meta l4proto != udp accept\n'
        '  ct state established,related accept\n'
        '  fib daddr type local udp dport @multicast_sent accept\n'
        '  counter drop\n }\n}\n'),
    'port': (
        'table inet netlab_firewall {\n chain input {\n'
        '  type filter hook input priority 0; policy accept;\n'
        '  udp dport 5353 counter drop\n }\n}\n'),
}


class LabError(Exception):
    pass


def run(cmd, input=None, check=True):
    p = subprocess.run(cmd, input=input, capture_output=True, text=True,
                       stdin=None if input is not None else subprocess.DEVNULL)
    if check and p.returncode:
        raise LabError(f"{' '.join(cmd)}: exit {p.returncode}: {p.stderr.strip()}")
    return p


def unavailable():
    """Why a lab cannot run on this machine, or None."""
    if os.geteuid() != 0:
        return 'needs root (network namespaces)'
    if not shutil.which('ip') or run(['ip', 'netns', 'list'], check=False).returncode:
        return "'ip netns' is not available"
    if run([PY, '-c', 'import zeroconf'], check=False).returncode:
        return f'python3-zeroconf is missing for {PY}'
    for tool in ('avahi-daemon', 'unshare', 'nft'):
        if not shutil.which(tool, path=os.environ.get('PATH', '') + ':/usr/sbin:/sbin'):
            return f'{tool} is missing (scripts/install-deps.sh)'
    return None


def netns_list():
    return [line.split()[0] for line in run(['ip', 'netns', 'list'], check=False).stdout.splitlines() if line]


def netns_pids(ns):
    return {int(x) for x in run(['ip', 'netns', 'pids', ns], check=False).stdout.split() if x.isdigit()}


def proc_start(pid):
    """Start time of a live process (None if gone), so a reused pid is not mistaken for it."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return None if fields[0] in 'ZX' else int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def kill_all(pids, wait=5.0):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    end = time.monotonic() + wait
    while time.monotonic() < end and any(proc_start(p) is not None for p in pids):
        time.sleep(0.01)


def lab_names():
    """Every lab of this harness that has state or a namespace on the machine."""
    names = set(os.listdir(STATE_ROOT)) if os.path.isdir(STATE_ROOT) else set()
    names |= {n[len(PREFIX):].split('-', 1)[0] for n in netns_list() if n.startswith(PREFIX)}
    return sorted(names)


def owner_alive(name):
    try:
        with open(os.path.join(STATE_ROOT, name, 'state.json')) as f:
            pid, start = json.load(f)['owner']
        return start is not None and proc_start(pid) == start
    except (OSError, ValueError, KeyError, TypeError):
        return False


def check_name(name):
    # No '-' in a lab name: namespaces are nlab-<lab>-<node>, and node names may have one.
    if not isinstance(name, str) or not re.fullmatch(r'[a-z0-9]{1,16}', name):
        raise LabError(f'bad lab name {name!r} (1-16 of a-z, 0-9)')
    return name


def teardown(name):
    """Remove every trace of lab NAME: processes, namespaces (and with them the bridge and
    the responders' private mounts), state. Safe on half-built labs and to repeat."""
    check_name(name)
    nss = [n for n in netns_list() if n.startswith(f'{PREFIX}{name}-')]
    pids = set()
    for ns in nss:
        pids |= netns_pids(ns)
    kill_all(pids)
    for ns in sorted(nss, key=lambda n: n.endswith('-sw')):
        run(['ip', 'netns', 'del', ns], check=False)
    shutil.rmtree(os.path.join(STATE_ROOT, name), ignore_errors=True)
    return bool(nss or pids)


def residue(name, netns_inodes=()):
    """What is left of lab NAME on the machine (empty list = nothing)."""
    left = [f'namespace {n}' for n in netns_list() if n.startswith(f'{PREFIX}{name}-')]
    if os.path.exists(os.path.join(STATE_ROOT, name)):
        left.append(f'state {os.path.join(STATE_ROOT, name)}')
    marker = os.path.join(STATE_ROOT, name) + '/'
    for pid in (p for p in os.listdir('/proc') if p.isdigit()):
        with contextlib.suppress(OSError):
            if os.readlink(f'/proc/{pid}/ns/net') in {f'net:[{i}]' for i in netns_inodes}:
                left.append(f'process {pid} in a lab namespace')
            elif marker.encode() in open(f'/proc/{pid}/cmdline', 'rb').read():
                left.append(f'process {pid} using the lab state')
    with open('/proc/self/mountinfo') as f:
        left += [f'mount {line.split()[4]}' for line in f if f'{PREFIX}{name}-' in line or marker in line]
    return left


def _sigterm_to_exit(signum, frame):
    raise SystemExit(128 + signum)


class Lab:
    """One lab. Use as a context manager (torn down on exit, also on errors and SIGTERM):

        with Lab() as lab:
            lab.publish('tests/lan/fixtures/two-devices.json')
            print(lab.browse(seconds=3))
    """

    def __init__(self, name):
        self.name = name
        self.dir = os.path.join(STATE_ROOT, name)
        self._children = []
        self._old_sigterm = None

    # ------------------------------------------------------------ life cycle

    @classmethod
    def up(cls, name=None, owner=None):
        """Create a lab; OWNER (pid) is the process whose death makes it a leftover for
        `down --all` (default: this process)."""
        why = unavailable()
        if why:
            raise LabError(why)
        name = name or secrets.token_hex(3)
        check_name(name)
        if name in lab_names():
            raise LabError(f'lab {name} exists')
        lab = cls(name)
        os.makedirs(lab.dir, mode=0o755)
        owner = owner or os.getpid()
        try:
            lab._save({'name': name, 'owner': [owner, proc_start(owner)], 'nodes': {}, 'responders': {}})
            with lab._locked():
                lab._add_switch()
                for node, idx in FIXED.items():
                    lab._add_node(node, idx)
        except BaseException:
            teardown(name)
            raise
        return lab

    @classmethod
    def attach(cls, name):
        lab = cls(check_name(name))
        if not os.path.exists(os.path.join(lab.dir, 'state.json')):
            raise LabError(f'no lab {name!r} (netlab list shows the labs)')
        return lab

    def down(self):
        for p in self._children:
            with contextlib.suppress(OSError):
                p.kill()
        teardown(self.name)
        for p in self._children:
            with contextlib.suppress(OSError, subprocess.TimeoutExpired):
                p.wait(timeout=5)
        self._children = []

    def __enter__(self):
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            with contextlib.suppress(ValueError):  # only possible in the main thread
                self._old_sigterm = signal.signal(signal.SIGTERM, _sigterm_to_exit)
        return self

    def __exit__(self, *exc):
        # A second Ctrl-C or SIGTERM must not cut the teardown short.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            self.down()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
            if self._old_sigterm is not None:
                signal.signal(signal.SIGTERM, self._old_sigterm)
        return False

    # ------------------------------------------------------------ state

    def _load(self):
        with open(os.path.join(self.dir, 'state.json')) as f:
            return json.load(f)

    def _save(self, st):
        tmp = os.path.join(self.dir, 'state.json.tmp')
        with open(tmp, 'w') as f:
            json.dump(st, f, indent=1)
        os.replace(tmp, os.path.join(self.dir, 'state.json'))

    @contextlib.contextmanager
    def _locked(self):
        with open(os.path.join(self.dir, 'lock'), 'w') as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            yield

    def ns(self, node='client'):
        st = self._load()
        if node not in st['nodes']:
            raise LabError(f'lab {self.name} has no node {node!r} (nodes: {", ".join(st["nodes"])})')
        return st['nodes'][node]['ns']

    def state(self):
        return self._load()

    def netns_inodes(self):
        return [os.stat(f'/run/netns/{n}').st_ino for n in netns_list() if n.startswith(f'{PREFIX}{self.name}-')]

    # ------------------------------------------------------------ topology

    def _add_switch(self):
        sw = f'{PREFIX}{self.name}-sw'
        run(['ip', 'netns', 'add', sw])
        run(['ip', 'netns', 'exec', sw, 'sysctl', '-qw', 'net.ipv6.conf.all.disable_ipv6=1',
             'net.ipv6.conf.default.disable_ipv6=1'])
        run(['ip', '-n', sw, '-batch', '-'], input='link set lo up\n'
            'link add br0 type bridge stp_state 0 forward_delay 0 mcast_snooping 0\nlink set br0 up\n')

    def _add_node(self, node, idx):
        ns = f'{PREFIX}{self.name}-{node}'
        run(['ip', 'netns', 'add', ns])
        nic = self._plug(ns, IFACE, idx)
        st = self._load()
        st['nodes'][node] = dict(nic, ns=ns, nics={})
        self._save(st)
        return st['nodes'][node]

    def _plug(self, ns, ifname, idx):
        """A NIC IFNAME in namespace NS on the switch: 198.18.0.IDX/24, fe80::IDX, multicast route
        on the first NIC only (a host has one route for 224.0.0.0/4)."""
        sw = f'{PREFIX}{self.name}-sw'
        run(['ip', '-n', sw, 'link', 'add', f'p{idx}', 'type', 'veth', 'peer', 'name', ifname, 'netns', ns])
        run(['ip', '-n', sw, 'link', 'set', f'p{idx}', 'master', 'br0', 'up'])
        conf = [f'net.ipv6.conf.{d}.{k}={v}' for d in ('all', 'default', ifname) for k, v in
                (('disable_ipv6', 0), ('accept_dad', 0), ('accept_ra', 0))]
        # Injected datagrams may carry off-link sources; let them reach the program under test.
        conf += [f'net.ipv4.conf.{d}.rp_filter=0' for d in ('all', 'default', ifname)]
        run(['ip', 'netns', 'exec', ns, 'sysctl', '-qw'] + conf)
        run(['ip', '-n', ns, '-batch', '-'], input=(
            f'link set lo up\nlink set {ifname} address 02:6e:6c:00:00:{idx:02x}\n'
            f'link set {ifname} addrgenmode none\naddr add {NET4}{idx}/24 dev {ifname}\n'
            f'addr add fe80::{idx:x}/64 dev {ifname} nodad\nlink set {ifname} up\n'
            + (f'route add 224.0.0.0/4 dev {ifname}\n' if ifname == IFACE else '')))
        return {'idx': idx, 'port': f'p{idx}', 'addresses': [f'{NET4}{idx}', f'fe80::{idx:x}']}

    def add_nic(self, node='client'):
        """Plug another NIC (lab1, lab2, ...) of NODE into the switch; returns its name. Its
        addresses are 198.18.0.4-9 / fe80::4-9."""
        with self._locked():
            st = self._load()
            n = st['nodes'][node]
            used = {x['idx'] for m in st['nodes'].values() for x in [m, *m['nics'].values()]}
            idx = next((i for i in range(4, FIRST_RESPONDER) if i not in used), None)
            if idx is None:
                raise LabError('no address left for another NIC')
            ifname = next(f'lab{k}' for k in range(1, 100) if f'lab{k}' not in n['nics'])
            n['nics'][ifname] = self._plug(n['ns'], ifname, idx)
            self._save(st)
            return ifname

    def remove_nic(self, ifname, node='client'):
        """Unplug and delete an extra NIC made by add_nic."""
        with self._locked():
            st = self._load()
            nic = st['nodes'][node]['nics'].pop(ifname, None)
            if nic is None:
                raise LabError(f'{node} has no extra NIC {ifname!r}')
            run(['ip', '-n', f'{PREFIX}{self.name}-sw', 'link', 'del', nic['port']])
            self._save(st)

    def link(self, state, node='client', switch_side=False, nic=IFACE):
        """Set NODE's NIC down or up (switch_side: its switch port instead, i.e. carrier loss)."""
        if state not in ('up', 'down'):
            raise LabError("link state is 'up' or 'down'")
        st = self._load()
        n = st['nodes'].get(node) or st['nodes'].get(st['responders'].get(node, {}).get('node'))
        if not n or (nic != IFACE and nic not in n['nics']):
            raise LabError(f'no node {node!r} with NIC {nic}')
        port = n if nic == IFACE else n['nics'][nic]
        if switch_side:
            run(['ip', '-n', f'{PREFIX}{self.name}-sw', 'link', 'set', port['port'], state])
            return
        run(['ip', '-n', n['ns'], 'link', 'set', nic, state])
        if state == 'up':  # going down dropped the link-local address and the routes; a host makes them anew
            run(['ip', '-n', n['ns'], '-batch', '-'], input=(
                f"addr replace {port['addresses'][1]}/64 dev {nic} nodad\n"
                + (f"route replace 224.0.0.0/4 dev {nic}\n" if nic == IFACE else '')))

    def loss(self, percent, node=None):
        """Drop PERCENT of the frames the switch forwards (to NODE only, if given); 0 = no loss."""
        sw = f'{PREFIX}{self.name}-sw'
        run(['ip', 'netns', 'exec', sw, 'nft', 'delete table bridge netlab'], check=False)
        if percent <= 0:
            return
        match = f'oifname "{self._load()["nodes"][node]["port"]}" ' if node else ''
        rule = match + ('drop' if percent >= 100 else f'numgen random mod 10000 < {round(percent * 100)} drop')
        run(['ip', 'netns', 'exec', sw, 'nft', '-f', '-'], input=(
            'table bridge netlab {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n'
            f'  {rule}\n }}\n}}\n'))

    def firewall(self, on, node='client', like='windows'):
        """ON: NODE's own firewall drops inbound UDP, every drop counted, as a host firewall without
        an allow rule for the program does; other protocols and loopback pass. like='windows'
        (Windows Defender Firewall): every datagram but replies within the node's own unicast
        flows (same remote address and port; conntrack) and unicast to a local port that sent
        multicast within the last 3 s. like='port': every datagram to port 5353, multicast and
        unicast, and nothing else. Off: gone."""
        if like not in FIREWALLS:
            raise LabError(f"firewall like {like!r}: one of {', '.join(FIREWALLS)}")
        ns = self.ns(node)
        run(['ip', 'netns', 'exec', ns, 'nft', 'delete table inet netlab_firewall'], check=False)
        if on:
            run(['ip', 'netns', 'exec', ns, 'nft', '-f', '-'], input=FIREWALLS[like])

    def firewall_dropped(self, node='client'):
        """Datagrams NODE's firewall (firewall()) has dropped; 0 without one."""
        p = run(['ip', 'netns', 'exec', self.ns(node), 'nft', '-j', 'list', 'table', 'inet',
                 'netlab_firewall'], check=False)
        if p.returncode:
            return 0
        rules = [item['rule'] for item in json.loads(p.stdout)['nftables'] if 'rule' in item]
        return sum(e['counter']['packets'] for r in rules for e in r['expr'] if 'counter' in e)

    # ------------------------------------------------------------ running things inside

    def command(self, cmd, node='client'):
        """The argv that runs CMD inside NODE (for your own subprocess calls)."""
        return ['ip', 'netns', 'exec', self.ns(node)] + list(cmd)

    def exec(self, cmd, node='client', **kw):
        """subprocess.run(CMD) inside NODE; keyword arguments go to subprocess.run."""
        return subprocess.run(self.command(cmd, node), **kw)

    def popen(self, cmd, node='client', **kw):
        """A background process inside NODE; killed with the lab at the latest."""
        p = subprocess.Popen(self.command(cmd, node), **kw)
        self._children.append(p)
        return p

    def browse(self, seconds=3.0, node='client', types=None, as_json=False):
        """The reference browser: lines (or dicts) of the services resolved within SECONDS."""
        cmd = [PY, AGENT, 'browse', '--seconds', str(seconds)] + (['--json'] if as_json else [])
        for t in types or []:
            cmd += ['--type', t]
        p = self.exec(cmd, node, capture_output=True, timeout=seconds + TIMEOUT)
        if p.returncode:
            raise LabError(f'browse failed: {p.stderr.decode(errors="replace").strip()}')
        lines = p.stdout.decode('utf-8', 'replace').splitlines()
        return [json.loads(x) for x in lines] if as_json else lines

    def inject(self, data, node='mon', to='224.0.0.251', sport=5353, dport=5353, ttl=255, src=None,
               count=1, interval=0.0):
        """Send DATA (bytes) as one UDP datagram (COUNT times) from NODE. SRC: a source address,
        added to NODE's NIC for the send if it is not there (e.g. an off-link one)."""
        ns, added = self.ns(node), None
        if src and src not in self._load()['nodes'].get(node, {}).get('addresses', []):
            added = f'{src}/128' if ':' in src else f'{src}/32'
            run(['ip', '-n', ns, 'addr', 'add', added, 'dev', IFACE] + (['nodad'] if ':' in src else []))
        try:
            cmd = [PY, AGENT, 'inject', '--hex', bytes(data).hex(), '--to', to, '--sport', str(sport),
                   '--dport', str(dport), '--ttl', str(ttl), '--count', str(count), '--interval', str(interval)]
            p = self.exec(cmd + (['--src', src] if src else []), node, capture_output=True, text=True)
            if p.returncode:
                raise LabError(f'inject failed: {p.stderr.strip()}')
        finally:
            if added:
                run(['ip', '-n', ns, 'addr', 'del', added, 'dev', IFACE], check=False)

    # ------------------------------------------------------------ responders

    def publish(self, devices, responder=None, node=None):
        """Start one responder per device in DEVICES (a device file's path, or device dicts as in
        such a file, or one of them) and return their names once a monitor has seen every service
        on the wire with its host, port, addresses and TXT. RESPONDER overrides the file's kind;
        NODE names the responder, or 'client'/'mon' to run it in that existing node."""
        if isinstance(devices, (str, os.PathLike)):
            devs = device_files.load(devices)
        else:
            devs = [dict(d) for d in (devices if isinstance(devices, list) else [devices])]
        names, expected = [], []
        with self._locked():
            for d in devs:
                kind = responder or d.get('responder', 'zeroconf')
                name, svcs = self._start_responder(kind, node or d.get('node'), d.get('hostname'),
                                                   d['services'])
                names.append(name)
                expected += svcs
            self._check_wire([], expected, [], timeout=TIMEOUT)
        return names

    def _start_responder(self, kind, name, hostname, raw_services):
        st = self._load()
        if name in ('client', 'mon'):
            host_node = name
            name = f'{kind}-{name}'
        else:
            host_node = None
        if name is None:
            name = next(f'r{i}' for i in range(1, 1000) if f'r{i}' not in st['nodes'])
        if name in st['responders'] or (host_node is None and name in st['nodes']) \
                or not re.fullmatch(r'[a-z0-9][a-z0-9-]{0,19}', name):
            raise LabError(f'bad or used responder name {name!r}')
        if host_node is None:
            used = {x['idx'] for m in st['nodes'].values() for x in [m, *m['nics'].values()]}
            idx = next((i for i in range(FIRST_RESPONDER, LAST_RESPONDER + 1) if i not in used), None)
            if idx is None:
                raise LabError('no free address for another responder')
            addresses = [f'{NET4}{idx}', f'fe80::{idx:x}']
        else:
            addresses = st['nodes'][host_node]['addresses']
        hostname = hostname or name
        if not device_files.HOST_LABEL.fullmatch(hostname):
            raise LabError(f'bad hostname {hostname!r}')
        if any(r['hostname'].lower() == hostname.lower() for r in st['responders'].values()):
            raise LabError(f'hostname {hostname!r} is taken by another device of this lab')
        services = device_files.normalize(raw_services, kind, hostname, addresses)  # before any change
        if host_node is None:
            host_node = name
            node = self._add_node(name, idx)
        else:
            node = st['nodes'][host_node]
        rdir = os.path.join(self.dir, 'r', name)
        os.makedirs(rdir, exist_ok=True)  # a killed responder's name may be given again
        r = {'kind': kind, 'node': host_node, 'ns': node['ns'], 'hostname': hostname, 'dir': rdir,
             'services': services, 'pid': None}
        log = open(os.path.join(rdir, 'log'), 'ab')
        if kind == 'zeroconf':
            cmd = ['ip', 'netns', 'exec', node['ns'], PY, AGENT, 'responder', os.path.join(rdir, 'ctl')]
        else:
            etc, rundir = os.path.join(rdir, 'etc'), os.path.join(rdir, 'run')
            os.makedirs(os.path.join(etc, 'services'))
            os.makedirs(os.path.join(rundir, 'avahi-daemon'))
            with open(os.path.join(etc, 'avahi-daemon.conf'), 'w') as f:
                f.write(device_files.avahi_config(hostname, [IFACE]))
            self._write_avahi(r)
            # Its own mount namespace gives this daemon its own /etc/avahi and /run (pid file,
            # no D-Bus), so any number of them run side by side.
            cmd = ['ip', 'netns', 'exec', node['ns'], 'unshare', '--mount', '--propagation', 'private',
                   'sh', '-c', 'mount --bind "$0" /etc/avahi && mount --bind "$1" /run && exec avahi-daemon '
                   '-f /etc/avahi/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title',
                   etc, rundir]
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        log.close()
        self._children.append(p)
        r['pid'], r['start'] = p.pid, proc_start(p.pid)
        st = self._load()
        st['responders'][name] = r
        self._save(st)
        ready = 'responder ready' if kind == 'zeroconf' else 'Server startup complete'
        self._wait_log(r, ready, p)
        if kind == 'zeroconf':
            self._zc_apply(r)
        return name, services

    def _wait_log(self, r, text, proc):
        end = time.monotonic() + TIMEOUT
        path = os.path.join(r['dir'], 'log')
        while time.monotonic() < end:
            with open(path, errors='replace') as f:
                if text in f.read():
                    return
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        raise LabError(f"{r['kind']} responder did not start:\n{self._log_tail(r)}")

    @staticmethod
    def _log_tail(r, lines=20):
        with contextlib.suppress(OSError):
            with open(os.path.join(r['dir'], 'log'), errors='replace') as f:
                return ''.join('  | ' + x for x in f.readlines()[-lines:])
        return '  | (no log)\n'

    def _zc_apply(self, r):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(TIMEOUT)
            s.connect(os.path.join(r['dir'], 'ctl'))
            s.sendall(json.dumps({'services': r['services']}).encode() + b'\n')
            reply = json.loads(s.makefile('rb').readline() or b'{}')
        if not reply.get('ok') or reply.get('errors'):
            raise LabError(f"zeroconf responder refused: {reply.get('errors')}")

    def _write_avahi(self, r):
        """(Re)write the static files; a changed service gets a new file name, so Avahi
        withdraws the old one and announces the new one."""
        sdir = os.path.join(r['dir'], 'etc', 'services')
        want = {}
        for svc in r['services']:
            text = device_files.avahi_service_file(svc)
            want[hashlib.sha1(text.encode()).hexdigest()[:16] + '.service'] = text
        for f in os.listdir(sdir):
            if f not in want:
                os.unlink(os.path.join(sdir, f))
        for f, text in want.items():
            if not os.path.exists(os.path.join(sdir, f)):
                with open(os.path.join(sdir, '.tmp'), 'w') as out:
                    out.write(text)
                os.replace(os.path.join(sdir, '.tmp'), os.path.join(sdir, f))
        with open(os.path.join(r['dir'], 'etc', 'hosts'), 'w') as f:
            f.write(device_files.avahi_hosts_file(r['services']))

    def _apply(self, name, r):
        """Push R's services to its running responder."""
        if proc_start(r['pid']) != r['start']:
            raise LabError(f"responder {name} is not running:\n{self._log_tail(r)}")
        if r['kind'] == 'zeroconf':
            self._zc_apply(r)
        else:
            self._write_avahi(r)
            os.kill(r['pid'], signal.SIGHUP)

    def _find(self, st, name, type_=None):
        if type_ is not None:
            type_ = type_.lower().rstrip('.').removesuffix('.local') + '.local.'
        hits = [(rn, i) for rn, r in st['responders'].items() for i, s in enumerate(r['services'])
                if s['name'] == name and type_ in (None, s['type'].lower())]
        if not hits:
            raise LabError(f'no published service {name!r}' + (f' of type {type_}' if type_ else ''))
        return hits

    def withdraw(self, name, type_=None):
        """Goodbye (TTL 0) for instance NAME (every type, or TYPE_); returns when the monitor saw it leave."""
        with self._locked():
            st = self._load()
            hits = self._find(st, name, type_)
            gone = [st['responders'][rn]['services'][i] for rn, i in hits]
            for rn in {rn for rn, _ in hits}:
                r = st['responders'][rn]
                r['services'] = [s for s in r['services'] if s not in gone]
            self._save(st)
            self._check_wire(gone, [], gone, action=lambda: [self._apply(rn, st['responders'][rn])
                                                            for rn in {rn for rn, _ in hits}])

    def update(self, name, type_=None, port=None, txt=None, host=None, addresses=None):
        """Change port / TXT (list of items as in a file) / host+addresses of NAME and re-announce;
        returns when the monitor sees the new data."""
        with self._locked():
            st = self._load()
            hits = self._find(st, name, type_)
            changed = []
            for rn, i in hits:
                r = st['responders'][rn]
                raw = dict(r['services'][i])
                raw = {'name': raw['name'], 'type': raw['type'], 'port': raw['port'], 'host': raw['host'],
                       'txt': [{'hex': h} for h in raw['txt']],
                       **({} if raw['own'] else {'addresses': raw['addresses']}),
                       **{k: raw[k] for k in ('host_ttl', 'other_ttl') if k in raw}}
                if port is not None:
                    raw['port'] = port
                if txt is not None:
                    raw['txt'] = list(txt)
                if host is not None:
                    raw['host'] = host
                if addresses is not None:
                    raw['addresses'] = list(addresses)
                node = st['nodes'][r['node']]
                r['services'][i] = device_files.normalize([raw], r['kind'], r['hostname'],
                                                          node['addresses'])[0]
                changed.append(r['services'][i])
            self._save(st)
            self._check_wire([], changed, [], action=lambda: [self._apply(rn, st['responders'][rn])
                                                             for rn in {rn for rn, _ in hits}])

    def kill(self, name):
        """Responder NAME stops dead: SIGKILL, no goodbye; its own node is unplugged and removed."""
        with self._locked():
            st = self._load()
            r = st['responders'].pop(name, None)
            if r is None:
                raise LabError(f'no responder {name!r}')
            own_node = r['node'] == name
            if own_node:
                run(['ip', '-n', f'{PREFIX}{self.name}-sw', 'link', 'set', st['nodes'][name]['port'], 'down'])
                kill_all(netns_pids(r['ns']))
                run(['ip', 'netns', 'del', r['ns']], check=False)
                del st['nodes'][name]
            elif proc_start(r['pid']) == r['start']:
                kill_all([r['pid']])
            self._save(st)

    def _check_wire(self, before, after, gone, action=None, timeout=TIMEOUT):
        """The monitor sees BEFORE, then ACTION runs, then it sees AFTER and no more of GONE."""
        path = os.path.join(self.dir, f'watch-{os.getpid()}.json')
        with open(path, 'w') as f:
            json.dump({'before': before, 'after': after, 'gone': gone}, f)
        p = subprocess.Popen(self.command([PY, AGENT, 'watch', path, '--timeout', str(timeout)], 'mon'),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = []
        try:
            if before:
                out.append(p.stdout.readline())
            if not before or out[-1].startswith('READY'):
                if action:
                    action()
                p.stdin.write('go\n')
                p.stdin.close()
            out += p.stdout.readlines()
            p.wait(timeout=timeout + 10)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.unlink(path)
        if p.returncode:
            raise LabError('the monitor did not see the expected services:\n' + ''.join(out))
