"""netlab: the command line of the test LAN. Exit 0 ok, 1 failed, 2 misuse, 77 cannot run here."""

import argparse
import os
import subprocess
import sys
import time

from .devices import SpecError
from .lab import FIREWALLS, Lab, LabError, lab_names, owner_alive, teardown, unavailable

SKIP = 77


def parser():
    p = argparse.ArgumentParser(prog='netlab', description='The project\'s test LAN (see tests/lan/README.md).')
    sub = p.add_subparsers(dest='command', required=True)
    c = sub.add_parser('up', help='create a lab, print its name')
    c.add_argument('--name')
    c.add_argument('--owner', type=int, help='pid whose end makes the lab a leftover (default: the caller)')
    c.add_argument('--keep', action='store_true', help='never a leftover for down --all (interactive use)')
    c = sub.add_parser('down', help='tear labs down')
    c.add_argument('labs', nargs='*')
    c.add_argument('--all', action='store_true', help='every lab whose owner is gone')
    c.add_argument('--force', action='store_true', help='with --all: also labs whose owner still runs')
    sub.add_parser('list', help='labs on this machine')
    sub.add_parser('status', help='state of a lab (JSON)').add_argument('lab')
    c = sub.add_parser('publish', help='start responders for a device file; wait until seen on the wire')
    c.add_argument('lab')
    c.add_argument('file')
    c.add_argument('--responder', choices=['zeroconf', 'avahi'])
    c.add_argument('--node', help="responder name, or 'client'/'mon' to run it in that node")
    c = sub.add_parser('withdraw', help='goodbye for an instance')
    c.add_argument('lab')
    c.add_argument('name')
    c.add_argument('--type')
    c = sub.add_parser('update', help='change port / TXT / host of an instance')
    c.add_argument('lab')
    c.add_argument('name')
    c.add_argument('--type')
    c.add_argument('--port', type=int)
    c.add_argument('--txt', action='append', help='one TXT string (repeat; replaces all)')
    c.add_argument('--txt-hex', action='append', help='one TXT string as hex (repeat)')
    c.add_argument('--no-txt', action='store_true', help='empty TXT')
    c.add_argument('--host')
    c.add_argument('--addresses', help='comma-separated, with --host')
    c = sub.add_parser('kill', help='SIGKILL a responder (no goodbye) and unplug its node')
    c.add_argument('lab')
    c.add_argument('responder')
    c = sub.add_parser('link', help='set a NIC down or up')
    c.add_argument('lab')
    c.add_argument('state', choices=['up', 'down'])
    c.add_argument('--node', default='client')
    c.add_argument('--switch', action='store_true', help="the node's switch port instead (carrier loss)")
    c.add_argument('--nic', default='lab0')
    c = sub.add_parser('nic', help='plug another NIC into a node (prints its name) or remove one')
    c.add_argument('lab')
    c.add_argument('action', choices=['add', 'del'])
    c.add_argument('ifname', nargs='?')
    c.add_argument('--node', default='client')
    c = sub.add_parser('exec', help='run a command inside a node (default client)')
    c.add_argument('lab')
    c.add_argument('--node', default='client')
    c.add_argument('cmd', nargs=argparse.REMAINDER)
    c = sub.add_parser('inject', help='send one raw UDP datagram (file, --hex, or hex on stdin)')
    c.add_argument('lab')
    c.add_argument('file', nargs='?')
    c.add_argument('--hex')
    c.add_argument('--node', default='mon')
    c.add_argument('--to', default='224.0.0.251')
    c.add_argument('--sport', type=int, default=5353)
    c.add_argument('--dport', type=int, default=5353)
    c.add_argument('--ttl', type=int, default=255)
    c.add_argument('--src', help='source address (added to the node for the send if needed)')
    c.add_argument('--count', type=int, default=1)
    c.add_argument('--interval', type=float, default=0.0)
    c = sub.add_parser('browse', help='the reference browser')
    c.add_argument('lab')
    c.add_argument('--seconds', type=float, default=3.0)
    c.add_argument('--json', action='store_true')
    c.add_argument('--node', default='client')
    c.add_argument('--type', action='append')
    c = sub.add_parser('loss', help='random frame loss on the switch (0 = off)')
    c.add_argument('lab')
    c.add_argument('percent', type=float)
    c.add_argument('--node', help='only frames to this node')
    c = sub.add_parser('firewall', help="a node's own firewall that drops inbound UDP (off = allow again)")
    c.add_argument('lab')
    c.add_argument('state', choices=['on', 'off'])
    c.add_argument('--like', choices=list(FIREWALLS), default='windows',
                   help='windows: all but replies and unicast to a port that sent multicast within 3 s; '
                        'port: all to port 5353')
    c.add_argument('--node', default='client')
    c = sub.add_parser('run', help='up, publish, run CMD (env NETLAB_LAB), down; exit status of CMD')
    c.add_argument('--name')
    c.add_argument('--publish', action='append', default=[])
    c.add_argument('cmd', nargs=argparse.REMAINDER)
    return p


def split_remainder(args, options):
    """argparse's REMAINDER also swallows our own options that come before '--'; take them back."""
    cmd = list(args.cmd)
    while cmd and cmd[0] in options:
        if cmd[0] == '--publish':
            args.publish.append(cmd[1])
        else:
            setattr(args, cmd[0][2:], cmd[1])
        cmd = cmd[2:]
    return cmd[1:] if cmd and cmd[0] == '--' else cmd


def main(argv=None):
    args = parser().parse_args(argv)
    if args.command == 'list':
        for name in lab_names():
            print(name, 'active' if owner_alive(name) else 'leftover')
        return 0
    if os.geteuid() != 0:
        print('netlab: needs root (network namespaces)', file=sys.stderr)
        return SKIP
    try:
        return COMMANDS[args.command](args)
    except (LabError, SpecError) as e:
        print(f'netlab: {e}', file=sys.stderr)
        return 1


def cmd_up(args):
    why = unavailable()
    if why:
        print(f'netlab: {why}', file=sys.stderr)
        return SKIP
    t0 = time.monotonic()
    lab = Lab.up(args.name, owner=1 if args.keep else args.owner or os.getppid())
    print(f'netlab: lab {lab.name} up in {time.monotonic() - t0:.2f}s', file=sys.stderr)
    print(lab.name)
    return 0


def cmd_down(args):
    names = list(args.labs)
    if args.all:
        names += [n for n in lab_names() if args.force or not owner_alive(n)]
    if not names and not args.all:
        print('netlab: down LAB... | --all', file=sys.stderr)
        return 2
    status = 0
    for name in dict.fromkeys(names):
        try:
            teardown(name)
        except LabError as e:
            print(f'netlab: {e}', file=sys.stderr)
            status = 1
    return status


def cmd_status(args):
    import json
    print(json.dumps(Lab.attach(args.lab).state(), indent=1))
    return 0


def cmd_publish(args):
    t0 = time.monotonic()
    names = Lab.attach(args.lab).publish(args.file, responder=args.responder, node=args.node)
    print(f'netlab: published in {time.monotonic() - t0:.2f}s', file=sys.stderr)
    print('\n'.join(names))
    return 0


def cmd_withdraw(args):
    Lab.attach(args.lab).withdraw(args.name, args.type)
    return 0


def cmd_update(args):
    txt = None
    if args.txt or args.txt_hex or args.no_txt:
        txt = list(args.txt or []) + [{'hex': h} for h in args.txt_hex or []]
    addrs = args.addresses.split(',') if args.addresses is not None else None
    Lab.attach(args.lab).update(args.name, args.type, port=args.port, txt=txt, host=args.host, addresses=addrs)
    return 0


def cmd_kill(args):
    Lab.attach(args.lab).kill(args.responder)
    return 0


def cmd_link(args):
    Lab.attach(args.lab).link(args.state, args.node, args.switch, args.nic)
    return 0


def cmd_nic(args):
    lab = Lab.attach(args.lab)
    if args.action == 'add':
        print(lab.add_nic(args.node))
    elif args.ifname:
        lab.remove_nic(args.ifname, args.node)
    else:
        print('netlab: nic LAB del IFNAME', file=sys.stderr)
        return 2
    return 0


def cmd_exec(args):
    cmd = split_remainder(args, ('--node',))
    if not cmd:
        print('netlab: exec LAB [--node N] -- CMD...', file=sys.stderr)
        return 2
    argv = Lab.attach(args.lab).command(cmd, args.node)
    sys.stdout.flush()
    os.execvp(argv[0], argv)


def cmd_inject(args):
    if args.hex is not None:
        data = bytes.fromhex(args.hex)
    elif args.file:
        with open(args.file, 'rb') as f:
            data = f.read()
    else:
        data = bytes.fromhex(sys.stdin.read())
    Lab.attach(args.lab).inject(data, args.node, args.to, args.sport, args.dport, args.ttl, args.src,
                                args.count, args.interval)
    return 0


def cmd_browse(args):
    for line in Lab.attach(args.lab).browse(args.seconds, args.node, args.type, args.json):
        print(line if not args.json else __import__('json').dumps(line, ensure_ascii=False, sort_keys=True))
    return 0


def cmd_loss(args):
    Lab.attach(args.lab).loss(args.percent, args.node)
    return 0


def cmd_firewall(args):
    Lab.attach(args.lab).firewall(args.state == 'on', args.node, args.like)
    return 0


def cmd_run(args):
    cmd = split_remainder(args, ('--name', '--publish'))
    why = unavailable()
    if why:
        print(f'netlab: {why}', file=sys.stderr)
        return SKIP
    with Lab.up(args.name) as lab:
        for f in args.publish:
            lab.publish(f)
        env = dict(os.environ, NETLAB_LAB=lab.name,
                   NETLAB=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'netlab'))
        if not cmd:
            return 0
        child = subprocess.Popen(cmd, env=env)
        try:
            return child.wait()
        finally:  # interrupted: the command goes with its lab
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()


COMMANDS = {k[4:]: v for k, v in globals().items() if k.startswith('cmd_')}
