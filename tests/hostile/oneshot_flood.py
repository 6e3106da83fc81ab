"""A flood of unicast datagrams at a querier's one-shot ports (run inside a lab node): RATE a second
for SECONDS, the kinds below in turn, to each family given. Each looks like an answer to a one-shot
round but must be refused. Meanwhile it listens on the mDNS group for the querier's one-shot queries
(multicast from its one-shot ports) to learn the ID and questions of every round, which the kinds
that need them reuse while the round is live (sent less than 3 s ago):

    wrong-id      an ID of no round seen, the last round's questions; port 5353, on the link
    other-family  the live round of the other address family: its ID and questions
    unasked       a live round's ID, a question it did not ask
    sport         a live round's ID and questions, from a port other than 5353
    off-link      a live round's ID and questions from port 5353 of an off-link address (TTL 64)
    late          the ID and questions of a round sent more than 3.5 s ago
    control       a live round's ID and questions from port 5353 on the link: a true answer, the
                  proof that the others are refused for what makes them wrong (only when asked)

Every datagram answers for two fake instances of its own ("Oneshot <kind> <n>": PTR, SRV, TXT and
the host's address), 4,000 distinct ones per kind, so one that is let in shows in the listing.
Prints a JSON report on stdout: per kind how many were sent and how many of them aimed (had the
round they need rather than an unused ID), the rounds heard and the one-shot source ports seen. Refuses to run outside a lab namespace.

Started before the querier, it writes "listening" on standard error, learns each family's one-shot
port from the querier's first one-shot query (its first packet from a port other than 5353) and
floods from then on: it knows the ID of every round, the first one too, so no unused ID it picks
can be a live one by chance.

    oneshot_flood.py --client4 A --client6 A --offlink4 A --offlink6 A
                     [--rate N] [--seconds S] [--kinds K,K...] [--wait S]"""

import argparse
import json
import os
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, '..', 'lan'), HERE]
from lanlab import agent  # noqa: E402
import dnspacket as d  # noqa: E402

KINDS = ['wrong-id', 'other-family', 'unasked', 'sport', 'off-link', 'late']
ALL_KINDS = KINDS + ['control']
LIVE = 3.0  # the querier takes answers this long after a round
LATE = 3.5  # margin: this listener hears a round a little after it was sent
POOL = 2000  # answer bodies per kind, two instances each
GROUP = {4: '224.0.0.251', 6: 'ff02::fb'}


def body(kind, n):
    """The answer and additional sections for fake instances 2n and 2n+1 of KIND."""
    rrs = []
    for i in (2 * n, 2 * n + 1):
        inst = f'Oneshot {kind} {i}'
        rrs += [d.ptr('_http._tcp', inst, ttl=10), d.srv(inst, '_http._tcp', 'oneshothost', 80, ttl=10),
                d.txt(inst, '_http._tcp', [f'path=/{i}'], ttl=10)]
    return b''.join(rrs) + d.address('oneshothost', '198.18.0.97', ttl=10), len(rrs), 1


def question(labels, qtype):
    return d.name(labels) + struct.pack('!HH', qtype, d.C_IN)


# Questions no round asks: another type, an asked name with another type, a fake instance's SRV.
UNASKED = [question(['_oneshot-flood', '_tcp', 'local'], d.T_PTR), question(['_http', '_tcp', 'local'], d.T_SRV),
           question(['Oneshot unasked 0', '_http', '_tcp', 'local'], d.T_SRV)]
DEFAULT_QUESTION = question(['_http', '_tcp', 'local'], d.T_PTR)


def question_section(data):
    """(ID, question section bytes, question count) of a query, or None. The section is kept as
    sent: it starts at offset 12 in a reply too, so its compression pointers stay valid."""
    if len(data) < 12:
        return None
    ident, flags, qd = struct.unpack_from('!HHH', data)
    if flags & 0x8000 or qd == 0:
        return None
    at = 12
    for _ in range(qd):
        while True:
            if at >= len(data):
                return None
            n = data[at]
            if n & 0xC0 == 0xC0:
                at += 2
                break
            at += 1 + n
            if n == 0:
                break
        at += 4
    return (ident, data[12:at], qd) if at <= len(data) else None


def multicast_listener(family, ifname, ifindex):
    v6 = family == 6
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
    if v6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(('::', 5353))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                     socket.inet_pton(socket.AF_INET6, GROUP[6]) + struct.pack('@I', ifindex))
    else:
        s.bind(('0.0.0.0', 5353))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(GROUP[4]) + struct.pack('@4si', b'\0' * 4, ifindex))
    s.setblocking(False)
    return s


def sender(family, ifname, ifindex, src, port, ttl):
    v6 = family == 6
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    if v6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, ttl)
        s.bind((src, port, 0, ifindex if src != '::' else 0))
    else:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, ttl)
        s.bind((src, port))
    s.setblocking(False)
    return s


class Rounds:
    """The one-shot rounds heard per family: (time heard, ID, question section, count)."""

    def __init__(self):
        self.ports, self.heard, self.ids, self.source_ports = {}, {4: [], 6: []}, set(), {4: set(), 6: set()}

    def listen(self, family, s, client):
        while True:
            try:
                data, source = s.recvfrom(9000)
            except BlockingIOError:
                return
            if source[0].split('%')[0] != client or source[1] == 5353:
                continue
            self.source_ports[family].add(source[1])
            self.ports.setdefault(family, source[1])
            parsed = question_section(data)
            if parsed and source[1] == self.ports[family]:
                self.heard[family].append((time.monotonic(), *parsed))
                self.ids.add(parsed[0])

    def live(self, family, now):
        """The latest round of FAMILY still taking answers, or None."""
        last = self.heard[family][-1] if self.heard[family] else None
        return last if last and now - last[0] < LIVE else None

    def late(self, family, now):
        """The latest round of FAMILY past its window whose ID no live round of it has."""
        live_ids = {r[1] for r in self.heard[family] if now - r[0] < LIVE + 0.5}
        for r in reversed(self.heard[family]):
            if now - r[0] > LATE and r[1] not in live_ids:
                return r
        return None

    def unused_id(self, n):
        ident = (0x5A5A + 7919 * n) & 0xFFFF
        while ident == 0 or ident in self.ids:
            ident = (ident + 1) & 0xFFFF
        return ident


def main():
    p = argparse.ArgumentParser()
    for f in (4, 6):
        p.add_argument(f'--client{f}', required=True)
        p.add_argument(f'--offlink{f}', required=True)
    p.add_argument('--wait', type=float, default=20, help="for the querier's first one-shot queries")
    p.add_argument('--rate', type=int, default=10000)
    p.add_argument('--seconds', type=float, default=10)
    p.add_argument('--kinds', default=','.join(KINDS))
    args = p.parse_args()
    kinds = args.kinds.split(',')
    if not set(kinds) <= set(ALL_KINDS):
        p.error(f'kinds are {ALL_KINDS}')
    ifname, ifindex, _, _ = agent.lab_interfaces()[0]  # the guard, before any socket
    clients = {4: args.client4, 6: args.client6}
    any_address = {4: '0.0.0.0', 6: '::'}
    listeners = {f: multicast_listener(f, ifname, ifindex) for f in (4, 6)}
    senders = {f: {'link': listeners[f], 'sport': sender(f, ifname, ifindex, any_address[f], 0, 255),
                   'off-link': sender(f, ifname, ifindex, getattr(args, f'offlink{f}'), 5353, 64)} for f in (4, 6)}
    bodies = {k: [body(k, n) for n in range(POOL)] for k in kinds}
    rounds = Rounds()
    print('listening', file=sys.stderr, flush=True)
    end = time.monotonic() + args.wait
    while len(rounds.ports) < 2 and time.monotonic() < end:
        for f in (4, 6):
            rounds.listen(f, listeners[f], clients[f])
        time.sleep(0.002)
    if len(rounds.ports) < 2:
        print(f'no one-shot queries of both families within {args.wait:g} s (ports {rounds.ports})',
              file=sys.stderr)
        return 1
    dests = {4: (args.client4, rounds.ports[4]), 6: (args.client6, rounds.ports[6], 0, ifindex)}
    sent = {k: 0 for k in kinds}
    aimed_sent = {k: 0 for k in kinds}
    dropped = 0

    def datagram(kind, family, n, now):
        """(socket, bytes, aimed) of datagram N of KIND to FAMILY; AIMED: it has the round it
        needs (a live one; for late a past one), otherwise it falls back to an unused ID."""
        live = rounds.live(family, now)
        other = rounds.live(10 - family, now)
        sock, ident, questions, qd, aimed = senders[family]['link'], None, None, 1, kind == 'wrong-id'
        if kind == 'other-family' and other and (not live or live[1] != other[1]):
            ident, questions, qd, aimed = other[1], other[2], other[3], True
        elif kind == 'late':
            old = rounds.late(family, now)
            if old:
                ident, questions, qd, aimed = old[1], old[2], old[3], True
        elif kind in ('unasked', 'sport', 'off-link', 'control'):
            last = live or (rounds.heard[family][-1] if rounds.heard[family] else None)
            if last:
                ident, questions, qd, aimed = last[1], last[2], last[3], live is not None
            if kind == 'unasked':
                questions, qd = UNASKED[n % len(UNASKED)], 1
            elif kind != 'control':
                sock = senders[family][kind]
        if ident is None:  # wrong-id, or a kind whose round is not there yet
            ident = rounds.unused_id(n)
            last = rounds.heard[family][-1] if rounds.heard[family] else None
            questions, qd = (last[2], last[3]) if last else (DEFAULT_QUESTION, 1)
        rrs, an, ar = bodies[kind][n % POOL]
        return sock, struct.pack('!HHHHHH', ident, d.RESPONSE, qd, an, 0, ar) + questions + rrs, aimed

    slot_s = max(0.01, 1 / args.rate)
    per_slot = round(args.rate * slot_s)
    start, slot, n = time.monotonic(), 0, 0
    while True:
        now = time.monotonic()
        if now - start >= args.seconds:
            break
        due = start + slot * slot_s
        if due > now:
            time.sleep(due - now)
        elif now - due > 0.5:  # behind schedule on a loaded machine: skip ahead rather than burst
            slot = int((now - start) / slot_s)
        for f in (4, 6):
            rounds.listen(f, listeners[f], clients[f])
        now = time.monotonic()
        for _ in range(per_slot):
            kind, family = kinds[n % len(kinds)], 4 if (n // len(kinds)) % 2 == 0 else 6
            sock, data, aimed = datagram(kind, family, n // (2 * len(kinds)), now)
            try:
                sock.sendto(data, dests[family])
                sent[kind] += 1
                aimed_sent[kind] += aimed
            except OSError:  # a full queue under flood: drop, as a busy host would
                dropped += 1
            n += 1
        slot += 1
    took = time.monotonic() - start
    total = sum(sent.values())
    print(json.dumps({'sent': sent, 'aimed': aimed_sent, 'send_errors': dropped, 'seconds': round(took, 1),
                      'rate': round(total / took), 'rounds': {f: len(rounds.heard[f]) for f in (4, 6)},
                      'source_ports': {f: sorted(rounds.source_ports[f]) for f in (4, 6)}}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
