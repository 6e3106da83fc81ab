"""Sends datagrams from inside a lab node (run through `ip netns exec`), at a given rate, and prints
the CLOCK_MONOTONIC time of the first send (seconds) so a caller can time what follows.
Packets: one hex string per line in FILE. Refuses to run outside a lab namespace.

    send.py FILE [--to A]... [--sport P] [--ttl T] [--rate PKTS_PER_S] [--seconds S] [--src A]
With --seconds the list is sent round and round for that long; otherwise once."""

import argparse
import socket
import sys
import time

sys.dont_write_bytecode = True
from lanlab import agent  # noqa: E402


def open_socket(to, args, ifname, ifindex):
    v6 = ':' in to
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    if v6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, args.ttl)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, args.ttl)
        s.bind((args.src or '::', args.sport, 0, ifindex if args.src else 0))
        return s, (to, 5353, 0, ifindex)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, args.ttl)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, args.ttl)
    s.bind((args.src or '0.0.0.0', args.sport))
    return s, (to, 5353)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('file')
    p.add_argument('--to', action='append', help='destination (again for several); default 224.0.0.251')
    p.add_argument('--sport', type=int, default=5353)
    p.add_argument('--ttl', type=int, default=255)
    p.add_argument('--src')
    p.add_argument('--rate', type=float, default=0.0)
    p.add_argument('--seconds', type=float, default=0.0)
    args = p.parse_args()
    ifname, ifindex, _, _ = agent.lab_interfaces()[0]  # the guard, before any socket
    with open(args.file) as f:
        packets = [bytes.fromhex(x) for x in f.read().split()]
    targets = [open_socket(to, args, ifname, ifindex) for to in (args.to or ['224.0.0.251'])]
    gap = 1.0 / args.rate if args.rate > 0 else 0.0
    start = time.monotonic()
    sent, i = 0, 0
    while True:
        if args.seconds <= 0 and i == len(packets):
            break
        if args.seconds > 0 and time.monotonic() - start >= args.seconds:
            break
        due = start + sent * gap
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        if sent == 0:
            first = time.monotonic()
        for s, dst in targets:
            try:
                s.sendto(packets[i % len(packets)], dst)
            except BlockingIOError:  # a full queue under flood: drop, as a busy host would
                pass
        if sent == 0:
            print(f'{first:.6f}', flush=True)
        sent, i = sent + 1, i + 1
    print(f'sent {sent}', file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main())
