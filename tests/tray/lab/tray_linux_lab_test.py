#!/usr/bin/python3
"""netlantern's Linux tray end to end in the project's test LAN, on a private session bus with a
tray host of the test's own (sni_host.py): the item registers under its name; its properties read
back; the dbusmenu layout is the whole menu with labels, enabled flags, separator and check state;
sites come and go with their responders; a click on a site reaches a recording stand-in launcher
with exactly its URL and leaves no zombie; launch at login follows the check item; About opens
one window on the run's own X display, which leaves the menu served, is raised rather than doubled
when chosen again, and goes with Escape; without a display About becomes a notification;
LayoutUpdated follows each rebuild, once, and the other dbusmenu calls answer, id 0 as the root; a
restarted host gets the item again; Quit ends with status 0 and takes the name off the bus. Then:
no launcher; a closed door (the client's firewall as Windows' keeps it for a program without an
allow rule: inbound UDP dropped but replies and, for 3 s after a port sent multicast, unicast to
it), where the sites come with a hint line and follow every 15 s; a device gone without a goodbye
(Avahi's TTLs would keep it 120 s) leaves the menu within 12 s of an opening, or when another
querier starts on the LAN; no host, and the bus going away. Exit 0 all passed, 1 a check failed, 77 the LAN or D-Bus
cannot run here.

--scenario lossy-openings: 50 live services behind 2 % loss; 100 menu openings remove none."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
from lanlab.lab import AGENT, PY, Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402
from lab_child import LabChild  # noqa: E402
from gl_sanitizers import gl_sanitizer_env  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
import session_bus  # noqa: E402
from query_watch import QueryWatch, SRV  # noqa: E402

ITEM = 'org.kde.StatusNotifierItem'
DBUSMENU = 'com.canonical.dbusmenu'
# The launcher's test seam: the full path of the program it runs in place of xdg-open.
TEST_LAUNCHER = 'NETLANTERN_TEST_XDG_OPEN'
TOOLTIP = 'Netlantern \u00b7 websites on your network'
ODD = 'Odd_name & co\t\u202eevil'
# A name that would pose as a file name if its override reordered the label, and one in Hebrew.
POSING = 'Kamera\u202egnp.exe'
HEBREW = '\u05e9\u05e8\u05ea \u05d1\u05d9\u05ea'
SITES = [
    ('Alpha Printer', '_http._tcp', 8081, ['path=/alpha']),
    ('Beta Vault', '_https._tcp', 8443, []),
    ('R&D', '_http._tcp', 8082, []),
    (ODD, '_http._tcp', 8083, []),
    (POSING, '_https._tcp', 8444, []),
    (HEBREW, '_https._tcp', 8445, []),
]
# Ten more on an Avahi host, more than its unicast reply of at most 512 bytes holds.
TEN = os.path.join(ROOT, 'tests', 'lan', 'fixtures', 'avahi-ten.json')
# The lab's first responder answers from 198.18.0.10.
RD_URL = 'http://198.18.0.10:8082/'
# Sorted without regard to case; the odd name with its tab escaped and `_` doubled, `&` as it is;
# bidi controls escaped, so no name reorders its label; Hebrew letters as they are, the lock last;
# the ten Avahi sites among them.
ODD_LABEL = 'Odd__name & co\\t\\u{202e}evil'
SITE_LABELS = ['Alpha Printer', 'Backup Vault \U0001F512', 'Beta Vault \U0001F512', 'Camera Hub \U0001F512',
               'Door Intercom \U0001F512', 'Garden Lights', 'Kamera\\u{202e}gnp.exe \U0001F512', 'Living Room Speaker',
               'Media Library 4K \U0001F512', ODD_LABEL, 'Print Server', 'R&D', 'Router', 'Thermostat \U0001F512',
               'Weather Station', HEBREW + ' \U0001F512']
NO_HOST = ('Could not create the Netlantern tray icon: no system tray host on this desktop (nothing owns '
           'org.kde.StatusNotifierWatcher on the session bus)\n'
           'Error: "Netlantern needs a desktop with a system tray host"\n')
ABOUT_WINDOW = '^About Netlantern$'
SETTLE = 10.0  # seconds for the published sites to be in the menu, with room for a busy machine
SLACK = 3.0  # seconds a busy machine may add to the closed door's 15 s and 45 s
# The line under the header while multicast answers do not come through; Linux cannot tell why.
HINT = ('A firewall blocks mDNS: the list updates only every 15 s', False, None)


def menu_of(middle, autostart=0):
    """The whole menu as rows: (label, enabled, toggle state or None), ('separator',)."""
    return ([('Open in default browser:', False, None)] + middle +
            [('separator',), ('About Netlantern\u2026', True, None), ('Launch at login', True, autostart),
             ('Quit Netlantern', True, None)])


def sites(labels):
    return [(label, True, None) for label in labels]


class Tray(LabChild):
    """One netlantern in the lab's client, on the private bus."""

    def __init__(self, lab, bus, program, scratch, env=None, path=None):
        self.bus, self.scratch = bus, scratch
        self.stderr_path = os.path.join(scratch, 'stderr')
        base = {k: v for k, v in bus.env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', TEST_LAUNCHER)}
        self.env = dict(base, XDG_CONFIG_HOME=os.path.join(scratch, 'config'), **(env or {}))
        # env execs the program, so the pid stays the program's own (as with ip netns exec).
        cmd = ['/usr/bin/env', 'PATH=' + path, program] if path else [program]
        with open(self.stderr_path, 'wb') as err:
            self.process = lab.popen(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        self.name = f'{ITEM}-{self.process.pid}-1'
        self.connection = bus.connect()

    def menu(self):
        return self.connection.get_object(self.name, '/MenuBar')

    def layout(self):
        """[(id, row)] of the root's children."""
        _, (_, _, children) = self.menu().GetLayout(0, -1, [], dbus_interface=DBUSMENU)
        out = []
        for child_id, props, _ in children:
            props = {str(k): v for k, v in props.items()}
            if props.get('type') == 'separator':
                out.append((int(child_id), ('separator',)))
            else:
                toggle = int(props['toggle-state']) if props.get('toggle-type') == 'checkmark' else None
                out.append((int(child_id), (str(props['label']), bool(props['enabled']), toggle)))
        return out

    def rows(self):
        return [row for _, row in self.layout()]

    def wait_rows(self, want, timeout=SETTLE):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if want(rows) or time.monotonic() > deadline:
                return rows
            time.sleep(0.05)

    def click(self, label):
        item = next(i for i, row in self.layout() if row[0] == label)
        import dbus
        self.menu().Event(item, 'clicked', dbus.Int32(0), dbus.UInt32(0), dbus_interface=DBUSMENU)

    def open_menu(self):
        """What a panel tells when it shows the menu: Event(0, "opened") on the root item."""
        import dbus
        self.menu().Event(0, 'opened', dbus.Int32(0), dbus.UInt32(0), dbus_interface=DBUSMENU)

    def on_bus(self):
        return bool(self.connection.name_has_owner(self.name))


def png_rgba(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    data = open(path, 'rb').read()
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height = struct.unpack('>II', body[:8])
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b, c = prev[x], prev[x - 4] if x >= 4 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c]
            line[x] = (line[x] + pred[kind]) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def expected_argb(rows, width, size):
    """The picture averaged over square blocks in premultiplied space, as straight ARGB bytes."""
    k, out = width // size, bytearray()
    for y in range(size):
        for x in range(size):
            total = [0.0] * 4
            for sy in range(y * k, (y + 1) * k):
                for sx in range(x * k, (x + 1) * k):
                    r, g, b, a = rows[sy][sx * 4:sx * 4 + 4]
                    total = [total[0] + r * a / 255, total[1] + g * a / 255, total[2] + b * a / 255, total[3] + a]
            premultiplied = [int(v / (k * k) + 0.5) for v in total]
            alpha = premultiplied[3]
            straight = [min(255, int(v * 255 / alpha + 0.5)) if alpha else 0 for v in premultiplied[:3]]
            out += bytes([alpha] + straight)
    return bytes(out)


def check_one_signal_per_rebuild(checks, tray, host, before):
    """The click's one rebuild (every item removed and added again) ends in one LayoutUpdated, of the
    revision the layout has now."""
    revision = int(tray.menu().GetLayout(0, 0, [], dbus_interface=DBUSMENU)[0])
    host.wait(lambda e: e.get('layout_updated') == revision, 10)
    time.sleep(0.5)  # room for a stray second signal to arrive
    signals = [e['layout_updated'] for e in host.events if 'layout_updated' in e][before:]
    checks.expect('one rebuild, exactly one LayoutUpdated, with the new revision', signals == [revision],
                  (signals, revision))


def check_item(checks, tray):
    import dbus
    obj = tray.connection.get_object(tray.name, '/StatusNotifierItem')
    props = obj.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
    got = {k: props.get(k) for k in ('Id', 'Category', 'Title', 'ItemIsMenu', 'Menu', 'IconThemePath')}
    checks.expect('Id, Category, Title, ItemIsMenu, Menu and IconThemePath read back',
                  got == {'Id': 'netlantern', 'Category': 'ApplicationStatus', 'Title': 'Netlantern',
                          'ItemIsMenu': True, 'Menu': '/MenuBar', 'IconThemePath': ''}, got)
    tooltip = props.get('ToolTip')
    checks.expect('the tooltip', tooltip is not None and str(tooltip[2]) == TOOLTIP, tooltip)
    pixmaps = {int(w): bytes(data) for w, h, data in props.get('IconPixmap', []) if int(w) == int(h)}
    checks.expect('IconPixmap at 16, 22, 24, 32, 48 and 64 px, 4 bytes a pixel',
                  sorted(pixmaps) == [16, 22, 24, 32, 48, 64] and
                  all(len(data) == 4 * s * s for s, data in pixmaps.items()), sorted(pixmaps))
    width, _, rows = png_rgba(os.path.join(ROOT, 'assets', 'netlantern.png'))
    for size in (16, 64):
        want, have = expected_argb(rows, width, size), pixmaps.get(size, b'')
        off = max((abs(a - b) for a, b in zip(want, have)), default=255) if len(want) == len(have) else 255
        checks.expect(f'the {size} px pixmap is the icon averaged down, ARGB in network byte order', off <= 1,
                      f'largest difference {off}')


def check_menu_calls(checks, tray, before):
    """The dbusmenu calls besides GetLayout and Event; `before` maps labels to ids of an older layout."""
    import dbus
    menu, ids = tray.menu(), dict((row[0], i) for i, row in tray.layout())
    odd = ids[ODD_LABEL]
    got = menu.GetGroupProperties([odd], ['label'], dbus_interface=DBUSMENU)
    checks.expect('GetGroupProperties: only the label asked for, of only the item asked for',
                  [(int(i), {str(k): str(v) for k, v in p.items()}) for i, p in got] ==
                  [(odd, {'label': ODD_LABEL})], got)
    check_root_and_ids(checks, tray, before)
    got = [menu.GetProperty(ids['Launch at login'], name, dbus_interface=DBUSMENU)
           for name in ('toggle-type', 'toggle-state')]
    checks.expect('GetProperty: the check item\'s toggle-type and toggle-state', got == ['checkmark', 0], got)
    # An item of the layout before the last rebuild is gone; the group still reaches the others.
    stale = before['R&D']
    unknown = menu.EventGroup([(stale, 'clicked', dbus.Int32(0), dbus.UInt32(0)),
                               (ids['Launch at login'], 'clicked', dbus.Int32(0), dbus.UInt32(0))],
                              dbus_interface=DBUSMENU)
    rows = tray.wait_rows(lambda r: ('Launch at login', True, 1) in r)
    checks.expect('EventGroup: an item of an older layout comes back unknown, the other is clicked',
                  [int(i) for i in unknown] == [stale] and ('Launch at login', True, 1) in rows, (unknown, rows))
    tray.click('Launch at login')
    tray.wait_rows(lambda r: ('Launch at login', True, 0) in r)


def check_root_and_ids(checks, tray, before):
    """Id 0 is the root item in every call; a live id answers; an id of an older layout is unknown."""
    import dbus
    menu, ids = tray.menu(), dict((row[0], i) for i, row in tray.layout())
    live, old = ids['R&D'], before['R&D']
    opened = dbus.Int32(0), dbus.UInt32(0)

    def call(method, *args):
        try:
            return 'ok', getattr(menu, method)(*args, dbus_interface=DBUSMENU)
        except dbus.DBusException as e:
            return 'error', e.get_dbus_name()

    def props(reply):
        return [(int(i), {str(k): str(v) for k, v in p.items()}) for i, p in reply]

    unknown = 'org.freedesktop.DBus.Error.InvalidArgs'
    for name, got, want in [
        ('Event(0, "opened")', call('Event', 0, 'opened', *opened), ('ok', None)),
        ('Event(0, "closed")', call('Event', 0, 'closed', *opened), ('ok', None)),
        ('Event(live, "hovered")', call('Event', live, 'hovered', *opened), ('ok', None)),
        ('Event(old, "clicked")', call('Event', old, 'clicked', *opened), ('error', unknown)),
        ('EventGroup: 0 and a live id known, the old id unknown',
         (lambda r: (r[0], [int(i) for i in r[1]]) if r[0] == 'ok' else r)(
             call('EventGroup', [(0, 'opened', *opened), (live, 'hovered', *opened), (old, 'hovered', *opened)])),
         ('ok', [old])),
        ('GetGroupProperties([0, live, old])',
         (lambda r: (r[0], props(r[1])) if r[0] == 'ok' else r)(
             call('GetGroupProperties', [0, live, old], ['children-display', 'label'])),
         ('ok', [(0, {'children-display': 'submenu'}), (live, {'label': 'R&D'})])),
        ('GetProperty(0, "children-display")', call('GetProperty', 0, 'children-display'), ('ok', 'submenu')),
        ('GetProperty(live, "label")', call('GetProperty', live, 'label'), ('ok', 'R&D')),
        ('GetProperty(old, "label")', call('GetProperty', old, 'label'), ('error', unknown)),
        ('AboutToShow(0)', call('AboutToShow', 0), ('ok', False)),
    ]:
        checks.expect(f'id 0 is the root: {name}', got == want, got)
    about = ids['About Netlantern\u2026']
    data = bytes(menu.GetProperty(about, 'icon-data', dbus_interface=DBUSMENU))
    size = struct.unpack('>II', data[16:24]) if data[:8] == b'\x89PNG\r\n\x1a\n' else None
    checks.expect('the About item carries the icon as a 16 px PNG (icon-data)', size == (16, 16), data[:24])


def no_zombies(pid):
    """True when no child of pid is a zombie."""
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid and fields[0] == 'Z':
                return False
    return True


def main_run(checks, lab, bus, args, scratch, display):
    host = bus.host()
    output = os.path.join(scratch, 'browser.bin')
    # This run opens the About window, which loads the system's OpenGL driver.
    tray = Tray(lab, bus, args.netlantern, scratch,
                {TEST_LAUNCHER: args.launcher_stand_in, 'NL_BROWSER_STAND_IN_OUTPUT': output, 'DISPLAY': display,
                 **gl_sanitizer_env(args.netlantern)})
    try:
        event = host.wait(lambda e: 'registered' in e, 30)
        if not checks.expect('the item registers with the watcher under org.kde.StatusNotifierItem-<pid>-1',
                             event is not None and event['registered'] == tray.name, (event, tray.stderr())):
            return
        check_item(checks, tray)
        want = menu_of(sites(SITE_LABELS))
        rows = tray.wait_rows(lambda r: r == want)
        checks.expect('the layout: header, sites in order with safe labels, separator, About, '
                      'Launch at login unchecked, Quit', rows == want, rows)

        before = dict((row[0], i) for i, row in tray.layout())
        start = time.monotonic()
        lab.publish({'responder': 'zeroconf', 'hostname': 'late-dev',
                     'services': [{'name': 'Late Arrival', 'type': '_http._tcp', 'port': 8090, 'txt': []}]})
        published = time.monotonic()
        rows = tray.wait_rows(lambda r: ('Late Arrival', True, None) in r)
        seen = time.monotonic()
        checks.expect('a new responder\'s site joins the layout', ('Late Arrival', True, None) in rows, rows)
        print(f'  (in the layout {seen - published:.2f} s after the monitor saw it, {seen - start:.2f} s after '
              f'the responder started)')
        revision = int(tray.menu().GetLayout(0, 0, [], dbus_interface=DBUSMENU)[0])
        event = host.wait(lambda e: e.get('layout_updated') == revision, 10)
        checks.expect('LayoutUpdated told the host of that layout\'s revision', event is not None,
                      (revision, [e for e in host.events if 'layout_updated' in e][-3:]))
        check_menu_calls(checks, tray, before)
        lab.withdraw('Late Arrival')
        rows = tray.wait_rows(lambda r: ('Late Arrival', True, None) not in r)
        checks.expect('and leaves after its goodbye', rows == want, rows)

        tray.click('R&D')
        got = wait_file(output)
        checks.expect('a click on R&D: the launcher stand-in gets exactly its URL as its one argument',
                      got == RD_URL.encode() + b'\0', got)
        time.sleep(0.3)
        checks.expect('and no zombie is left behind', no_zombies(tray.process.pid))

        entry = os.path.join(scratch, 'config', 'autostart', 'netlantern.desktop')
        # The last rebuild's signal is in before the count starts.
        revision = int(tray.menu().GetLayout(0, 0, [], dbus_interface=DBUSMENU)[0])
        host.wait(lambda e: e.get('layout_updated') == revision, 10)
        signals = len([e for e in host.events if 'layout_updated' in e])
        tray.click('Launch at login')
        rows = tray.wait_rows(lambda r: r == menu_of(sites(SITE_LABELS), 1))
        checks.expect('Launch at login: the autostart entry is written and the item checked',
                      os.path.exists(entry) and rows == menu_of(sites(SITE_LABELS), 1), rows)
        check_one_signal_per_rebuild(checks, tray, host, signals)
        tray.click('Launch at login')
        rows = tray.wait_rows(lambda r: r == want)
        checks.expect('again: the entry is gone and the item unchecked', not os.path.exists(entry) and rows == want,
                      rows)

        check_about_window(checks, lab, tray, host, args)

        host.kill()
        host = bus.host()
        event = host.wait(lambda e: 'registered' in e, 30)
        checks.expect('the host killed and started again: the item registers again',
                      event is not None and event['registered'] == tray.name, event)

        tray.click('Quit Netlantern')
        status = tray.wait_exit()
        checks.expect('Quit Netlantern: status 0, nothing on standard error, the name has left the bus',
                      status == 0 and tray.stderr() == '' and not tray.on_bus(), (status, tray.stderr()))
    finally:
        tray.end()
        host.kill()


def about_windows(lab, tray):
    """The ids of the visible About windows on the tray's display."""
    p = lab.exec(['xdotool', 'search', '--onlyvisible', '--name', ABOUT_WINDOW], env=tray.env,
                 capture_output=True, text=True, timeout=30)
    return p.stdout.split()


def wait_about_windows(lab, tray, want, timeout=SETTLE):
    deadline = time.monotonic() + timeout
    while True:
        found = about_windows(lab, tray)
        if want(found) or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def check_about_window(checks, lab, tray, host, args):
    """About with a display: a window of its own that leaves the loop free; Escape closes it."""
    tray.click('About Netlantern\u2026')
    found = wait_about_windows(lab, tray, lambda f: len(f) == 1)
    if not checks.expect('About with a display: one window titled About Netlantern', len(found) == 1,
                         (found, tray.stderr())):
        return
    time.sleep(0.5)  # the first frames drawn
    if args.about_screenshot:
        lab.exec(['import', '-window', found[0], args.about_screenshot], env=tray.env, timeout=30)
    revision = int(tray.menu().GetLayout(0, 0, [], dbus_interface=DBUSMENU)[0])
    tray.click('R&D')
    got = wait_file(os.path.join(tray.scratch, 'browser.bin'))
    checks.expect('while it is open the menu answers and a site click still opens its URL',
                  revision > 0 and got == RD_URL.encode() + b'\0', got)
    tray.click('About Netlantern\u2026')
    time.sleep(0.5)
    found = about_windows(lab, tray)
    checks.expect('About again: still the one window, and no notification instead',
                  len(found) == 1 and not any('notify' in e for e in host.events), (found, host.events[-3:]))
    # The window goes on the press: xdotool's release then meets no window, which it reports.
    lab.exec(['xdotool', 'key', '--window', found[0], 'Escape'], env=tray.env, capture_output=True, timeout=30)
    gone = wait_about_windows(lab, tray, lambda f: not f)
    checks.expect('Escape closes it; the program runs on and its menu answers',
                  not gone and tray.process.poll() is None and tray.rows()[-1] == ('Quit Netlantern', True, None),
                  (gone, tray.stderr()))
    tray.click('About Netlantern\u2026')
    found = wait_about_windows(lab, tray, lambda f: len(f) == 1)
    checks.expect('About after that opens a window again', len(found) == 1, found)
    # Left open: Quit takes it down with the icon.


def check_about_notification(checks, tray, host):
    tray.click('About Netlantern\u2026')
    event = host.wait(lambda e: 'notify' in e, 10)
    notify = event and event['notify']
    checks.expect('About without a display: a notification with the name, version, text and the 128 px icon',
                  notify and notify['summary'] == 'About Netlantern' and
                  notify['body'].startswith('Netlantern 0.1\n\nFind local websites') and
                  notify['image'] == [128, 128, 512, 1, 8, 4, 65536], event)


def wait_file(path, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, 'rb') as f:
                data = f.read()
            os.remove(path)
            return data
        time.sleep(0.05)
    return None


def no_launcher_run(checks, lab, bus, args, scratch):
    host = bus.host()
    empty = tempfile.mkdtemp(dir=scratch)
    tray = Tray(lab, bus, args.netlantern, scratch, path=empty)
    try:
        if not host.wait(lambda e: 'registered' in e, 30):
            checks.expect('no xdg-open: the item registers', False, tray.stderr())
            return
        tray.wait_rows(lambda r: ('R&D', True, None) in r)
        tray.click('R&D')
        status_line = 'Could not open browser: failed to get default b\u2026'
        rows = tray.wait_rows(lambda r: (status_line, False, None) in r)
        checks.expect('no xdg-open: the reason on standard error and, cut to 48 characters, in the menu',
                      tray.stderr() == 'Could not open browser: failed to get default browser\n' and
                      rows == menu_of(sites(SITE_LABELS) + [(status_line, False, None)]), (tray.stderr(), rows))
        check_about_notification(checks, tray, host)
        tray.click('Quit Netlantern')
        checks.expect('and Quit still ends with status 0', tray.wait_exit() == 0)
    finally:
        tray.end()
        host.kill()


def wait_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def closed_door_run(checks, lab, bus, args, scratch):
    """The client's firewall, the Windows-like door, drops the multicast answers: the sites come
    through one-shot queries, with the hint line under the header, and the list follows on its 15 s
    rounds."""
    lab.firewall(True)
    host = bus.host()
    started = time.monotonic()
    tray = Tray(lab, bus, args.netlantern, scratch)
    late = 'Late Door'
    try:
        if not checks.expect('door closed: the item registers', host.wait(lambda e: 'registered' in e, 30),
                             tray.stderr()):
            return
        want = menu_of([HINT] + sites(SITE_LABELS))
        rows = tray.wait_rows(lambda r: r == want, 20)
        checks.expect('door closed: the sites, with the hint line right under the header', rows == want, rows)
        checks.expect('and the hint once on standard error', tray.stderr() == HINT[0] + '\n', tray.stderr())

        wait_until(started + 20)
        lab.publish({'responder': 'zeroconf', 'hostname': 'late-door',
                     'services': [{'name': late, 'type': '_http._tcp', 'port': 8091, 'txt': []}]})
        published = time.monotonic()
        rows = tray.wait_rows(lambda r: (late, True, None) in r, 15 + SLACK)
        seen = time.monotonic() - published
        checks.expect(f'a site published 20 s after the start is listed within 15 s ({seen:.1f} s)',
                      (late, True, None) in rows and seen <= 15 + SLACK, rows)

        lab.withdraw(late)  # its goodbye goes nowhere: the door drops it
        withdrawn = time.monotonic()
        rows = tray.wait_rows(lambda r: (late, True, None) not in r, 45 + SLACK)
        gone = time.monotonic() - withdrawn
        checks.expect(f'withdrawn, it leaves within 45 s ({gone:.1f} s), the others stay',
                      rows == want and gone <= 45 + SLACK, rows)

        lab.firewall(False)
        opened = time.monotonic()
        want = menu_of(sites(SITE_LABELS))
        rows = tray.wait_rows(lambda r: r == want, 15 + SLACK)
        took = time.monotonic() - opened
        checks.expect(f'the rule removed: the hint goes within 15 s ({took:.1f} s), the menu as before',
                      rows == want and took <= 15 + SLACK, rows)
        tray.click('Quit Netlantern')
        checks.expect('Quit: status 0, the hint said once', tray.wait_exit() == 0 and
                      tray.stderr() == HINT[0] + '\n', tray.stderr())
    finally:
        lab.firewall(False)
        tray.end()
        host.kill()


def avahi_device(node, labels):
    """An Avahi device with plain-HTTP sites: Avahi's own TTLs, SRV and A 120 s, PTR 4,500 s."""
    return {'responder': 'avahi', 'node': node, 'hostname': node,
            'services': [{'name': label, 'type': '_http._tcp', 'port': 8100 + i, 'txt': []}
                         for i, label in enumerate(labels)]}


def reconfirm_run(checks, lab, bus, args, scratch):
    """Avahi devices killed without a goodbye (SIGKILL, their node unplugged): one leaves the menu
    within 12 s of an opening 5 s after the kill; the other, without any opening, once a fresh
    querier starts on the LAN (POOF). The other sites stay."""
    host = bus.host()
    tray = Tray(lab, bus, args.netlantern, scratch)
    others = [(label, True, None) for label in SITE_LABELS]
    try:
        if not checks.expect('reconfirmation: the item registers', host.wait(lambda e: 'registered' in e, 30),
                             tray.stderr()):
            return
        for node, label, hint in (('cellar', 'Cellar Camera', 'a menu opening'),
                                  ('attic', 'Attic Printer', 'a querier starting in another host')):
            site = (label, True, None)
            lab.publish(avahi_device(node, [label]))
            rows = tray.wait_rows(lambda r: site in r and all(o in r for o in others))
            if not checks.expect(f'{label} (Avahi) joins the menu', site in rows, rows):
                return
            # At the hint its records must be more than 10 s old, as between a device's
            # announcements, or they are not in doubt; Avahi announces for 4-5 s after publishing.
            time.sleep(12)
            lab.kill(node)
            time.sleep(5)
            before = tray.rows()
            hinted = time.monotonic()
            if hint == 'a menu opening':
                tray.open_menu()
                limit = 12.0
            else:
                # The reference browser: python-zeroconf, with nothing cached.
                lab.popen([PY, AGENT, 'browse', '--seconds', '15'], node='mon', stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
                limit = 15.0  # the querier's start, then RFC 6762's 10 s after its first query
            rows = tray.wait_rows(lambda r: site not in r, limit + 10)
            took = time.monotonic() - hinted
            checks.expect(f'killed without goodbye, {hint} 5 s later: {label} leaves the menu within {limit:g} s '
                          'of it', site in before and site not in rows and took <= limit, (took, before, rows))
            print(f'  ({label}: gone {took:.2f} s after {hint})')
            time.sleep(1)
            rows = tray.rows()
            checks.expect('and the other sites stay', all(o in rows for o in others), rows)
    finally:
        tray.end()
        host.kill()


LIVE = [f'Live {i:02d}' for i in range(50)]


def lossy_openings_run(checks, lab, bus, args, scratch):
    """50 live services (25 on Avahi, 25 on python-zeroconf) behind 2 % loss on the switch: 100
    menu openings, 0.9 s apart (so each site is reconfirmed three or four times), remove none;
    the client is seen asking about every one of them meanwhile."""
    host = bus.host()
    tray = Tray(lab, bus, args.netlantern, scratch)
    want = menu_of(sites(LIVE))
    try:
        if not checks.expect('the item registers', host.wait(lambda e: 'registered' in e, 30), tray.stderr()):
            return
        rows = tray.wait_rows(lambda r: r == want, 30)
        if not checks.expect('the 50 sites are in the menu', rows == want, rows):
            return
        time.sleep(11)  # none of them heard recently: every opening's hint counts
        watch = QueryWatch(lab)
        lab.loss(2)
        start = time.monotonic()
        missing = {}
        for opening in range(100):
            time.sleep(max(0.0, start + 0.9 * opening - time.monotonic()))
            tray.open_menu()
            rows = tray.rows()
            for label in LIVE:
                if (label, True, None) not in rows:
                    missing.setdefault(label, round(time.monotonic() - start, 1))
        time.sleep(11)  # the last reconfirmations end
        rows = tray.rows()
        lab.loss(0)
        for label in LIVE:
            if (label, True, None) not in rows:
                missing.setdefault(label, 'at the end')
        checks.expect('100 openings under 2 % loss: no live site ever left the menu', not missing, missing)
        asked = {}
        for query in watch.queries(since=start):
            for name, kind in query['questions']:
                if kind == SRV:
                    asked[name] = asked.get(name, 0) + 1
        watch.stop()
        unasked = [label for label in LIVE if not asked.get(f'{label}._http._tcp.local.')]
        checks.expect('and the client asked again about every one of them meanwhile', not unasked, unasked)
        counts = sorted(asked.values())
        if counts:
            print(f'  (SRV questions per site, both families: {counts[0]} to {counts[-1]}, median '
                  f'{counts[len(counts) // 2]})')
    finally:
        tray.end()
        host.kill()


def failure_runs(checks, lab, bus, args, scratch):
    tray = Tray(lab, bus, args.netlantern, scratch)
    status = tray.wait_exit()
    checks.expect('no watcher on the bus: both error lines, status 1', (status, tray.stderr()) == (1, NO_HOST),
                  (status, tray.stderr()))

    host = bus.host()
    tray = Tray(lab, bus, args.netlantern, scratch)
    try:
        # Registered and answering: the program is past tray creation.
        if host.wait(lambda e: 'registered' in e, 30) and tray.wait_rows(lambda r: r[-1:] == menu_of([])[-1:]):
            bus.daemon.kill()
            bus.daemon.wait()
            status = tray.wait_exit()
            err = tray.stderr()
            checks.expect('the session bus going away ends the program with its reason, status 1',
                          status == 1 and err.startswith('Error: "Netlantern lost the session bus: ')
                          and err.count('\n') == 1, (status, err))
    finally:
        tray.end()
        host.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--netlantern', required=True)
    ap.add_argument('--launcher-stand-in', required=True, help='records its arguments (browser_stand_in)')
    ap.add_argument('--about-screenshot', help='a PNG file to save the About window into')
    ap.add_argument('--scenario', choices=['main', 'lossy-openings'], default='main')
    args = ap.parse_args()
    args.launcher_stand_in = os.path.abspath(args.launcher_stand_in)  # the seam takes full paths only
    why = (unavailable() or session_bus.missing() or
           next((f'no {tool}' for tool in ('Xvfb', 'xdotool', 'import') if not shutil.which(tool)), None))
    if why:
        print(f'skipped: {why}')
        return SKIP
    checks = Checks()
    scratch = tempfile.mkdtemp(prefix='nl-tray-linux-')
    try:
        with Lab.up() as lab:
            if args.scenario == 'lossy-openings':
                for responder, labels in (('avahi', LIVE[0::2]), ('zeroconf', LIVE[1::2])):
                    lab.publish({'responder': responder, 'hostname': responder + '-live',
                                 'services': [{'name': label, 'type': '_http._tcp', 'port': 8000 + LIVE.index(label),
                                               'txt': []} for label in labels]})
                with session_bus.SessionBus(scratch) as bus:
                    lossy_openings_run(checks, lab, bus, args, scratch)
                return checks.exit_status()
            lab.publish({'responder': 'zeroconf', 'hostname': 'tray-dev',
                         'services': [{'name': n, 'type': t, 'port': p, 'txt': txt} for n, t, p, txt in SITES]})
            lab.publish(TEN)
            display = start_xvfb(lab)
            with session_bus.SessionBus(scratch) as bus:
                main_run(checks, lab, bus, args, scratch, display)
                no_launcher_run(checks, lab, bus, args, scratch)
                closed_door_run(checks, lab, bus, args, scratch)
                reconfirm_run(checks, lab, bus, args, scratch)
                failure_runs(checks, lab, bus, args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
