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
    other-host    a live follow-up's ID and questions from port 5353 of another on-link address
                  than the one it was sent to (OTHERHOST, added to this host's NIC for it)
    control       a live round's ID and questions from port 5353 on the link, and, every other one
                  while a follow-up to this host is live, its ID and questions from this host's own
                  address ("control-follow-up" in the report): true answers, the proof that the
                  others are refused for what makes them wrong (only when asked)

Follow-ups are unicast, so to learn them this host is a lure: it answers each one-shot browse query
for _http._tcp as a real host would (from its own address, port 5353, by unicast to the query's
source, ID and question repeated) with one PTR to the instance "Oneshot lure" and nothing else, TTL
10. Its SRV and TXT missing, the querier asks them of this host alone in a follow-up (a unicast
query from its one-shot port to this host's port 5353), which it records. The lure is never
resolved, so it is never listed.

Every datagram answers for two fake instances of its own ("Oneshot <kind> <n>": PTR, SRV, TXT and
the host's address), 4,000 distinct ones per kind, so one that is let in shows in the listing.
Prints a JSON report on stdout: per kind how many were sent and how many of them aimed (had the
round or follow-up they need rather than an unused ID), the rounds heard, the one-shot source ports
seen, the lure's replies, the follow-ups heard during the flood, their source ports and what the
first one asked. Refuses to run outside a lab namespace.

Started before the querier, it writes "listening" on standard error, learns each family's one-shot
port from the querier's first one-shot query (its first packet from a port other than 5353) and
floods from then on: it knows the ID of every round and follow-up, the first ones too, so no unused
ID it picks can be a live one by chance.

    oneshot_flood.py --client4 A --client6 A --offlink4 A --offlink6 A --otherhost4 A --otherhost6 A
                     [--rate N] [--seconds S] [--kinds K,K...] [--wait S]"""

import argparse
import json
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
from lanlab import agent  # noqa: E402
import dnspacket as d  # noqa: E402

KINDS = ['wrong-id', 'other-family', 'unasked', 'sport', 'off-link', 'late', 'other-host']
ALL_KINDS = KINDS + ['control']
LIVE = 3.0  # the querier takes answers this long after a round
LATE = 3.5  # margin: this listener hears a round a little after it was sent
POOL = 2000  # answer bodies per kind, two instances each
GROUP = {4: '224.0.0.251', 6: 'ff02::fb'}
LURE = 'Oneshot lure'
HTTP = (('_http', '_tcp', 'local'), d.T_PTR)  # the browse question the lure answers
TYPES = {d.T_A: 'A', d.T_PTR: 'PTR', d.T_TXT: 'TXT', d.T_AAAA: 'AAAA', d.T_SRV: 'SRV'}


def body(label, n):
    """The answer and additional sections for fake instances 2n and 2n+1 named after LABEL."""
    rrs = []
    for i in (2 * n, 2 * n + 1):
        inst = f'Oneshot {label} {i}'
        rrs += [d.ptr('_http._tcp', inst, ttl=10), d.srv(inst, '_http._tcp', 'oneshothost', 80, ttl=10),
                d.txt(inst, '_http._tcp', [f'path=/{i}'], ttl=10)]
    return b''.join(rrs) + d.address('oneshothost', '198.18.0.97', ttl=10), len(rrs), 1


def question(labels, qtype):
    return d.name(labels) + struct.pack('!HH', qtype, d.C_IN)


# Questions no round asks: another type, an asked name with another type, a fake instance's SRV.
UNASKED = [question(['_oneshot-flood', '_tcp', 'local'], d.T_PTR), question(['_http', '_tcp', 'local'], d.T_SRV),
           question(['Oneshot unasked 0', '_http', '_tcp', 'local'], d.T_SRV)]
DEFAULT_QUESTION = question(['_http', '_tcp', 'local'], d.T_PTR)


def read_name(data, at):
    """(labels in lower case, offset past the name) of the name at AT, pointers followed; or None."""
    labels, end = [], None
    for _ in range(128):
        if at >= len(data):
            return None
        n = data[at]
        if n & 0xC0 == 0xC0:
            if at + 1 >= len(data):
                return None
            end = at + 2 if end is None else end
            at = (n & 0x3F) << 8 | data[at + 1]
        elif n == 0:
            return tuple(labels), at + 1 if end is None else end
        else:
            labels.append(data[at + 1:at + 1 + n].decode('utf-8', 'replace').lower())
            at += 1 + n
    return None


def question_section(data):
    """(ID, question section bytes, question count, [(labels, type)]) of a query, or None. The
    section is kept as sent: it starts at offset 12 in a reply too, so its compression pointers
    stay valid."""
    if len(data) < 12:
        return None
    ident, flags, qd = struct.unpack_from('!HHH', data)
    if flags & 0x8000 or qd == 0:
        return None
    at, asked = 12, []
    for _ in range(qd):
        name = read_name(data, at)
        if not name or name[1] + 4 > len(data):
            return None
        asked.append((name[0], struct.unpack_from('!H', data, name[1])[0]))
        at = name[1] + 4
    return ident, data[12:at], qd, asked


def lure_reply(ident, questions, qd):
    """A host's answer to a one-shot browse: the query's ID and questions, one PTR to the lure,
    its SRV and TXT left out, so that the querier follows it up."""
    return (struct.pack('!HHHHHH', ident, d.RESPONSE, qd, 1, 0, 0) + questions +
            d.ptr('_http._tcp', LURE, ttl=10))


def own_address(family, client, ifindex):
    """The address this host's datagrams to CLIENT come from: the one the kernel picks."""
    with socket.socket(socket.AF_INET6 if family == 6 else socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.connect((client, 9, 0, ifindex) if family == 6 else (client, 9))
        return s.getsockname()[0].split('%')[0]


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
    """The one-shot rounds heard per family on the group and the follow-ups heard by unicast to
    this host: (time heard, ID, question section, count, [(labels, type)]). LURES: per family the
    socket on this host's own address and port 5353 that answers browses and hears follow-ups."""

    def __init__(self, lures):
        self.ports, self.heard, self.ids, self.source_ports = {}, {4: [], 6: []}, set(), {4: set(), 6: set()}
        self.lures, self.lured = lures, {4: 0, 6: 0}
        self.follow_ups, self.follow_up_ports = {4: [], 6: []}, {4: set(), 6: set()}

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
                if HTTP in parsed[3]:
                    try:
                        self.lures[family].sendto(lure_reply(*parsed[:3]), source)
                        self.lured[family] += 1
                    except OSError:
                        pass  # a full queue under flood: the next round is answered

    def listen_follow_ups(self, family, client):
        """The querier's unicast queries to this host: follow-ups when from its one-shot port."""
        while True:
            try:
                data, source = self.lures[family].recvfrom(9000)
            except BlockingIOError:
                return
            parsed = question_section(data)
            if source[0].split('%')[0] != client or not parsed:
                continue
            self.follow_up_ports[family].add(source[1])
            if source[1] == self.ports.get(family):
                self.follow_ups[family].append((time.monotonic(), *parsed))
                self.ids.add(parsed[0])

    def live(self, family, now):
        """The latest round of FAMILY still taking answers, or None."""
        last = self.heard[family][-1] if self.heard[family] else None
        return last if last and now - last[0] < LIVE else None

    def live_follow_up(self, family, now):
        """The latest follow-up of FAMILY still taking answers, or None."""
        last = self.follow_ups[family][-1] if self.follow_ups[family] else None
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
        p.add_argument(f'--otherhost{f}', required=True, help='an on-link address of this NIC, not its own')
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
    own = {f: own_address(f, clients[f], ifindex) for f in (4, 6)}
    other_host = {f: getattr(args, f'otherhost{f}') for f in (4, 6)}
    if any(own[f] == other_host[f] for f in (4, 6)):
        p.error(f'--otherhost4/6 {other_host} must not be the addresses this host sends from {own}')
    listeners = {f: multicast_listener(f, ifname, ifindex) for f in (4, 6)}
    # Bound to the own address, 'link' (the lure's socket too) takes the unicast to it from the
    # group's socket: the follow-ups.
    senders = {f: {'link': sender(f, ifname, ifindex, own[f], 5353, 255),
                   'sport': sender(f, ifname, ifindex, any_address[f], 0, 255),
                   'off-link': sender(f, ifname, ifindex, getattr(args, f'offlink{f}'), 5353, 64),
                   'other-host': sender(f, ifname, ifindex, other_host[f], 5353, 255)} for f in (4, 6)}
    labels = {k: k for k in kinds}
    if 'control' in kinds:
        labels['control-follow-up'] = 'control follow-up'
    bodies = {k: [body(label, n) for n in range(POOL)] for k, label in labels.items()}
    rounds = Rounds({f: senders[f]['link'] for f in (4, 6)})

    def listen():
        for f in (4, 6):
            rounds.listen(f, listeners[f], clients[f])
            rounds.listen_follow_ups(f, clients[f])

    print('listening', file=sys.stderr, flush=True)
    end = time.monotonic() + args.wait
    while len(rounds.ports) < 2 and time.monotonic() < end:
        listen()
        time.sleep(0.002)
    if len(rounds.ports) < 2:
        print(f'no one-shot queries of both families within {args.wait:g} s (ports {rounds.ports})',
              file=sys.stderr)
        return 1
    dests = {4: (args.client4, rounds.ports[4]), 6: (args.client6, rounds.ports[6], 0, ifindex)}
    sent = {k: 0 for k in bodies}
    aimed_sent = {k: 0 for k in bodies}
    dropped = 0

    def datagram(kind, family, n, now):
        """(socket, bytes, aimed, what it counts as) of datagram N of KIND to FAMILY; AIMED: it has
        the round or follow-up it needs (a live one; for late a past one), otherwise it falls back
        to an unused ID."""
        live = rounds.live(family, now)
        other = rounds.live(10 - family, now)
        follow_up = rounds.live_follow_up(family, now)
        sock, ident, questions, qd, aimed = senders[family]['link'], None, None, 1, kind == 'wrong-id'
        if kind == 'control' and follow_up and n % 2:
            kind = 'control-follow-up'
            ident, questions, qd, aimed = follow_up[1], follow_up[2], follow_up[3], True
        elif kind == 'other-host':
            sock = senders[family][kind]
            last = follow_up or (rounds.follow_ups[family][-1] if rounds.follow_ups[family] else None)
            if last:
                ident, questions, qd, aimed = last[1], last[2], last[3], follow_up is not None
        elif kind == 'other-family' and other and (not live or live[1] != other[1]):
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
        if ident is None:  # wrong-id, or a kind whose round or follow-up is not there yet
            ident = rounds.unused_id(n)
            last = rounds.heard[family][-1] if rounds.heard[family] else None
            questions, qd = (last[2], last[3]) if last else (DEFAULT_QUESTION, 1)
        rrs, an, ar = bodies[kind][n % POOL]
        return sock, struct.pack('!HHHHHH', ident, d.RESPONSE, qd, an, 0, ar) + questions + rrs, aimed, kind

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
        listen()
        now = time.monotonic()
        for _ in range(per_slot):
            kind, family = kinds[n % len(kinds)], 4 if (n // len(kinds)) % 2 == 0 else 6
            sock, data, aimed, kind = datagram(kind, family, n // (2 * len(kinds)), now)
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
    during = {f: [x for x in rounds.follow_ups[f] if start <= x[0] < start + took] for f in (4, 6)}
    first_asked = {f: [f"{'.'.join(labels)} {TYPES.get(t, t)}" for labels, t in rounds.follow_ups[f][0][4]]
                   if rounds.follow_ups[f] else [] for f in (4, 6)}
    print(json.dumps({'sent': sent, 'aimed': aimed_sent, 'send_errors': dropped, 'seconds': round(took, 1),
                      'rate': round(total / took), 'rounds': {f: len(rounds.heard[f]) for f in (4, 6)},
                      'source_ports': {f: sorted(rounds.source_ports[f]) for f in (4, 6)},
                      'lure_replies': rounds.lured, 'follow_ups': {f: len(during[f]) for f in (4, 6)},
                      'follow_up_ports': {f: sorted(rounds.follow_up_ports[f]) for f in (4, 6)},
                      'follow_up_asked': first_asked}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
