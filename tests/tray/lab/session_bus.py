"""A private session bus for tray tests and benchmarks: a dbus-daemon with a configuration of its
own listening on a socket in a folder of the caller's, and the test's own tray host (sni_host.py)
on it. Nothing touches the user's session bus."""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def missing():
    """Why a private bus cannot run here, or None."""
    if not shutil.which('dbus-daemon'):
        return 'no dbus-daemon'
    try:
        import dbus  # noqa: F401
        from gi.repository import GLib  # noqa: F401
    except ImportError as e:
        return f'no Python D-Bus: {e}'
    return None


class Host:
    """sni_host.py as a child process; its JSON lines are collected as they come."""

    def __init__(self, env, notifications=True):
        cmd = [sys.executable, os.path.join(HERE, 'sni_host.py')] + ([] if notifications else ['--no-notifications'])
        self.process = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.wait(lambda e: e.get('ready'), 30):
            raise RuntimeError('the test tray host did not start')

    def _read(self):
        for line in self.process.stdout:
            with self.cond:
                self.events.append(json.loads(line))
                self.cond.notify_all()

    def wait(self, match, timeout):
        """The first event (of all so far) for which match is true, waiting up to timeout."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = next((e for e in self.events if match(e)), None)
                left = deadline - time.monotonic()
                if found is not None or left <= 0:
                    return found
                self.cond.wait(left)

    def take(self):
        with self.cond:
            events, self.events = self.events, []
        return events

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()


class SessionBus:
    def __init__(self, folder):
        self.socket = os.path.join(folder, 'bus')
        config = os.path.join(folder, 'session.conf')
        with open(config, 'w') as f:
            f.write(CONFIG.format(socket=self.socket))
        self.address = 'unix:path=' + self.socket
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.daemon = subprocess.Popen(['dbus-daemon', '--config-file=' + config, '--nofork', '--nopidfile'],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline or self.daemon.poll() is not None:
                raise RuntimeError('the private dbus-daemon did not start')
            time.sleep(0.02)
        self.hosts = []

    def host(self, notifications=True):
        host = Host(self.env, notifications)
        self.hosts.append(host)
        return host

    def connect(self):
        """A connection of the test's own, without a main loop: calls only."""
        import dbus
        return dbus.bus.BusConnection(self.address)

    def close(self):
        for host in self.hosts:
            host.kill()
        if self.daemon.poll() is None:
            self.daemon.terminate()
        self.daemon.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
