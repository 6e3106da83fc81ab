"""The lab's wire watcher: run in another node (mon by default), a packet socket on lab0 prints one
JSON line per mDNS query the watched addresses send, {"t": monotonic seconds, "family": 4 | 6,
"questions": [[name, type], ...], "known": number of known answers}, and with goodbyes=True one per
response from anyone that says goodbye, {"t", "family", "goodbyes": [PTR names with TTL 0]}. The
lab's switch floods multicast to every port, so mon sees all the client sends; CLOCK_MONOTONIC is
the same in every namespace, so the times compare with the caller's time.monotonic().

    watch = QueryWatch(lab)            # the client's queries, from mon
    ...; watch.queries(since=t0)       # the lines so far, as dicts
    watch = QueryWatch(lab, goodbyes=True); watch.first_goodbye('X._http._tcp.local.')
"""

import json
import os
import socket
import subprocess
import sys
import threading
import time

PTR, SRV = 12, 33


class QueryWatch:
    def __init__(self, lab, watched='client', node='mon', goodbyes=False):
        addresses = lab.state()['nodes'][watched]['addresses']
        self.process = lab.popen(['/usr/bin/python3', os.path.abspath(__file__),
                                  *(['--goodbyes'] if goodbyes else []), *addresses], node=node,
                                 stdout=subprocess.PIPE, text=True)
        self.lines, self._lock = [], threading.Lock()
        if json.loads(self.process.stdout.readline() or '{}').get('ready') is not True:
            raise RuntimeError('the query watch did not start')
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(json.loads(line))

    def queries(self, since=0.0, until=float('inf')):
        with self._lock:
            return [q for q in self.lines if 'questions' in q and since <= q['t'] < until]

    def first_goodbye(self, full_name, family=4):
        """Monotonic time the first goodbye for FULL_NAME (unescaped, as on the wire) came over
        FAMILY (IPv4 by default: each responder's first copy), or None."""
        with self._lock:
            return next((g['t'] for g in self.lines if g.get('family') == family and
                         any(n.lower() == full_name.lower() for n in g.get('goodbyes', []))), None)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def asks_srv(query):
    """True for a query with an SRV question: only reconfirmations (and records missing from a
    resolution) ask for SRV records."""
    return any(t == SRV for _, t in query['questions'])


def watch(sources, goodbyes=False):
    from zeroconf import DNSIncoming
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003)) as s:
        s.bind(('lab0', 0))
        print(json.dumps({'ready': True}), flush=True)
        while True:
            frame = s.recv(65536)
            now = time.monotonic()
            if frame[12:14] == b'\x08\x00':
                family, protocol = 4, frame[23]
                source = socket.inet_ntop(socket.AF_INET, frame[26:30])
                udp = 14 + (frame[14] & 15) * 4
            elif frame[12:14] == b'\x86\xdd':
                family, protocol = 6, frame[20]
                source = socket.inet_ntop(socket.AF_INET6, frame[22:38])
                udp = 54  # the lab's hosts send no extension headers
            else:
                continue
            if protocol != 17 or int.from_bytes(frame[udp + 2:udp + 4], 'big') != 5353:
                continue
            if source not in sources and not goodbyes:
                continue
            try:
                message = DNSIncoming(frame[udp + 8:])
            except Exception:
                continue
            if not message.is_query():
                gone = [r.alias for r in message.answers if r.type == PTR and r.ttl == 0] if goodbyes else []
                if gone:
                    print(json.dumps({'t': now, 'family': family, 'goodbyes': gone}), flush=True)
                continue
            if source not in sources:
                continue
            print(json.dumps({'t': now, 'family': family, 'known': len(message.answers),
                              'questions': [[q.name, q.type] for q in message.questions]}), flush=True)


if __name__ == '__main__':
    args = sys.argv[1:]
    sys.exit(watch({a for a in args if a != '--goodbyes'}, goodbyes='--goodbyes' in args))
