#!/usr/bin/python3
"""netlantern in a real desktop panel, driven as a person would: xfce4-panel with its status tray
plugin (the StatusNotifierWatcher and host, drawing the dbusmenu menu itself) on an Xvfb and a
private session bus in the project's test LAN, no window manager. The lantern shows up in the
panel; a click opens the menu (kept as a screenshot in the output folder); a site chosen with the
keyboard reaches a recording stand-in launcher with exactly its URL; Quit Netlantern ends the
program with status 0 and nothing on standard error, and the lantern leaves the panel. Exit 0 all
passed, 1 a check failed, 77 the LAN, D-Bus or the panel cannot run here."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402
from lab_child import LabChild  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
import session_bus  # noqa: E402

WATCHER = 'org.kde.StatusNotifierWatcher'
XFCONF = 'org.xfce.Xfconf'
DBUSMENU = 'com.canonical.dbusmenu'
TEST_LAUNCHER = 'NETLANTERN_TEST_XDG_OPEN'
TOOLS = ('Xvfb', 'xdotool', 'import', 'xprop', 'xfce4-panel', 'dbus-monitor')
# Menu order is by name; the lab's first responder answers from 198.18.0.10, and an https address
# keeps the host name for its certificate.
SITES = [
    ('Garden Camera', '_http._tcp', 8081, ['path=/live']),
    ('Printer', '_http._tcp', 631, []),
    ('Router Admin', '_https._tcp', 8443, []),
]
URLS = {'Garden Camera': 'http://198.18.0.10:8081/live', 'Router Admin': 'https://panel-dev.local:8443/'}
# One panel along the top of the screen holding only the status tray plugin, with its defaults:
# status notifier items shown, a left click on a menu-only item opens its menu.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
MENU_SHOT = 'open-menu.png'
START = 60.0  # seconds for a program to come up on a busy machine
SETTLE = 15.0  # seconds for a change to show


def is_lantern(r, g, b):
    """The amber of the lantern's globe, a colour nothing else in the panel has."""
    return r >= 200 and 100 <= g <= 210 and b <= 90


def wait_for(probe, timeout, interval=0.1):
    """PROBE's first true value within TIMEOUT seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def xfconfd_path():
    found = glob.glob('/usr/lib/*/xfce4/xfconf/xfconfd')
    return found[0] if found else None


class Display:
    """The lab's X display, seen and used through the X tools as a person sees and uses a screen."""

    def __init__(self, lab, display):
        self.lab, self.env = lab, dict(os.environ, DISPLAY=display)

    def run(self, *cmd, text=True):
        return self.lab.exec(list(cmd), env=self.env, capture_output=True, text=text, timeout=60).stdout

    def geometry(self, window):
        """(x, y, width, height) of a window, or None once it has gone."""
        shell = dict(line.split('=', 1) for line in self.run('xdotool', 'getwindowgeometry', '--shell',
                                                              window).split() if '=' in line)
        try:
            return tuple(int(shell[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))
        except KeyError:
            return None

    def top_windows(self):
        return self.run('xdotool', 'search', '--onlyvisible', '--maxdepth', '1', '--name', '').split()

    def panel(self):
        """The panel's geometry, once it is on the screen."""
        found = self.run('xdotool', 'search', '--onlyvisible', '--maxdepth', '1', '--class', '^xfce4-panel$')
        return self.geometry(found.split()[0]) if found.split() else None

    def open_menu(self):
        """The geometry of the popup menu on the screen, if one is."""
        for window in self.top_windows():
            if '_NET_WM_WINDOW_TYPE_POPUP_MENU' in self.run('xprop', '-id', window, '_NET_WM_WINDOW_TYPE'):
                return self.geometry(window)
        return None

    def pixels(self, box):
        """The RGB bytes of a part of the screen, row by row."""
        x, y, w, h = box
        data = self.run('import', '-silent', '-window', 'root', '-crop', f'{w}x{h}+{x}+{y}', '-depth', '8',
                        'rgb:-', text=False)
        return data if len(data) == 3 * w * h else None

    def lantern(self, box):
        """The lantern's pixels in BOX, as screen points."""
        data = self.pixels(box)
        if data is None:
            return None
        x0, y0, w, _ = box
        return [(x0 + i % w, y0 + i // w) for i in range(len(data) // 3) if is_lantern(*data[3 * i:3 * i + 3])]

    def lantern_drawn(self, box):
        """The lantern's pixels in BOX once it is drawn there: at the tray's icon size, dozens."""
        points = self.lantern(box)
        return points if points and len(points) >= 20 else None

    def save(self, box, path):
        x, y, w, h = box
        self.run('import', '-silent', '-window', 'root', '-crop', f'{w}x{h}+{x}+{y}', '+repage', path)

    def click(self, point):
        self.run('xdotool', 'mousemove', str(point[0]), str(point[1]), 'click', '1')

    def keys(self, *names):
        self.run('xdotool', 'key', '--delay', '60', *names)


class LayoutReplies:
    """The revisions of the dbusmenu layouts each bus connection was sent (GetLayout's replies),
    read from a dbus-monitor on the bus."""

    def __init__(self, lab, bus):
        self.process = lab.popen(['dbus-monitor', '--address', bus.address, "type='method_return'"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.sent, self.returns, self.cond = {}, 0, threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        # Watching once it sees the reply to a call of the test's own.
        probe = bus.connect()
        if not wait_for(lambda: probe.name_has_owner(XFCONF) and self._seen_any(0.2), START, 0):
            raise RuntimeError('dbus-monitor does not see the bus')

    def _seen_any(self, timeout):
        with self.cond:
            return self.cond.wait_for(lambda: self.returns > 0, timeout)

    def _read(self):
        route = None
        for line in self.process.stdout:
            if line.startswith('method return '):
                fields = dict(f.split('=', 1) for f in line.split() if '=' in f)
                route = (fields.get('sender'), fields.get('destination'))
                with self.cond:
                    self.returns += 1
                    self.cond.notify_all()
            elif route and line.strip().startswith('uint32 '):
                # GetLayout is the one dbusmenu call whose reply starts with a uint32.
                with self.cond:
                    self.sent.setdefault(route, []).append(int(line.split()[1]))
                    self.cond.notify_all()
                route = None
            else:
                route = None

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()

    def wait(self, sender, destination, revision, timeout):
        """True once DESTINATION has got a layout of at least REVISION from SENDER."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while max(self.sent.get((sender, destination), [0])) < revision:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
        return True


class Panel:
    """xfconfd with a panel configuration in a private folder, and xfce4-panel on it."""

    def __init__(self, lab, bus, display, scratch, log_path):
        config = os.path.join(scratch, 'panel-config')
        channel = os.path.join(config, 'xfce4', 'xfconf', 'xfce-perchannel-xml')
        os.makedirs(channel)
        with open(os.path.join(channel, 'xfce4-panel.xml'), 'w') as f:
            f.write(PANEL_CONFIG)
        private = {}
        for name in ('home', 'config-dirs', 'runtime'):
            private[name] = os.path.join(scratch, 'panel-' + name)
            os.makedirs(private[name], mode=0o700)
        # Nothing of the machine's own desktop settings: no session manager, accessibility bus or
        # settings daemon, which a private bus does not have.
        env = {k: v for k, v in bus.env.items() if k not in ('SESSION_MANAGER', 'DISPLAY', 'WAYLAND_DISPLAY')}
        self.env = dict(env, DISPLAY=display, HOME=private['home'], XDG_CONFIG_HOME=config,
                        XDG_CONFIG_DIRS=private['config-dirs'], XDG_RUNTIME_DIR=private['runtime'],
                        XDG_CACHE_HOME=os.path.join(private['home'], 'cache'), NO_AT_BRIDGE='1',
                        GSETTINGS_BACKEND='memory')
        self.log = open(log_path, 'wb')
        self.processes = [lab.popen([xfconfd_path()], env=self.env, stdout=self.log, stderr=self.log)]
        self.bus = bus.connect()
        if not wait_for(lambda: self.bus.name_has_owner(XFCONF), START):
            raise RuntimeError('xfconfd did not take its name on the bus')
        self.processes.append(lab.popen(['xfce4-panel', '--disable-wm-check'], env=self.env, stdout=self.log,
                                        stderr=self.log))

    def watcher(self):
        """The unique name of the tray plugin's connection, once it watches for items."""
        return str(self.bus.get_name_owner(WATCHER)) if self.bus.name_has_owner(WATCHER) else None

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.log.close()


class Netlantern(LabChild):
    """netlantern in the lab's client, as a session would start it, its launcher a recording stand-in."""

    def __init__(self, lab, bus, program, stand_in, display, scratch):
        self.stderr_path = os.path.join(scratch, 'netlantern.stderr')
        self.browser_output = os.path.join(scratch, 'browser.bin')
        env = {k: v for k, v in bus.env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', TEST_LAUNCHER)}
        env.update(DISPLAY=display, XDG_CONFIG_HOME=os.path.join(scratch, 'netlantern-config'),
                   NL_BROWSER_STAND_IN_OUTPUT=self.browser_output, **{TEST_LAUNCHER: stand_in})
        with open(self.stderr_path, 'wb') as err:
            self.process = lab.popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err)
        self.bus = bus.connect()
        self.name = f'org.kde.StatusNotifierItem-{self.process.pid}-1'

    def unique_name(self):
        return str(self.bus.get_name_owner(self.name)) if self.bus.name_has_owner(self.name) else None

    def layout(self):
        """(revision, the labels of the root's children) as the program itself serves them."""
        import dbus
        try:
            revision, (_, _, children) = self.bus.get_object(self.name, '/MenuBar').GetLayout(
                0, 1, ['label'], dbus_interface=DBUSMENU)
        except dbus.DBusException:  # not on the bus (yet, or any more)
            return 0, []
        return int(revision), [str(props.get('label', '')) for _, props, _ in children]

    def layout_with_sites(self):
        """The layout's revision once every published site is in it, else 0."""
        revision, labels = self.layout()
        return revision if all(any(label.startswith(s[0]) for label in labels) for s in SITES) else 0

    def browser_received(self, timeout=SETTLE):
        def take():
            if not os.path.exists(self.browser_output):
                return None
            with open(self.browser_output, 'rb') as f:
                data = f.read()
            os.remove(self.browser_output)
            return data
        return wait_for(take, timeout, 0.05)


def menu_keys(name):
    """The keys from a freshly opened menu to the site's item: the first Down skips the header."""
    return ['Down'] * ([s[0] for s in SITES].index(name) + 1) + ['Return']


def painted(screen, box):
    """The box's pixels once two looks in a row see the same, not blank picture."""
    last = None

    def steady():
        nonlocal last
        now, before = screen.pixels(box), last
        last = now
        return now is not None and now == before and len(set(now[i:i + 3] for i in range(0, len(now), 3))) > 2
    return wait_for(steady, SETTLE, 0.2)


def open_menu(screen, icon):
    """Clicks the lantern and returns the menu's geometry once it is on the screen and drawn."""
    wait_for(lambda: screen.open_menu() is None, SETTLE)
    screen.click(icon)
    menu = wait_for(screen.open_menu, SETTLE)
    return menu if menu and painted(screen, menu) else None


def choose(checks, screen, tray, icon, name):
    menu = open_menu(screen, icon)
    if menu:
        screen.keys(*menu_keys(name))
    got = tray.browser_received() if menu else None
    checks.expect(f'a click on the lantern opens the menu; Down to "{name}" and Return: the launcher gets '
                  f'exactly {URLS[name]}', got == URLS[name].encode() + b'\0', (menu, got, tray.stderr()))


def panel_run(checks, lab, bus, screen, args, scratch):
    panel = Panel(lab, bus, screen.env['DISPLAY'], scratch, os.path.join(args.output_dir, 'xfce4-panel.log'))
    replies = LayoutReplies(lab, bus)
    tray = None
    try:
        started = time.monotonic()
        bar = wait_for(screen.panel, START)
        watcher = wait_for(panel.watcher, START)
        empty = screen.lantern(bar) if bar else None
        if not checks.expect('xfce4-panel is on the screen, its tray plugin watches for items, no lantern yet',
                             bar is not None and watcher is not None and empty == [], (bar, watcher, empty)):
            return
        print(f'  (panel up in {time.monotonic() - started:.2f} s: {bar[2]}x{bar[3]} at {bar[0]},{bar[1]})')

        started = time.monotonic()
        tray = Netlantern(lab, bus, args.netlantern, args.launcher_stand_in, screen.env['DISPLAY'], scratch)
        shown = wait_for(lambda: screen.lantern_drawn(bar), START, 0.2)
        if not checks.expect('the lantern appears in the panel', shown is not None, tray.stderr()):
            return
        icon = (sum(x for x, _ in shown) // len(shown), sum(y for _, y in shown) // len(shown))
        print(f'  (in the panel {time.monotonic() - started:.2f} s after the start, {len(shown)} amber pixels '
              f'around {icon[0]},{icon[1]})')

        # The keys count items: the panel's menu must be the program's latest, every site in it.
        revision = wait_for(tray.layout_with_sites, SETTLE)
        read = revision > 0 and replies.wait(tray.unique_name(), watcher, revision, SETTLE)
        if not checks.expect('the panel has read the menu with every published site', read,
                             (revision, tray.layout(), replies.sent)):
            return

        menu = open_menu(screen, icon)
        if not checks.expect('a click on the lantern opens a popup menu below it',
                             menu is not None and menu[1] >= bar[1] + bar[3] - 1, menu):
            return
        x = min(bar[0], menu[0])
        box = (x, bar[1], min(menu[0] + menu[2] + 24, bar[0] + bar[2]) - x, menu[1] + menu[3] + 24 - bar[1])
        shot = os.path.join(args.output_dir, MENU_SHOT)
        screen.save(box, shot)
        print(f'  (the open menu: {os.path.abspath(shot)})')
        screen.keys('Escape')
        checks.expect('Escape closes the menu and the program runs on',
                      wait_for(lambda: screen.open_menu() is None, SETTLE) and tray.process.poll() is None)

        choose(checks, screen, tray, icon, 'Router Admin')
        choose(checks, screen, tray, icon, 'Garden Camera')

        menu = open_menu(screen, icon)
        if menu:
            screen.keys('Up', 'Return')  # Up from nothing chosen goes to the last item
        status = tray.wait_exit() if menu else None
        checks.expect('Quit Netlantern (Up, Return): status 0, nothing on standard error',
                      status == 0 and tray.stderr() == '', (menu, status, tray.stderr()))
        gone = wait_for(lambda: screen.lantern(bar) == [], SETTLE, 0.2)
        checks.expect('and the lantern leaves the panel', gone)
    finally:
        if tray:
            tray.end()
        replies.close()
        panel.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--netlantern', required=True)
    ap.add_argument('--launcher-stand-in', required=True, help='records its arguments (browser_stand_in)')
    ap.add_argument('--output-dir', required=True, help='where the menu screenshot and the panel log go')
    args = ap.parse_args()
    args.launcher_stand_in = os.path.abspath(args.launcher_stand_in)  # the seam takes full paths only
    why = (unavailable() or session_bus.missing() or
           next((f'no {tool}' for tool in TOOLS if not shutil.which(tool)), None) or
           (None if xfconfd_path() else 'no xfconfd'))
    if why:
        print(f'skipped: {why}')
        return SKIP
    os.makedirs(args.output_dir, exist_ok=True)
    for old in (MENU_SHOT, 'xfce4-panel.log'):
        if os.path.exists(os.path.join(args.output_dir, old)):
            os.remove(os.path.join(args.output_dir, old))
    checks = Checks()
    scratch = tempfile.mkdtemp(prefix='nl-tray-panel-')
    try:
        with Lab.up() as lab:
            lab.publish({'responder': 'zeroconf', 'hostname': 'panel-dev',
                         'services': [{'name': n, 'type': t, 'port': p, 'txt': txt} for n, t, p, txt in SITES]})
            screen = Display(lab, start_xvfb(lab))
            with session_bus.SessionBus(scratch) as bus:
                panel_run(checks, lab, bus, screen, args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
