#!/usr/bin/python3
"""The client's firewall doors on the wire, IPv4 and IPv6 (lab0's link-local addresses): UDP
sockets in the client and in mon, driven over pipes, send tagged datagrams and tell what arrived.
like='windows': multicast from mon is dropped even while the client's port 5353 has just sent
multicast; unicast to that port passes then and is dropped 4 s later; the reply from the remote
address and port a client socket sent to passes (also after 4 s), from another port of that host
it does not; unicast to a port that never sent is dropped. like='port': only datagrams to 5353
are dropped. Every drop counted by firewall_dropped()."""
import json
import os
import socket
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import lanlab  # noqa: E402
from lanlab.lab import PY  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

GROUP = {4: '224.0.0.251', 6: 'ff02::fb'}
ADDRESS = {'client': {4: '198.18.0.2', 6: 'fe80::2'}, 'mon': {4: '198.18.0.3', 6: 'fe80::3'}}
WINDOW = 3.0  # what the windows door lets in after a port's multicast


def helper():
    """Inside a lab node: JSON commands on stdin (bind, send, take), one JSON answer each."""
    from lanlab import agent
    ifname, ifindex, _, _ = agent.lab_interfaces()[0]  # the guard, before any socket
    socks = {}
    for line in sys.stdin:
        cmd = json.loads(line)
        six = cmd.get('family') == 6 or ':' in cmd.get('to', '')
        if cmd['op'] == 'bind':
            s = socket.socket(socket.AF_INET6 if six else socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
            if six:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)  # only mon's drops counted
                s.bind(('::', cmd['port']))
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                             socket.inet_pton(socket.AF_INET6, GROUP[6]) + struct.pack('@I', ifindex))
            else:
                s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
                s.bind(('0.0.0.0', cmd['port']))
                s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             socket.inet_aton(GROUP[4]) + struct.pack('@4si', b'\0' * 4, ifindex))
            s.setblocking(False)
            socks[cmd['name']] = s
            answer = {'port': s.getsockname()[1]}
        elif cmd['op'] == 'send':
            socks[cmd['name']].sendto(cmd['tag'].encode(), (cmd['to'], cmd['port'], 0, ifindex) if six
                                      else (cmd['to'], cmd['port']))
            answer = {'at': time.monotonic()}
        else:
            got = []
            while True:
                try:
                    data, source = socks[cmd['name']].recvfrom(2048)
                except BlockingIOError:
                    break
                got.append(data.decode())
            answer = {'got': got}
        print(json.dumps(answer), flush=True)


class Node:
    def __init__(self, lab, node):
        self.p = lab.popen([PY, os.path.abspath(__file__), 'helper'], node=node, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)

    def __call__(self, **cmd):
        self.p.stdin.write(json.dumps(cmd) + '\n')
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            raise lanlab.LabError(f'the helper ended on {cmd}')
        return json.loads(line)


def open_sockets(client, mon):
    """Per family, in the client: 'mdns' on 5353 (in the group), 'flow' and 'quiet' on ephemeral
    ports; in mon: 'p5353' and 'p5354'."""
    ports = {}
    for f in (4, 6):
        ports[f, 'mdns'] = client(op='bind', name=f'mdns{f}', family=f, port=5353)['port']
        for name in ('flow', 'quiet'):
            ports[f, name] = client(op='bind', name=f'{name}{f}', family=f, port=0)['port']
        for port in (5353, 5354):
            mon(op='bind', name=f'p{port}-{f}', family=f, port=port)
    return ports


def deliver(client, mon, ports, sends):
    """SENDS: (tag, family, mon's source port, client socket or 'group'); the tags that arrived."""
    for tag, f, sport, dest in sends:
        to, port = (GROUP[f], 5353) if dest == 'group' else (ADDRESS['client'][f], ports[f, dest])
        mon(op='send', name=f'p{sport}-{f}', to=to, port=port, tag=tag)
    names = [f'{n}{f}' for f in (4, 6) for n in ('mdns', 'flow', 'quiet')]
    got, deadline = set(), time.monotonic() + 2.0
    while time.monotonic() < deadline:  # until nothing more comes for 0.3 s
        time.sleep(0.3)
        new = {t for n in names for t in client(op='take', name=n)['got']}
        if not new:
            break
        got |= new
    return got


def check(checks, lab, what, got, sends, passing, dropped_before):
    want = {tag for tag, *_ in sends if tag.split('-')[0] in passing}
    dropped = lab.firewall_dropped() - dropped_before
    for tag, *_ in sends:
        checks.expect(f'{what}: {tag} {"passes" if tag in want else "is dropped"}', (tag in got) == (tag in want),
                      'arrived' if tag in got else 'did not arrive')
    checks.expect(f'{what}: {len(sends) - len(want)} drops counted', dropped == len(sends) - len(want),
                  f'the counter says {dropped} dropped')
    return dropped_before + dropped


def main():
    if sys.argv[1:] == ['helper']:
        return helper()
    why = lanlab.unavailable()
    if why:
        print(f'SKIP: {why}')
        return SKIP
    checks = Checks()
    with lanlab.Lab.up() as lab:
        # Kinds of datagram from mon, by the tag's first word: multicast to the group; unicast to the
        # client's 5353 (which has sent multicast), as the reply of its own unicast flow, from another
        # port of that host, to a port that never sent.
        kinds = [('multicast', 5353, 'group'), ('unicast5353', 5353, 'mdns'), ('reply', 5353, 'flow'),
                 ('otherport', 5354, 'flow'), ('unsolicited', 5353, 'quiet')]
        # Windows first: what the port door lets in (and conntrack keeps) cannot open it.
        for like, passing in (('windows', {'unicast5353', 'reply'}), ('port', {'reply', 'otherport', 'unsolicited'})):
            lab.firewall(True, like=like)
            client, mon = Node(lab, 'client'), Node(lab, 'mon')
            ports = open_sockets(client, mon)
            for f in (4, 6):
                client(op='send', name=f'mdns{f}', to=GROUP[f], port=5353, tag='query')
                client(op='send', name=f'flow{f}', to=ADDRESS['mon'][f], port=5353, tag='flow')
            start = time.monotonic()
            sends = [(f'{kind}-v{f}', f, sport, dest) for f in (4, 6) for kind, sport, dest in kinds]
            got = deliver(client, mon, ports, sends)
            took = time.monotonic() - start
            checks.expect(f'{like}: the sends within the window', took < WINDOW, f'they took {took:.1f} s')
            dropped = check(checks, lab, f'{like} door, right after the multicast', got, sends, passing, 0)
            if like == 'windows':
                time.sleep(max(0.0, start + WINDOW + 1 - time.monotonic()))
                later = [(f'{kind}-v{f}-4s', f, sport, dest) for f in (4, 6) for kind, sport, dest in kinds[1:3]]
                check(checks, lab, 'windows door, 4 s later', deliver(client, mon, ports, later), later,
                      {'reply'}, dropped)
            for node in (client, mon):
                node.p.kill()
                node.p.wait()
            lab.firewall(False)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
