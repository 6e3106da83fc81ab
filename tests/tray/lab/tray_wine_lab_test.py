#!/usr/bin/python3
"""netlantern.exe's tray as a user meets it, under Wine on an Xvfb in the project's test LAN: the
icon in Wine's system tray window, the menu opened with the mouse, a site chosen with the keyboard
reaching a stand-in browser, the menu's texts read back inside the program, launch at login
switched on through the menu, Quit; then, with no program registered for http, the reason on
standard error; then behind a closed door (the client's firewall as Windows' keeps it for a program
without an allow rule: inbound UDP dropped but replies and, for 3 s after a port sent multicast,
unicast to it) the sites with the hint line, following every 15 s; then an Avahi device killed
without a goodbye (its TTLs would keep it 120 s) gone from the menu within 12 s of an opening 5 s
later. Each run has a Wine prefix of its own, started inside the lab. Exit 0 all passed, 1 a check
failed, 77 the LAN or a tool is missing."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from xvfb import start_xvfb  # noqa: E402
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402
from wine import windows_path  # noqa: E402

TRAY_WINDOW = '^Wine System Tray$'
RUN_KEY = r'HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The menu: header, the sites by lower-cased name, separator, About, Launch at login, Quit. Wine's
# menus put Down's first stop on the (disabled) header and Up's on the last item.
SITES = [
    ('Alpha Printer', '_http._tcp', 8081, ['path=/alpha']),
    ('Beta Vault', '_https._tcp', 8443, []),
    ('Kamera\u202egnp.exe', '_https._tcp', 8444, []),
    ('R&D', '_http._tcp', 8082, []),
    ('Tab\there', '_http._tcp', 8083, []),
]
# Ten more on an Avahi host, more than its unicast reply of at most 512 bytes holds.
TEN = os.path.join(HERE, '..', '..', 'lan', 'fixtures', 'avahi-ten.json')
# Every site in the menu's order, with its text as GetMenuItemInfoW gives it: `&` doubled, the tab
# and the bidi override escaped (so the name cannot pose as "…exe.png"), the lock last.
MENU_SITES = [
    ('Alpha Printer', 'Alpha Printer'), ('Backup Vault', 'Backup Vault \U0001F512'),
    ('Beta Vault', 'Beta Vault \U0001F512'), ('Camera Hub', 'Camera Hub \U0001F512'),
    ('Door Intercom', 'Door Intercom \U0001F512'), ('Garden Lights', 'Garden Lights'),
    ('Kamera\u202egnp.exe', 'Kamera\\u{202e}gnp.exe \U0001F512'), ('Living Room Speaker', 'Living Room Speaker'),
    ('Media Library 4K', 'Media Library 4K \U0001F512'), ('Print Server', 'Print Server'), ('R&D', 'R&&D'),
    ('Router', 'Router'), ('Tab\there', 'Tab\\there'), ('Thermostat', 'Thermostat \U0001F512'),
    ('Weather Station', 'Weather Station'),
]
MENU_TEXTS = (['Open in default browser:'] + [text for _, text in MENU_SITES] +
              ['', 'About Netlantern\u2026', 'Launch at login', 'Quit Netlantern'])
# The lab's first responder answers from 198.18.0.10; https addresses keep the host name.
URLS = {'R&D': 'http://198.18.0.10:8082/', 'Beta Vault': 'https://tray-dev.local:8443/',
        'Kamera\u202egnp.exe': 'https://tray-dev.local:8444/'}
HINT = 'A firewall blocks mDNS: the list updates only every 15 s'
SLACK = 4.0  # seconds a busy machine (and reading the menu under Wine) may add to the 15 s and 45 s
SETTLE = 3.0  # seconds from the icon to every published site in the menu, with room for a busy CI


class WineTray:
    """One netlantern.exe under Wine in the lab, driven through the X server like a user would."""

    def __init__(self, lab, args, display, scratch, name, setup):
        self.lab, self.args, self.scratch = lab, args, scratch
        self.prefix = os.path.join(scratch, name + '-prefix')
        self.stdout_path = os.path.join(scratch, name + '.out')
        self.stderr_path = os.path.join(scratch, name + '.err')
        self.browser_output = os.path.join(scratch, name + '-browser.bin')
        setup_path = os.path.join(scratch, name + '-setup.sh')
        with open(setup_path, 'w') as f:
            f.write(setup)
        self.env = dict(os.environ, DISPLAY=display, NL_WINE_DISPLAY=display, NL_WINE_PREFIX=self.prefix,
                        NL_WINE_SETUP=setup_path, NL_BROWSER_STAND_IN_OUTPUT=windows_path(self.browser_output))
        with open(self.stdout_path, 'wb') as out, open(self.stderr_path, 'wb') as err:
            self.process = lab.popen([args.wine_run, args.netlantern], env=self.env, stdout=out, stderr=err,
                                     start_new_session=True)
        self.tray_window = None

    def x(self, *args):
        p = self.lab.exec(['xdotool', *args], env=self.env, capture_output=True, text=True, timeout=30)
        return p.stdout.split()

    def wait_for_icon(self, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            found = self.x('search', '--onlyvisible', '--name', TRAY_WINDOW)
            if found:
                self.tray_window = found[0]
                return True
            time.sleep(0.1)
        return False

    def tray_visible(self):
        return bool(self.x('search', '--onlyvisible', '--name', TRAY_WINDOW))

    def open_menu(self, button):
        """Clicks the icon (at the tray window's left edge) and waits for the popup menu."""
        self.wait_menu_closed()
        geometry = dict(line.split('=') for line in self.x('getwindowgeometry', '--shell', self.tray_window))
        self.x('mousemove', str(int(geometry['X']) + 8), str(int(geometry['Y']) + 8), 'click', str(button))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.x('search', '--onlyvisible', '--class', '^netlantern.exe$'):
                return True
            time.sleep(0.1)
        return False

    def wait_menu_closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.x('search', '--onlyvisible', '--class', '^netlantern.exe$'):
            time.sleep(0.1)

    def keys(self, *names):
        self.x('key', '--delay', '100', *names)

    def choose(self, button, *names):
        if not self.open_menu(button):
            return False
        time.sleep(0.3)  # the menu takes keys once it has the keyboard grab
        self.keys(*names)
        return True

    def browser_received(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.browser_output):
                with open(self.browser_output, 'rb') as f:
                    data = f.read()
                os.remove(self.browser_output)
                return data
            time.sleep(0.1)
        return None

    def wine(self, *args):
        """Runs a program in the same prefix, next to netlantern.exe."""
        env = dict(self.env)
        del env['NL_WINE_SETUP']
        p = self.lab.exec([self.args.wine_run, *args], env=env, capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout

    def menu_texts(self, button):
        """Opens the menu and reads its texts back inside netlantern.exe (menu_reader); None on failure."""
        return self.read_menu(self.start_menu_reader(), button)

    def start_menu_reader(self):
        """menu_reader, once its hook is set: it reads the next menu that opens. None on failure."""
        env = dict(self.env)
        del env['NL_WINE_SETUP']
        dll = self.reader_dll()
        for stale in (dll + '.hooked', dll + '.txt'):
            if os.path.exists(stale):
                os.remove(stale)
        reader = self.lab.popen([self.args.wine_run, self.args.menu_reader], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(dll + '.hooked') and reader.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if os.path.exists(dll + '.hooked'):
            return reader
        if reader.poll() is None:
            reader.kill()
        reader.wait()
        return None

    def read_menu(self, reader, button):
        """Opens the menu and takes its texts from the reader started before; None on failure."""
        if reader is None:
            return None
        try:
            if not self.open_menu(button) or reader.wait(timeout=60) != 0:
                return None
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
            self.keys('Escape')
            self.wait_menu_closed()
        with open(self.reader_dll() + '.txt', 'rb') as f:
            return f.read().decode().split('\n')[:-1]

    def reader_dll(self):
        return os.path.join(os.path.dirname(self.args.menu_reader), 'menu_reader_hook.dll')

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        with open(self.stderr_path, 'rb') as f:
            return f.read().decode(errors='replace')

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            self.wait_exit(30)
        self.lab.exec(['wineserver', '-k'], env=dict(self.env, WINEPREFIX=self.prefix), capture_output=True)


def site_item(name):
    """The keys from an opened menu to the site's item."""
    index = [site for site, _ in MENU_SITES].index(name)
    return ['Down'] * (index + 2) + ['Return']


def run_with_browser(checks, lab, args, display, scratch):
    handler = f'"{windows_path(args.browser_stand_in)}" "%1"'
    setup = f"wine reg add 'HKCR\\http\\shell\\open\\command' /ve /d '{handler}' /f\n"
    tray = WineTray(lab, args, display, scratch, 'browser', setup)
    try:
        if not checks.expect('the icon shows in the Wine system tray window', tray.wait_for_icon(),
                             tray.stderr()):
            return
        time.sleep(SETTLE)
        texts = tray.menu_texts(3)
        checks.expect('the menu\'s texts read back in the program: safe labels, no name reorders its own',
                      texts == MENU_TEXTS, texts)
        for name, button in (('R&D', 1), ('Beta Vault', 3), ('Kamera\u202egnp.exe', 1)):
            opened = tray.choose(button, *site_item(name))
            got = tray.browser_received() if opened else None
            shown = name.encode('unicode_escape').decode()
            checks.expect(f'{"left" if button == 1 else "right"} click, keyboard to "{shown}": the browser gets '
                          f'{URLS[name]} alone', got == URLS[name].encode() + b'\0', (opened, got))

        tray.choose(3, 'Up', 'Up', 'Return')  # Launch at login
        expected = f'"{windows_path(args.netlantern)}"'
        got = ''
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and expected not in got:
            got = tray.wine('reg', 'query', RUN_KEY, '/v', 'Netlantern')[1]
        checks.expect('Launch at login from the menu: the quoted path in the Run key', expected in got, got)

        tray.choose(3, 'Up', 'Return')  # Quit Netlantern
        status = tray.wait_exit()
        checks.expect('Quit Netlantern: the process ends with status 0', status == 0, status)
        gone = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not gone:
            gone = not tray.tray_visible()
            time.sleep(0.1)
        checks.expect('and the icon is gone from the tray', gone)
        checks.expect('nothing on standard error', 'Could not' not in tray.stderr(), tray.stderr())
    finally:
        tray.end()


def run_without_browser(checks, lab, args, display, scratch):
    tray = WineTray(lab, args, display, scratch, 'none', "wine reg delete 'HKCR\\http' /f\n")
    try:
        if not checks.expect('no http handler: the icon shows', tray.wait_for_icon(), tray.stderr()):
            return
        time.sleep(SETTLE)
        tray.choose(1, *site_item('R&D'))
        time.sleep(1)
        # Asked to close from outside, as an installer or taskkill without /f does (WM_CLOSE).
        killed, out = tray.wine('taskkill', '/im', 'netlantern.exe')
        status = tray.wait_exit()
        checks.expect('no http handler: the reason on standard error',
                      'Could not open browser: failed to get default browser\n' in tray.stderr(), tray.stderr())
        checks.expect('taskkill without /f: the program ends with status 0 and its icon goes',
                      killed == 0 and status == 0 and not tray.tray_visible(), (killed, out, status))
    finally:
        tray.end()


def wait_texts(tray, want, timeout):
    """Reads the menu's texts until WANT(texts) or TIMEOUT; (texts, seconds it took)."""
    start = time.monotonic()
    while True:
        texts = tray.menu_texts(3)
        if (texts is not None and want(texts)) or time.monotonic() - start > timeout:
            return texts, time.monotonic() - start


def run_closed_door(checks, lab, args, display, scratch):
    """The client's firewall, the Windows-like door, drops the multicast answers: the sites come
    through one-shot queries, with the hint line (Wine tells nothing of its firewall, so the general
    one), and follow every 15 s."""
    lab.firewall(True)
    started = time.monotonic()
    tray = WineTray(lab, args, display, scratch, 'door', '')
    late = 'Late Door'
    try:
        if not checks.expect('door closed: the icon shows', tray.wait_for_icon(), tray.stderr()):
            return
        want = MENU_TEXTS[:1] + [HINT] + MENU_TEXTS[1:]
        texts, _ = wait_texts(tray, lambda t: t == want, 30)
        checks.expect('door closed: the sites, with the hint line right under the header', texts == want, texts)

        time.sleep(max(0.0, started + 20 - time.monotonic()))
        lab.publish({'responder': 'zeroconf', 'hostname': 'late-door',
                     'services': [{'name': late, 'type': '_http._tcp', 'port': 8091, 'txt': []}]})
        texts, took = wait_texts(tray, lambda t: late in t, 15 + SLACK)
        checks.expect(f'a site published 20 s after the start is listed within 15 s ({took:.1f} s)',
                      late in (texts or []) and took <= 15 + SLACK, texts)

        lab.withdraw(late)  # its goodbye goes nowhere: the door drops it
        texts, took = wait_texts(tray, lambda t: late not in t, 45 + SLACK)
        checks.expect(f'withdrawn, it leaves within 45 s ({took:.1f} s), the others stay',
                      texts == want and took <= 45 + SLACK, texts)

        lab.firewall(False)
        texts, took = wait_texts(tray, lambda t: t == MENU_TEXTS, 15 + SLACK)
        checks.expect(f'the rule removed: the hint goes within 15 s ({took:.1f} s), the menu as before',
                      texts == MENU_TEXTS and took <= 15 + SLACK, texts)
        tray.choose(3, 'Up', 'Return')  # Quit Netlantern; Wine's runner hands on standard error at the end
        status = tray.wait_exit()
        checks.expect('Quit: status 0, the hint said once on standard error',
                      status == 0 and tray.stderr() == HINT + '\n', (status, tray.stderr()))
    finally:
        lab.firewall(False)
        tray.end()


def run_reconfirmation(checks, lab, args, display, scratch):
    """An Avahi device (SRV and A TTL 120 s, PTR 4,500 s) killed without a goodbye, its node
    unplugged: the menu opened 5 s later still shows it; read again 11.5 s after that opening, the
    menu has lost it and kept the other sites."""
    tray = WineTray(lab, args, display, scratch, 'gone', '')
    try:
        if not checks.expect('reconfirmation: the icon shows', tray.wait_for_icon(), tray.stderr()):
            return
        lab.publish({'responder': 'avahi', 'node': 'cellar', 'hostname': 'cellar',
                     'services': [{'name': 'Cellar Camera', 'type': '_http._tcp', 'port': 8100, 'txt': []}]})
        # At the opening its records must be more than 10 s old, as between a device's
        # announcements, or they are not in doubt; Avahi announces for 4-5 s after publishing.
        time.sleep(12)
        lab.kill('cellar')
        killed = time.monotonic()
        reader = tray.start_menu_reader()
        time.sleep(max(0.0, killed + 5 - time.monotonic()))
        opened = time.monotonic()
        before = tray.read_menu(reader, 3)
        at = MENU_TEXTS.index('Camera Hub \U0001F512') + 1
        with_cellar = MENU_TEXTS[:at] + ['Cellar Camera'] + MENU_TEXTS[at:]
        checks.expect('killed without goodbye, the menu opened about 5 s later still shows it',
                      before == with_cellar, (round(opened - killed, 1), before))
        reader = tray.start_menu_reader()
        time.sleep(max(0.0, opened + 11.5 - time.monotonic()))
        read = time.monotonic()
        after = tray.read_menu(reader, 1)
        checks.expect('within 12 s of that opening it has left the menu, and the other sites stay',
                      after == MENU_TEXTS and read - opened <= 12, (round(read - opened, 1), after))
    finally:
        tray.end()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--netlantern', required=True)
    ap.add_argument('--browser-stand-in', required=True)
    ap.add_argument('--menu-reader', required=True, help='menu_reader.exe, menu_reader_hook.dll beside it')
    ap.add_argument('--wine-run', required=True, help='cmake/wine-run.sh')
    args = ap.parse_args()
    why = unavailable() or next((f'no {tool}' for tool in ('Xvfb', 'xdotool', 'wine') if not shutil.which(tool)),
                                None)
    if why:
        print(f'skipped: {why}')
        return SKIP
    checks = Checks()
    scratch = tempfile.mkdtemp(prefix='nl-tray-wine-')
    try:
        with Lab.up() as lab:
            lab.publish({'responder': 'zeroconf', 'hostname': 'tray-dev',
                         'services': [{'name': n, 'type': t, 'port': p, 'txt': txt} for n, t, p, txt in SITES]})
            lab.publish(TEN)
            display = start_xvfb(lab)
            run_with_browser(checks, lab, args, display, scratch)
            run_without_browser(checks, lab, args, display, scratch)
            run_closed_door(checks, lab, args, display, scratch)
            run_reconfirmation(checks, lab, args, display, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
