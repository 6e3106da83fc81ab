#!/usr/bin/python3
"""Nothing of a lab is left behind (namespaces, processes, mounts, state, root-namespace links)
after its user failed, was interrupted or was killed.

    teardown.py raise|sigterm|shell|sigkill     one scenario, exit 0 when nothing is left
    teardown.py inner MODE NAMEFILE GOFILE      (the failing inner user; run by the scenarios)
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
LAN = os.path.dirname(HERE)
import lanlab  # noqa: E402
from checks import SKIP, Checks  # noqa: E402

FIXTURES = [os.path.join(LAN, 'fixtures', f) for f in ('avahi-printer.json', 'zeroconf-odd.json')]
NETLAB = os.path.join(LAN, 'netlab')


def inner(mode, namefile, gofile):
    """A lab user that publishes with both responders, then fails in the way MODE says."""
    with lanlab.Lab.up() as lab:
        for f in FIXTURES:
            lab.publish(f)
        lab.popen(['sleep', '600'])  # a program under test that would outlive its test
        with open(namefile + '.tmp', 'w') as f:
            json.dump({'name': lab.name, 'inodes': lab.netns_inodes()}, f)
        os.rename(namefile + '.tmp', namefile)
        while not os.path.exists(gofile):
            time.sleep(0.05)
        raise RuntimeError('deliberate failure inside the lab')


def root_links():
    return sorted(x['ifname'] for x in json.loads(subprocess.run(['ip', '-j', 'link'], capture_output=True,
                                                                  text=True).stdout))


def wait_file(path, proc, timeout=90):
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > end:
            raise SystemExit(f'FAIL the inner scenario ended before its lab was up (exit {proc.returncode})')
        time.sleep(0.05)
    with open(path) as f:
        return json.load(f)


def scenario(mode, tmp):
    namefile, gofile = os.path.join(tmp, 'lab.json'), os.path.join(tmp, 'go')
    links_before = root_links()
    if mode == 'shell':
        cmd = ['bash', os.path.join(HERE, 'inner.sh'), namefile, gofile] + FIXTURES
    else:
        cmd = [sys.executable, __file__, 'inner', mode, namefile, gofile]
    proc = subprocess.Popen(cmd, env=dict(os.environ, NETLAB=NETLAB))
    info = wait_file(namefile, proc)
    name, inodes = info['name'], info['inodes']
    if lanlab.residue(name, inodes) == []:
        return [f'the running lab {name} was not detected by the residue check']
    held = None
    if mode in ('raise', 'shell'):
        open(gofile, 'w').close()
    elif mode == 'sigterm':
        proc.send_signal(signal.SIGTERM)
    elif mode == 'sigkill':
        proc.kill()
        proc.wait()
        if not lanlab.residue(name, inodes):
            return ['a SIGKILLed user left nothing, so this scenario proves nothing']
        held = lanlab.Lab.up()  # an active lab of another user: `down --all` must keep it
        subprocess.run([NETLAB, 'down', '--all'], check=True)
    rc = proc.wait(timeout=60)
    problems = [] if rc != 0 else ['the inner scenario exited 0 (expected a failure)']
    problems += lanlab.residue(name, inodes)
    if held:
        if not os.path.exists(f'/run/netns/nlab-{held.name}-client'):
            problems.append('down --all removed a lab whose owner is alive')
        held.down()
        problems += lanlab.residue(held.name)
    if root_links() != links_before:
        problems.append(f'root namespace links changed: {links_before} -> {root_links()}')
    return problems


def main(argv):
    if argv[:1] == ['inner']:
        inner(*argv[1:4])
        return 0
    why = lanlab.unavailable()
    if why:
        print(f'SKIP: {why}')
        return SKIP
    import tempfile
    with tempfile.TemporaryDirectory(prefix='netlab-teardown-') as tmp:
        problems = scenario(argv[0], tmp)
    checks = Checks()
    checks.expect(f'{argv[0]}: nothing left behind', not problems, '\n  '.join(problems))
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
