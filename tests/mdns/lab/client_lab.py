#!/usr/bin/python3
"""The real mDNS client (lab_client, either build; the Windows one under Wine) in the client node of
a test LAN, against Avahi and python-zeroconf responders.

Scenario 'main' (steps selectable with --steps):
  list     50 services split over an Avahi and a python-zeroconf device all resolved with the
           right host, port, addresses and TXT
  goodbye  a goodbye (TTL 0) from each responder removes the instance within ~1 s
  update   a port change and a TXT change are reported
  expiry   a responder killed without goodbye: its service is removed when its records expire
  link     the client's NIC down and up: browsing recovers (changes after it are seen)
  nics     a second NIC plugged in while running is used: with the first one down, nothing is
           reported removed and a new service is found through the second
Scenario 'lossy': a quarter of the frames to the client are dropped from its start: its own
  queries (repeated at 1 s, 2 s, 4 s, ... with known answers) still bring in all 50 services.
  Avahi sends a host's A record over IPv4 only: when that one copy is lost, the client must ask
  for the A record itself rather than settle for the AAAA.
Scenario 'shared-port': an avahi-daemon in the client node itself holds 5353 and publishes there;
  the client still opens, finds its services (and the others), and sees a goodbye from it.
Scenario 'port-holder': the 50 services of 'main', listed once with port 5353 free and once with
  another program (a socket holder, SO_REUSEADDR/SO_REUSEPORT, joined to the group) bound to it
  first in the client node; a unicast reply to the shared port reaches only one of the sockets, so
  the first answers must come to a port of the client's own: the list is complete as soon.

usage: client_lab.py --client PROGRAM [--emulator WINE-RUN] [--scenario S] [--steps a,b]
Exit 0 pass, 1 fail, 77 no lab here. Prints 'figure:' lines with the measured times.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import lanlab  # noqa: E402
from query_watch import QueryWatch  # noqa: E402
from wine import program_path  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

STEPS = ['list', 'goodbye', 'update', 'expiry', 'link', 'nics']


def instance_full_name(name, type_):
    """The client's instance full name: the label with '.' and '\\' escaped, then the type."""
    return name.replace('\\', '\\\\').replace('.', '\\.') + '.' + type_


def txt_properties(txt_hex):
    """(key, value or None) per TXT string, as the client reports them (empty strings skipped)."""
    out = []
    for h in txt_hex:
        b = bytes.fromhex(h)
        if not b:
            continue
        key, eq, value = b.partition(b'=')
        out.append((key, value if eq else None))
    return out


class Record:
    def __init__(self, fields):
        self.type, self.full_name = fields[0], bytes.fromhex(fields[1]).decode('utf-8', 'replace')
        self.host = bytes.fromhex(fields[2]).decode('utf-8', 'replace')
        self.port = int(fields[3])
        self.addresses = [] if fields[4] == '-' else fields[4].split(',')
        self.txt = []
        if fields[5] != '-':
            for item in fields[5].split(','):
                key, eq, value = item.partition('=')
                self.txt.append((bytes.fromhex(key), bytes.fromhex(value) if eq else None))


class ClientLog:
    """Follows the lab client's output file: the services currently resolved, and event times."""

    def __init__(self, path):
        self.path, self.offset, self.partial = path, 0, b''
        self.current, self.removed_at, self.lines = {}, {}, []
        self.ready_at = None
        self.client_time = self.client_ready = 0.0  # the client's own clock (first column)
        self.probe, self.probe_hit = None, None

    def poll(self):
        with open(self.path, 'rb') as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.partial + data
        *complete, self.partial = data.split(b'\n')
        for raw in complete:
            line = raw.decode('utf-8', 'replace')
            self.lines.append(line)
            t, _, rest = line.partition('\t')
            fields = rest.split('\t')
            self.client_time = float(t)
            if fields[0] == 'ready':
                self.ready_at = time.monotonic()
                self.client_ready = self.client_time
            elif fields[0] == 'resolved':
                r = Record(fields[1:])
                self.current[(r.type, r.full_name)] = r
            elif fields[0] == 'removed':
                key = (fields[1], bytes.fromhex(fields[2]).decode('utf-8', 'replace'))
                self.current.pop(key, None)
                self.removed_at[key] = time.monotonic()
            if self.probe and self.probe_hit is None and self.probe():
                self.probe_hit = self.client_time

    def wait(self, predicate, timeout):
        end = time.monotonic() + timeout
        while True:
            self.poll()
            if predicate():
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.05)

    def has(self, text):
        return any(text in line for line in self.lines)


def mismatches(log, expected):
    """What differs between the client's current services and EXPECTED (normalised lab services)."""
    want = {(s['type'], instance_full_name(s['name'], s['type'])): s for s in expected}
    out = []
    for key, s in want.items():
        r = log.current.get(key)
        if r is None:
            out.append(f'missing {key[1]!r}')
            continue
        if r.host != s['host']:
            out.append(f'{key[1]!r}: host {r.host!r}, want {s["host"]!r}')
        if r.port != s['port']:
            out.append(f'{key[1]!r}: port {r.port}, want {s["port"]}')
        if sorted(r.addresses) != sorted(s['addresses']):
            out.append(f'{key[1]!r}: addresses {sorted(r.addresses)}, want {sorted(s["addresses"])}')
        if r.txt != txt_properties(s['txt']):
            out.append(f'{key[1]!r}: TXT {r.txt}, want {txt_properties(s["txt"])}')
    for key in log.current:
        if key not in want:
            out.append(f'unexpected {key[1]!r}')
    return out


# Runs in the client node: another program holding UDP 5353 on both families, joined to the groups,
# reading and dropping everything, as an OS's own resolver or a browser does.
PORT_HOLDER = r"""
import socket, struct, sys
index = socket.if_nametoindex('lab0')
socks = []
for family, group in ((socket.AF_INET, '224.0.0.251'), (socket.AF_INET6, 'ff02::fb')):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(('', 5353))
    if family == socket.AF_INET:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(group) + socket.inet_aton('0.0.0.0') + struct.pack('@i', index))
    else:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                     socket.inet_pton(socket.AF_INET6, group) + struct.pack('@I', index))
    socks.append(s)
print('holding', flush=True)
import selectors
sel = selectors.DefaultSelector()
for s in socks:
    sel.register(s, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        key.fileobj.recv(70000)
"""


def services_of(lab):
    return [s for r in lab.state()['responders'].values() for s in r['services']]


def avahi_device():
    services = []
    for i in range(25):
        name = {0: 'Avahi Site 00 🍕', 1: 'Avahi.Site.01', 2: 'Avahi\\Back 02'}.get(i, f'Avahi Site {i:02d}')
        s = {'name': name, 'type': '_http._tcp' if i % 2 == 0 else '_https._tcp', 'port': 8000 + i,
             'txt': [f'path=/a{i}', f'id={i}']}
        if i == 3:
            s['txt'].append({'key': 'bin', 'value_hex': 'ff00'})
        if i in (4, 5):
            s['host'] = f'avahi-extra{i}.local'
            s['addresses'] = [f'198.18.0.{100 + i}', f'fe80::{100 + i:x}']
        services.append(s)
    return {'responder': 'avahi', 'hostname': 'avahi-host', 'services': services}


def zeroconf_device():
    services = []
    for i in range(25):
        name = {0: 'Kitchen.NAS v1.2', 1: 'Back\\slash\ttab 🍕'}.get(i, f'Zeroconf Site {i:02d}')
        s = {'name': name, 'type': '_https._tcp' if i % 2 == 0 else '_http._tcp', 'port': 9000 + i,
             'txt': [f'path=/z{i}']}
        if i == 0:
            s['txt'] = ['path=/admin', 'PATH=/other', 'flag', 'empty=', {'key': 'bin', 'value_hex': 'fffe'}]
        if i == 2:
            s['txt'] = []
        if i == 3:
            s.update(host='multi.local', addresses=['198.18.0.200', '198.18.0.7', 'fe80::c8'])
        if i == 4:
            s.update(host='v6only.local', addresses=['fe80::1:2'])
        services.append(s)
    return {'responder': 'zeroconf', 'hostname': 'zc-host', 'services': services}


class Run:
    def __init__(self, args, lab, work):
        self.args, self.lab, self.work = args, lab, work
        self.checks = Checks()
        self.out = os.path.join(work, 'client.log')
        self.stop = os.path.join(work, 'stop')
        self.log = ClientLog(self.out)
        self.proc = None
        self.wire = QueryWatch(lab, goodbyes=True)

    def start_client(self, seconds=600):
        open(self.out, 'wb').close()
        def path(p):
            return program_path(p, self.args.emulator)
        cmd = ([self.args.emulator] if self.args.emulator else []) + [
            self.args.client, path(self.out), str(seconds), path(self.stop)]
        self.proc = self.lab.popen(cmd, stdout=open(os.path.join(self.work, 'client.stdout'), 'wb'),
                                   stderr=subprocess.STDOUT)
        started = time.monotonic()
        ok = self.log.wait(lambda: self.log.ready_at is not None or self.log.has('error'), 90)
        self.checks.expect('client started', ok and self.log.ready_at is not None,
                   '\n    '.join(self.log.lines[-5:]))
        print(f'figure: client start {time.monotonic() - started:.1f} s', flush=True)
        return self.log.ready_at is not None

    def stop_client(self):
        open(self.stop, 'w').close()
        ok = self.log.wait(lambda: self.log.has('\tdone') or self.log.has('error\t'), 20)
        self.checks.expect('shutdown ends every stream', ok and self.log.has('\tdone'), self.log.lines[-1:])
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = 'still running'
        self.checks.expect('client exits 0', code == 0, f'exit {code}')

    def expect_all(self, what, timeout):
        """Waits for the lab's services; gives the client's time from 'ready' to the complete list."""
        expected = services_of(self.lab)
        self.log.probe, self.log.probe_hit = (lambda: not mismatches(self.log, expected)), None
        ok = self.log.wait(lambda: not mismatches(self.log, expected), timeout)
        self.checks.expect(what, ok, '\n    '.join(mismatches(self.log, expected)[:20]))
        self.log.probe = None
        return ok, (self.log.probe_hit or self.log.client_time) - self.log.client_ready

    def removal(self, what, action, key, limit, goodbye_of=None):
        """ACTION makes KEY go; it must be reported removed within LIMIT seconds of the goodbye on
        the wire (GOODBYE_OF: the raw full name in it), else of the start of ACTION."""
        t0 = time.monotonic()
        action()
        ok = self.log.wait(lambda: key in self.log.removed_at and key not in self.log.current, limit + 5)
        removed = self.log.removed_at.get(key, time.monotonic())
        seen = self.wire.first_goodbye(goodbye_of) if goodbye_of else None
        since = 'the goodbye on the wire' if seen else 'the start of the action'
        delay = removed - (seen or t0)
        self.checks.expect(f'{what}: removed within {limit} s of {since}', ok and delay <= limit, f'after {delay:.2f} s')
        print(f'figure: {what}: removed {delay:.2f} s after {since}', flush=True)

    def changed(self, what, action, key, predicate, timeout=10):
        t0 = time.monotonic()
        action()
        ok = self.log.wait(lambda: key in self.log.current and predicate(self.log.current[key]), timeout)
        self.checks.expect(what, ok)
        print(f'figure: {what}: {time.monotonic() - t0:.2f} s', flush=True)

    # ------------------------------------------------------------ scenarios

    def after_a_quiet_spell(self, watch, quiet=0.7, limit=10.0):
        """Returns once the client has asked nothing for QUIET seconds. python-zeroconf sends the
        answers it gathered for a query up to 500 ms later, also those for a service it has said
        goodbye to meanwhile; such an answer brings the service back, for any querier."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            last = max((q['t'] for q in watch.queries()), default=0.0)
            if time.monotonic() - last >= quiet:
                return
            time.sleep(0.05)

    def main(self, steps):
        lab = self.lab
        watch = self.wire
        t0 = time.monotonic()
        lab.publish(avahi_device())
        lab.publish(zeroconf_device())
        print(f'figure: published 50 services in {time.monotonic() - t0:.1f} s', flush=True)
        # The publish check has just had every record multicast, and Avahi is still announcing;
        # responders multicast a record at most once a second (RFC 6762 §6), so a query right now
        # would be answered only in the next round. Let that settle for a fair first-list time.
        time.sleep(4)
        if not self.start_client():
            return
        ok, took = self.expect_all('50 services resolved with host, port, addresses and TXT', 30)
        if ok:
            print(f'figure: complete list of 50, {took:.2f} s after the client was ready', flush=True)
        # The later steps still tell what works when some services are missing.
        if 'goodbye' in steps:
            # RFC 6762 §10.1: removed one second after the goodbye; 2 s allows for a loaded machine.
            for name, type_ in (('Zeroconf Site 05', '_http._tcp.local.'), ('Avahi Site 06', '_http._tcp.local.')):
                key = (type_, instance_full_name(name, type_))
                self.after_a_quiet_spell(watch)
                self.removal(f'goodbye of {name!r}', lambda: lab.withdraw(name), key, 2.0,
                             goodbye_of=f'{name}.{type_}')
            self.expect_all('the others stay', 5)
        if 'update' in steps:
            key = ('_http._tcp.local.', 'Zeroconf Site 07._http._tcp.local.')
            self.after_a_quiet_spell(watch)
            self.changed('port and TXT update (zeroconf) reported',
                         lambda: lab.update('Zeroconf Site 07', port=9107, txt=['path=/new7']), key,
                         lambda r: r.port == 9107 and r.txt == [(b'path', b'/new7')])
            key = ('_http._tcp.local.', 'Avahi Site 08._http._tcp.local.')
            self.changed('TXT update (Avahi) reported', lambda: lab.update('Avahi Site 08', txt=['path=/new8']),
                         key, lambda r: r.txt == [(b'path', b'/new8')])
            self.expect_all('all services current after the updates', 10)
        if 'expiry' in steps:
            ttl = 4
            lab.publish({'responder': 'zeroconf', 'node': 'short', 'hostname': 'short-host', 'services': [
                {'name': 'Short Lived', 'type': '_http._tcp', 'port': 7000, 'txt': ['path=/s'],
                 'host_ttl': ttl, 'other_ttl': ttl}]})
            key = ('_http._tcp.local.', 'Short Lived._http._tcp.local.')
            self.checks.expect('short-lived service resolved', self.log.wait(lambda: key in self.log.current, 10))
            self.removal(f'responder killed without goodbye (TTL {ttl} s)', lambda: lab.kill('short'), key, ttl + 3.0)
        if 'link' in steps:
            t0 = time.monotonic()
            lab.link('down')
            time.sleep(3)
            lab.link('up')
            lab.publish({'responder': 'zeroconf', 'node': 'late', 'hostname': 'late-host', 'services': [
                {'name': 'Late Arrival', 'type': '_https._tcp', 'port': 7443, 'txt': ['path=/late']}]})
            key = ('_https._tcp.local.', 'Late Arrival._https._tcp.local.')
            ok = self.log.wait(lambda: key in self.log.current, 15)
            self.checks.expect('after NIC down and up, a new service is found', ok)
            print(f'figure: NIC down 3 s, up, new service resolved {time.monotonic() - t0:.1f} s after down',
                  flush=True)
            # A late answer gathered before the update would bring the old port back.
            self.after_a_quiet_spell(watch)
            self.changed('after NIC down and up, a port change is reported',
                         lambda: lab.update('Zeroconf Site 09', port=9209),
                         ('_http._tcp.local.', 'Zeroconf Site 09._http._tcp.local.'), lambda r: r.port == 9209)
            self.expect_all('after NIC down and up, every service is there and current', 20)
        if 'nics' in steps:
            t0 = time.monotonic()
            nic = lab.add_nic()
            time.sleep(3)  # the client notices a new interface within a few seconds
            removals = len(self.log.removed_at)
            lab.link('down')
            lab.publish({'responder': 'zeroconf', 'node': 'second', 'hostname': 'second-host', 'services': [
                {'name': 'Seen Through ' + nic, 'type': '_http._tcp', 'port': 7080, 'txt': ['path=/2']}]})
            self.expect_all(f'with lab0 down, a new service is found through {nic}', 20)
            self.log.poll()
            gone = [k[1] for k in list(self.log.removed_at)[removals:]]
            self.checks.expect(f'with lab0 down and {nic} up, nothing is reported removed', not gone, gone)
            print(f'figure: {nic} plugged in, lab0 down, new service through {nic} '
                  f'{time.monotonic() - t0:.1f} s after plugging', flush=True)
            lab.link('up')
        self.stop_client()

    def lossy(self, steps):
        lab = self.lab
        lab.publish(avahi_device())
        lab.publish(zeroconf_device())
        lab.loss(25, node='client')
        time.sleep(1.5)  # as in main: past the responders' one-second rule
        if not self.start_client():
            return
        ok, took = self.expect_all('with 25% of the frames to the client lost, all 50 services resolve', 30)
        if ok:
            print(f'figure: complete list of 50 through 25% loss, {took:.2f} s after the client was ready',
                  flush=True)
        lab.loss(0)
        self.stop_client()

    def port_holder(self, steps):
        lab = self.lab
        lab.publish(avahi_device())
        lab.publish(zeroconf_device())
        time.sleep(4)  # past the responders' announcements and one-second rule, as in main
        took = {}
        for holder in (False, True):
            if holder:
                out = os.path.join(self.work, 'holder')
                with open(out, 'wb') as f:
                    lab.popen(['/usr/bin/python3', '-c', PORT_HOLDER], stdout=f, stderr=subprocess.STDOUT)
                end = time.monotonic() + 10
                while time.monotonic() < end and b'holding' not in open(out, 'rb').read():
                    time.sleep(0.05)
                listing = lab.exec(['ss', '-uanp', 'sport', '=', ':5353'], capture_output=True, text=True).stdout
                if not self.checks.expect('another program holds 5353 in the client node', 'python3' in listing,
                                  open(out, 'rb').read().decode(errors='replace') + listing):
                    return
            if not self.start_client():
                return
            what = 'next to another program holding 5353' if holder else 'with port 5353 free'
            ok, took[holder] = self.expect_all(f'50 services resolved {what}', 30)
            first = next((float(line.partition('\t')[0]) for line in self.log.lines if '\tresolved\t' in line), None)
            first_s = '-' if first is None else f'{first - self.log.client_ready:.3f} s'
            print(f'figure: {what}: first service {first_s}, complete list of 50 {took[holder]:.2f} s after the '
                  'client was ready', flush=True)
            self.stop_client()
            if not ok:
                return
            time.sleep(2.5)  # responders multicast a record at most once a second
        # Had the first answers gone to the holder, the list would wait for the repeat at 1 s.
        self.checks.expect('the list is complete as soon with the port held', took[True] <= took[False] + 0.5,
                   f'{took[True]:.2f} s against {took[False]:.2f} s')

    def shared_port(self, steps):
        lab = self.lab
        lab.publish({'responder': 'avahi', 'node': 'client', 'hostname': 'client-avahi', 'services': [
            {'name': 'On This Host', 'type': '_http._tcp', 'port': 8080, 'txt': ['path=/here']},
            {'name': 'On This Host TLS', 'type': '_https._tcp', 'port': 8443, 'txt': ['path=/here']}]})
        lab.publish({'responder': 'zeroconf', 'hostname': 'zc-host', 'services': [
            {'name': f'Elsewhere {i}', 'type': '_http._tcp', 'port': 9000 + i, 'txt': [f'path=/e{i}']}
            for i in range(3)]})
        holder = lab.exec(['ss', '-uanp', 'sport', '=', ':5353'], capture_output=True, text=True).stdout
        self.checks.expect('avahi-daemon holds 5353 in the client node', 'avahi-daemon' in holder, holder)
        if not self.start_client():
            return
        ok, took = self.expect_all('5 services (2 on this very host) resolved next to avahi-daemon', 30)
        print(f'figure: shared port: complete list of 5 in {took:.2f} s', flush=True)
        if ok and 'goodbye' in steps:
            key = ('_http._tcp.local.', 'On This Host._http._tcp.local.')
            self.removal("goodbye from this host's avahi-daemon", lambda: lab.withdraw('On This Host'), key, 2.0,
                         goodbye_of='On This Host._http._tcp.local.')
        self.stop_client()


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--client', required=True)
    p.add_argument('--emulator', default='')
    p.add_argument('--scenario', choices=['main', 'lossy', 'shared-port', 'port-holder'], default='main')
    p.add_argument('--steps', default=','.join(STEPS))
    args = p.parse_args()
    why = lanlab.unavailable()
    if why:
        print(f'skipped: {why}')
        return SKIP
    steps = args.steps.split(',')
    with tempfile.TemporaryDirectory() as work, lanlab.Lab.up(owner=os.getpid()) as lab:
        run = Run(args, lab, work)
        try:
            {'main': run.main, 'lossy': run.lossy, 'shared-port': run.shared_port,
             'port-holder': run.port_holder}[args.scenario](steps)
        except lanlab.LabError as e:
            run.checks.expect('lab operation', False, str(e))
        if run.checks.failed:
            print('--- client log (last 60 lines)')
            print('\n'.join(run.log.lines[-60:]))
            with open(os.path.join(work, 'client.stdout'), errors='replace') as f:
                print('--- client output\n' + f.read()[-3000:])
        if run.proc and run.proc.poll() is None:
            run.proc.kill()
        return run.checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
