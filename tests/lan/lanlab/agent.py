"""The half of the lab that runs INSIDE a lab namespace (started by lab.py through
`ip netns exec`): the python-zeroconf responder, the reference browser, the
wire check used by publish/withdraw/update, and raw datagram injection.

    agent.py responder SOCKET          serve services; JSON commands on a unix socket
    agent.py browse [--seconds N] [--json] [--type T]...
    agent.py watch EXPECT.json         READY when "before" is seen; after a line on
                                       stdin, OK when "after" is seen and "gone" left
    agent.py inject --hex HEX [--to A] [--sport P] [--dport P] [--ttl T] [--src A]
"""

import argparse
import asyncio
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lanlab import wire  # noqa: E402

DEFAULT_TYPES = ['_http._tcp.local.', '_https._tcp.local.']
T_A, T_PTR, T_TXT, T_AAAA, T_SRV = 1, 12, 16, 28, 33


def lab_interfaces():
    """(name, ifindex, [IPv4]) of the lab NICs; refuses to run anywhere but a lab namespace,
    so nothing here can ever talk mDNS on a real network."""
    names = [n for _, n in socket.if_nameindex()]
    if not names or any(n != 'lo' and not re.fullmatch(r'lab\d+', n) for n in names):
        sys.exit(f"lanlab agent: refusing to run outside a lab namespace (interfaces: {names})")
    out = []
    for n in sorted(x for x in names if x != 'lo'):
        info = json.loads(subprocess.run(['ip', '-j', 'addr', 'show', 'dev', n], capture_output=True,
                                         text=True, check=True).stdout or '[]')
        addrs = [(a.get('family'), a['local']) for i in info for a in i.get('addr_info', [])]
        out.append((n, socket.if_nametoindex(n), [a for f, a in addrs if f == 'inet'],
                    any(f == 'inet6' for f, _ in addrs)))
    return out


# ------------------------------------------------------------ python-zeroconf, with DNS-SD names

def patch_zeroconf():
    """python-zeroconf splits names at every ".", so "Kitchen.NAS" would become two labels. Make it
    read and write names in presentation form (one label per unescaped dot), and accept instance
    names that it would refuse (control characters) so the lab can advertise them."""
    from zeroconf._protocol.incoming import DNSIncoming
    from zeroconf._protocol.outgoing import DNSOutgoing
    from zeroconf._exceptions import IncomingDecodeError
    import zeroconf._core as core
    import zeroconf._services.info as info_module

    def read_name(self):
        data, off, resume, hops, labels = self.data, self.offset, None, 0, []
        while True:
            if off >= len(data):
                raise IncomingDecodeError('name runs past the end of the packet')
            n = data[off]
            if n == 0:
                off += 1
                break
            if n >= 0xC0:
                hops += 1
                if off + 1 >= len(data) or hops > 64:
                    raise IncomingDecodeError('bad compression pointer')
                if resume is None:
                    resume = off + 2
                off = ((n & 0x3F) << 8) | data[off + 1]
                continue
            if n >= 0x40:
                raise IncomingDecodeError('bad label type')
            labels.append(wire.escape_label(wire.label_text(data[off + 1:off + 1 + n])))
            off += 1 + n
        self.offset = resume if resume is not None else off
        return '.'.join(labels) + '.'

    def write_name(self, name):
        labels = wire.split_labels(name)
        for i in range(len(labels)):
            suffix = '.'.join(wire.escape_label(x) for x in labels[i:])
            at = self.names.get(suffix)
            if at:
                self._write_byte((at >> 8) | 0xC0)
                self._write_byte(at & 0xFF)
                return
            self.names[suffix] = self.size
            raw = wire.label_bytes(labels[i])
            self._write_byte(len(raw))
            self.write_string(raw)
        self._write_byte(0)

    DNSIncoming._read_name = read_name
    DNSOutgoing.write_name = write_name
    core.instance_name_from_service_info = lambda info: info.name[:-len(info.type) - 1]
    check = info_module.service_type_name
    info_module.service_type_name = lambda name, **kw: check(re.sub('[\x00-\x1f\x7f\udc80-\udcff]', '_', name), **kw)


def make_zeroconf():
    from zeroconf import IPVersion
    from zeroconf.asyncio import AsyncZeroconf
    patch_zeroconf()
    ifs = lab_interfaces()
    interfaces = [a for _, _, v4, _ in ifs for a in v4] + [idx for _, idx, _, v6 in ifs if v6]
    if not interfaces:  # an empty list would mean "every interface" to python-zeroconf
        sys.exit('lanlab agent: no lab interface has an address (link down?)')
    return AsyncZeroconf(interfaces=interfaces, ip_version=IPVersion.All)


def live(zc, name, rtype):
    from zeroconf._utils.time import current_time_millis
    now = current_time_millis()
    recs = [r for r in zc.cache.async_all_by_details(name, rtype, 1) if not r.is_expired(now)]
    return sorted(recs, key=lambda r: r.created)


def observe(zc, type_, fullname):
    """What this host's cache says about one instance now; port None = no SRV."""
    import ipaddress
    o = {'type': type_, 'full_name': fullname, 'name': wire.instance_of(fullname, type_),
         'host': None, 'port': None, 'addresses': [], 'txt': None}
    srv = live(zc, fullname, T_SRV)
    if srv:
        o['host'], o['port'] = srv[-1].server, srv[-1].port
        addrs = [str(ipaddress.ip_address(r.address)) for t in (T_A, T_AAAA) for r in live(zc, o['host'], t)]
        o['addresses'] = wire.sort_addresses(addrs)
    txt = live(zc, fullname, T_TXT)
    if txt:
        o['txt'] = wire.parse_txt(txt[-1].text)
    return o


class Tracker:
    """Instances announced (PTR) for some types, kept current by a python-zeroconf browser."""

    def __init__(self, azc, types):
        from zeroconf import ServiceStateChange
        from zeroconf.asyncio import AsyncServiceBrowser
        self.azc, self.present, self.removed = azc, {}, ServiceStateChange.Removed
        self.browser = AsyncServiceBrowser(azc.zeroconf, types, handlers=[self.on_change])

    def on_change(self, zeroconf, service_type, name, state_change):
        key = (service_type.lower(), name.lower())
        if state_change is self.removed:
            self.present.pop(key, None)
        else:
            self.present[key] = (service_type, name)

    def has(self, type_, fullname):
        return (type_.lower(), fullname.lower()) in self.present

    def query(self, pairs, timeout_ms):
        from zeroconf.asyncio import AsyncServiceInfo
        return [asyncio.ensure_future(AsyncServiceInfo(t, n).async_request(self.azc.zeroconf, timeout_ms))
                for t, n in pairs]


def render_line(o):
    addrs = ','.join(o['addresses']) or '-'
    txt = ' '.join(wire.quote_txt(s) for s in o['txt']) if o['txt'] else ('-' if o['txt'] == [] else '?')
    inst = wire.show_instance(o['name']) if o['name'] is not None else o['full_name']
    return '\t'.join([o['type'][:-len('.local.')], inst, o['host'], str(o['port']), addrs, txt])


def render_json(o):
    name = o['name']
    return json.dumps({
        'type': o['type'][:-len('.local.')],
        'instance': wire.show_instance(name) if name is not None else o['full_name'],
        'name': wire.label_bytes(name).decode('utf-8', 'replace') if name is not None else None,
        'name_hex': wire.label_bytes(name).hex() if name is not None else None,
        'host': o['host'], 'port': o['port'], 'addresses': o['addresses'],
        'txt': wire.txt_json(o['txt'] or []),
    }, ensure_ascii=False, sort_keys=True)


async def cmd_browse(args):
    azc = make_zeroconf()
    types = list(dict.fromkeys(DEFAULT_TYPES if not args.type else [norm_type(t) for t in args.type]))
    tr = Tracker(azc, types)
    await asyncio.sleep(args.seconds)
    pending = [(t, n) for t, n in tr.present.values() if observe(azc.zeroconf, t, n)['port'] is None
               or not observe(azc.zeroconf, t, n)['addresses']]
    if pending:
        await asyncio.wait(tr.query(pending, 1000))
    found = [observe(azc.zeroconf, t, n) for t, n in tr.present.values()
             if any(r.alias.lower() == n.lower() for r in live(azc.zeroconf, t, T_PTR))]
    found = [o for o in found if o['port'] is not None]
    await azc.async_close()
    found.sort(key=lambda o: (o['type'], wire.label_bytes(o['name'] or o['full_name'])))
    for o in found:
        print(render_json(o) if args.json else render_line(o))
    return 0


def norm_type(t):
    t = t.rstrip('.')
    return (t if t.endswith('.local') else t + '.local') + '.'


# ------------------------------------------------------------ watch (wire check)

def mismatch(exp, o):
    """Why the observation O differs from the expected service EXP (None when equal)."""
    if o['port'] is None:
        return 'no SRV seen'
    if o['host'].lower() != exp['host'].lower():
        return f"host {o['host']} != {exp['host']}"
    if o['port'] != exp['port']:
        return f"port {o['port']} != {exp['port']}"
    if o['addresses'] != wire.sort_addresses(exp['addresses']):
        return f"addresses {o['addresses']} != {wire.sort_addresses(exp['addresses'])}"
    if o['txt'] is None:
        return 'no TXT seen'
    want = [bytes.fromhex(h) for h in exp['txt']]
    if not wire.same_txt(o['txt'], want):
        return f"TXT {[wire.quote_txt(s) for s in o['txt']]} != {[wire.quote_txt(s) for s in want]}"
    return None


async def cmd_watch(args):
    with open(args.expect) as f:
        expected = json.load(f)
    everything = (expected.get('before', []) + expected.get('after', []) +
                  expected.get('gone', []))
    types = list(dict.fromkeys(DEFAULT_TYPES + [s['type'] for s in everything]))
    azc = make_zeroconf()
    tr = Tracker(azc, types)

    def reason(exp):
        fn = wire.full_name(exp['name'], exp['type'])
        if not tr.has(exp['type'], fn):
            return 'not announced (no PTR)'
        return mismatch(exp, observe(azc.zeroconf, exp['type'], fn))

    async def wait_for(want, gone, deadline):
        """Until every service of WANT matches and none of GONE is announced. Matched ones are
        set aside and all rechecked at the end, so that large sets cost little per round."""
        todo, last_query = list(want), 0.0
        while True:
            t = time.monotonic()
            todo = [exp for exp in todo if reason(exp)]
            why = [f"{e['type']} {e['name']!r}: still announced" for e in gone
                   if tr.has(e['type'], wire.full_name(e['name'], e['type']))]
            if not todo and not why:
                todo = [exp for exp in want if reason(exp)]
                if not todo:
                    return []
            now = time.monotonic()
            if now > deadline:
                return [f"{e['type']} {e['name']!r}: {reason(e)}" for e in todo] + why
            if now - last_query > 1.0:
                # Ask for what announcements have not completed yet; the browser asks for PTRs itself.
                last_query = now
                tr.query([(e['type'], wire.full_name(e['name'], e['type'])) for e in todo
                          if tr.has(e['type'], wire.full_name(e['name'], e['type']))][:32], 900)
            await asyncio.sleep(max(0.05, 2 * (now - t)))

    t0 = t1 = time.monotonic()
    why = await wait_for(expected.get('before', []), [], t0 + args.timeout)
    if not why:
        print('READY', flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        t1 = time.monotonic()
        why = await wait_for(expected.get('after', []), expected.get('gone', []),
                             t1 + args.timeout)
    await azc.async_close()
    if why:
        print('FAIL\n  ' + '\n  '.join(why), flush=True)
        return 1
    print('OK %.3f' % (time.monotonic() - t1), flush=True)
    return 0


# ------------------------------------------------------------ responder

class Responder:
    """python-zeroconf serving a list of services; commands arrive as JSON lines on a unix socket."""

    def __init__(self):
        self.azc, self.infos = None, {}

    @staticmethod
    def info_of(svc):
        from zeroconf.asyncio import AsyncServiceInfo
        return AsyncServiceInfo(
            svc['type'], wire.full_name(svc['name'], svc['type']), port=svc['port'],
            properties=wire.build_txt([bytes.fromhex(h) for h in svc['txt']]), server=svc['host'],
            parsed_addresses=svc['addresses'], host_ttl=svc.get('host_ttl', 120),
            other_ttl=svc.get('other_ttl', 4500))

    async def apply(self, services):
        """Make the served set equal SERVICES: goodbye for dropped ones, re-announce changed ones."""
        want = {(s['type'].lower(), s['name'].lower()): s for s in services}
        for key in [k for k in self.infos if k not in want]:
            await self.azc.async_unregister_service(self.infos.pop(key)[0])
        errors = []
        for key, svc in want.items():
            sig = json.dumps(svc, sort_keys=True)
            old = self.infos.get(key)
            if old and old[1] == sig:
                continue
            try:
                info = self.info_of(svc)
                if old:
                    await self.azc.async_update_service(info)
                else:
                    # The lab guarantees unique names, so no probing (RFC 6762 §8.1) is needed.
                    await self.azc.async_register_service(info, cooperating_responders=True)
                self.infos[key] = (info, sig)
            except Exception as e:  # report, keep serving the rest
                errors.append(f"{svc['name']!r}: {type(e).__name__} {e}")
        return errors

    async def serve(self, path):
        self.azc = make_zeroconf()
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)

        async def client(reader, writer):
            try:
                req = json.loads(await reader.readline())
                reply = {'ok': True, 'errors': await self.apply(req['services'])}
            except Exception as e:
                reply = {'ok': False, 'errors': [f"{type(e).__name__} {e}"]}
            writer.write(json.dumps(reply).encode() + b'\n')
            await writer.drain()
            writer.close()

        server = await asyncio.start_unix_server(client, path)
        print('responder ready', flush=True)
        await stop.wait()
        server.close()
        await self.azc.async_unregister_all_services()
        await self.azc.async_close()


# ------------------------------------------------------------ inject

def cmd_inject(args):
    data = bytes.fromhex(''.join(args.hex.split()))
    name, ifindex, _, _ = lab_interfaces()[0]
    v6 = ':' in args.to
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, name.encode())
    if v6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, args.ttl)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, args.ttl)
        s.bind((args.src or '::', args.sport, 0, ifindex if args.src else 0))
        dst = (args.to, args.dport, 0, ifindex)
    else:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, args.ttl)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, args.ttl)
        s.bind((args.src or '0.0.0.0', args.sport))
        dst = (args.to, args.dport)
    for i in range(args.count):
        if i:
            time.sleep(args.interval)
        s.sendto(data, dst)
    return 0


def main(argv):
    p = argparse.ArgumentParser(prog='agent.py')
    sub = p.add_subparsers(dest='cmd', required=True)
    sub.add_parser('responder').add_argument('socket')
    b = sub.add_parser('browse')
    b.add_argument('--seconds', type=float, default=3.0)
    b.add_argument('--json', action='store_true')
    b.add_argument('--type', action='append')
    w = sub.add_parser('watch')
    w.add_argument('expect')
    w.add_argument('--timeout', type=float, default=20.0)
    i = sub.add_parser('inject')
    i.add_argument('--hex', required=True)
    i.add_argument('--to', default='224.0.0.251')
    i.add_argument('--sport', type=int, default=5353)
    i.add_argument('--dport', type=int, default=5353)
    i.add_argument('--ttl', type=int, default=255)
    i.add_argument('--src')
    i.add_argument('--count', type=int, default=1)
    i.add_argument('--interval', type=float, default=0.0)
    args = p.parse_args(argv)
    lab_interfaces()  # the guard, before any socket is opened
    if args.cmd == 'responder':
        asyncio.run(Responder().serve(args.socket))
        return 0
    if args.cmd == 'browse':
        return asyncio.run(cmd_browse(args))
    if args.cmd == 'watch':
        return asyncio.run(cmd_watch(args))
    return cmd_inject(args)


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except BrokenPipeError:
        os._exit(0)
