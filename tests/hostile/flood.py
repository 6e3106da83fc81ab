"""A flood of distinct fake DNS-SD instances from one host (run inside a lab node): RATE complete
instances (PTR, SRV, TXT) a second, ten to a datagram with the host's address, for SECONDS.
Reports on stderr how many it sent. Refuses to run outside a lab namespace.

    flood.py [--rate N] [--seconds S] [--per-packet K]"""

import argparse
import contextlib
import socket
import sys
import time

sys.dont_write_bytecode = True
from lanlab import agent  # noqa: E402
import dnspacket as d  # noqa: E402


def packet(first, count):
    rrs = []
    for n in range(first, first + count):
        inst = f'Flood {n}'
        rrs += [d.ptr('_http._tcp', inst), d.srv(inst, '_http._tcp', 'floodhost', 80),
                d.txt(inst, '_http._tcp', [f'path=/{n}'])]
    return d.message(rrs, [d.address('floodhost', '198.18.0.98')])


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--rate', type=int, default=10000)
    p.add_argument('--seconds', type=float, default=10)
    p.add_argument('--per-packet', type=int, default=10)
    args = p.parse_args()
    ifname, _, _, _ = agent.lab_interfaces()[0]  # the guard, before any socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.bind(('0.0.0.0', 5353))
    gap = args.per_packet / args.rate
    start, slot, sent = time.monotonic(), 0, 0
    while True:
        now = time.monotonic()
        if now - start >= args.seconds:
            break
        due = start + slot * gap
        if due > now:
            time.sleep(due - now)
        elif now - due > 0.5:  # behind schedule on a loaded machine: skip ahead rather than burst
            slot = int((now - start) / gap)
        with contextlib.suppress(OSError):
            s.sendto(packet(slot * args.per_packet, args.per_packet), ('224.0.0.251', 5353))
            sent += 1
        slot += 1
    took = time.monotonic() - start
    print(f'{sent * args.per_packet} fake instances in {sent} datagrams over {took:.1f} s '
          f'({sent * args.per_packet / took:.0f}/s)', file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main())
