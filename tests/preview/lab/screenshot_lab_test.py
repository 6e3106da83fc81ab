#!/usr/bin/python3
"""The screenshot mode end to end in the project's test LAN: a real window (Xvfb; the Windows build
under Wine in a private prefix started inside the lab), real responders, and the picture read back
from the file's pixels. Exit 0 all passed, 1 a check failed, 77 the LAN cannot run here."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from lanlab.lab import Lab, unavailable  # noqa: E402
from checks import SKIP, Checks  # noqa: E402
from wine import program_path  # noqa: E402
from gl_sanitizers import gl_sanitizer_env  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from picture import PANEL, Picture, bmp_header, png_chunks, text_bands  # noqa: E402

HEADER_GREY = (160, 160, 160)
CHECK_MARK = (66, 150, 250)  # the light theme's check mark
RUN_KEY = r'HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# Sorted as the session hands them out: by name without regard to case.
SITE_ROWS = ['long', 'line break', 'missing', 'https', 'cyrillic']


class Runner:
    """Runs the screenshot program in the lab, on Linux under an Xvfb of the lab's own."""

    def __init__(self, lab, program, emulator, scratch):
        self.lab, self.program, self.emulator, self.scratch = lab, program, emulator, scratch
        self.sanitizer_env = gl_sanitizer_env(program)
        self.display = None
        if not emulator:
            self.display = start_xvfb(lab)

    def path(self, name):
        """A file name as the program sees it."""
        full = os.path.join(self.scratch, name)
        return program_path(full, self.emulator)

    def run(self, target, *, launch_at_login=False, dpi=96, capture=True):
        env = dict(os.environ, **self.sanitizer_env)
        cmd = [self.program] + ([] if capture else ['--no-capture']) + [target]
        if self.emulator:
            setup = os.path.join(self.scratch, 'wine-setup.sh')
            with open(setup, 'w') as f:
                if launch_at_login:
                    f.write(f"wine reg add '{RUN_KEY}' /v Netlantern /t REG_SZ /d '\"C:\\netlantern.exe\"' /f\n")
                if dpi != 96:
                    f.write(f"wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d {dpi} /f\n")
                f.write('wineserver -w\n')
            env.update(NL_WINE_GUI='1', NL_WINE_SETUP=setup)
            cmd = [self.emulator] + cmd
        else:
            config = tempfile.mkdtemp(dir=self.scratch)
            if launch_at_login:
                os.makedirs(os.path.join(config, 'autostart'))
                with open(os.path.join(config, 'autostart', 'netlantern.desktop'), 'w') as f:
                    f.write('[Desktop Entry]\nType=Application\nName=Netlantern\nExec=/usr/bin/netlantern\n')
            # In the node of the server: from another network namespace the display's abstract
            # socket may name another test's server of the same number.
            resources = self.lab.exec(['xrdb', '-nocpp', '-merge'], input=f'Xft.dpi: {dpi}\n', text=True,
                                      env=dict(env, DISPLAY=self.display))
            assert resources.returncode == 0
            env.update(DISPLAY=self.display, XDG_CONFIG_HOME=config)
        start = time.monotonic()
        p = self.lab.exec(cmd, capture_output=True, timeout=300, env=env)
        return p.returncode, p.stderr.decode('utf-8', 'replace'), time.monotonic() - start


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def check_png_file(checks, name, data, size):
    chunks = png_chunks(data)
    kinds = [k for k, _ in chunks]
    checks.expect(f'{name}: chunks IHDR, IDAT..., IEND only',
                  kinds[0] == 'IHDR' and kinds[-1] == 'IEND' and set(kinds[1:-1]) == {'IDAT'}, kinds)
    ihdr = struct.unpack('>IIBBBBB', chunks[0][1])
    checks.expect(f'{name}: IHDR', ihdr == size + (8, 6, 0, 0, 0), ihdr)


def check_layout(checks, name, picture, scale, sites, launch_at_login):
    """The bands of the picture against the menu the painter must draw."""
    w, h = picture.width, picture.height
    opaque = all(p[3] == 255 for row in picture.rows for p in row)
    checks.expect(f'{name}: every pixel opaque', opaque)
    edges = [picture.pixel(x, y)[:3] for x in range(w) for y in (0, h - 1)] + \
            [picture.pixel(x, y)[:3] for y in range(h) for x in (0, w - 1)]
    checks.expect(f'{name}: panel colour at the edges', set(edges) == {PANEL}, set(edges) - {PANEL})

    margin = round(10 * scale)
    bands = text_bands(picture, margin)
    checks.expect(f'{name}: nothing inside the 10-point margin', bands and bands[0].top >= margin
                  and bands[-1].bottom <= h - margin and min(b.left for b in bands) >= margin,
                  [(b.top, b.bottom, b.left) for b in bands])
    # The separator: a thin band whose rule spans the region from margin to margin.
    rules = [i for i, b in enumerate(bands) if b.height <= 2 * scale + 1 and b.left <= margin + 1
             and b.right >= w - margin - 1]
    if not checks.expect(f'{name}: one separator rule', len(rules) == 1,
                         [(b.top, b.height, b.left, b.right) for b in bands]):
        return
    rule = bands[rules[0]]
    # The list region ends 80 points above the panel's inner bottom; the rule is in the middle of
    # the 6-point band that follows it after one item spacing (4 points).
    expected = h - margin - 80 * scale + 4 * scale + 3 * scale
    checks.expect(f'{name}: rule at {rule.top}, list region of available height - 80',
                  abs((rule.top + rule.bottom) / 2 - expected) <= 1.5 * scale, f'want about {expected}')

    above, below = bands[:rules[0]], bands[rules[0] + 1:]
    header = above[0]
    greys = [p[:3] for p in header.pixels]
    darkest = min(greys, key=sum)
    checks.expect(f'{name}: header in grey (160, 160, 160)',
                  all(abs(c - 160) <= 2 for c in darkest)
                  and all(g[0] == g[1] and abs(g[2] - g[1]) <= 2 for g in greys),  # grey on the panel
                  darkest)
    rows = above[1:]
    want_rows = len(sites) if sites else 1
    if not checks.expect(f'{name}: {want_rows} text band(s) between header and separator', len(rows) == want_rows,
                         [(b.top, b.bottom) for b in rows]):
        return
    if not sites:
        darkest = min((p[:3] for p in rows[0].pixels), key=sum)
        checks.expect(f'{name}: placeholder in the normal text colour', sum(darkest) < 150, darkest)
        checks.expect(f'{name}: placeholder right below the header',
                      rows[0].top - header.bottom <= 10 * scale, (header.bottom, rows[0].top))
    else:
        checks.expect(f'{name}: the rows right below the header', rows[0].top - header.bottom <= 10 * scale,
                      (header.bottom, rows[0].top))
        long_row = rows[sites.index('long')]
        normal = rows[sites.index('cyrillic')]
        checks.expect(f'{name}: the long row stays one line', long_row.height <= normal.height + scale,
                      (long_row.height, normal.height))
        # A line feed in a device's name is shown escaped: the row stays one line.
        broken = rows[sites.index('line break')]
        checks.expect(f'{name}: a name with a line feed stays one line', broken.height <= normal.height + scale,
                      (broken.height, normal.height))
        runs = long_row.ink_runs()
        dots = runs[-3:]
        dot_glyphs = [long_row.glyph(*d) for d in dots]
        small = all(len(g) <= 3 * scale and len(g[0]) <= 3 * scale for g in dot_glyphs)
        # Dots sit on the baseline, in the lower half of the line.
        low = all(long_row.ink_top(*d) >= long_row.top + long_row.height / 2 for d in dots)
        checks.expect(f'{name}: the long row is cut and ends with an ellipsis at the right edge',
                      small and low and w - margin - long_row.right <= 8 * scale and len(set(dot_glyphs)) == 1,
                      (dot_glyphs, long_row.right))
        lock = rows[sites.index('https')]
        fallback = rows[sites.index('missing')]
        lock_glyph = lock.glyph(*lock.ink_runs()[-1])
        fallback_glyph = fallback.glyph(*fallback.ink_runs()[-1])
        checks.expect(f'{name}: the https row ends with a lock that is not the fallback glyph',
                      lock_glyph != fallback_glyph and len(lock_glyph) >= 7 * scale,
                      '\n'.join(lock_glyph) + '\nvs\n' + '\n'.join(fallback_glyph))

    checks.expect(f'{name}: About, check box and Quit below the separator', len(below) == 3,
                  [(b.top, b.bottom) for b in below])
    if len(below) == 3:
        ticks = sum(1 for p in below[1].pixels if all(abs(a - b) <= 24 for a, b in zip(p[:3], CHECK_MARK)))
        checks.expect(f'{name}: check box {"ticked" if launch_at_login else "empty"}',
                      (ticks > 4 * scale) == launch_at_login, f'{ticks} check-mark pixels')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--runner', required=True)
    ap.add_argument('--emulator', help='runs a Windows executable (cmake/wine-run.sh)')
    args = ap.parse_args()
    why = unavailable()
    if why:
        print(f'skipped: {why}')
        return SKIP
    if not args.emulator and not shutil.which('Xvfb'):
        print('skipped: no Xvfb')
        return SKIP
    checks = Checks('wine' if args.emulator else 'linux')
    scratch = tempfile.mkdtemp(prefix='nl-shot-')
    try:
        with Lab.up() as lab:
            run = Runner(lab, args.runner, args.emulator, scratch)
            own = lambda name: os.path.join(scratch, name)  # noqa: E731

            rc, err, took = run.run(run.path('empty.png'))
            print(f'  no sites: {took:.2f}s')
            if checks.expect('no sites: status 0, nothing on stderr', (rc, err) == (0, ''), (rc, err)):
                data = read(own('empty.png'))
                check_png_file(checks, 'no sites', data, (380, 340))
                check_layout(checks, 'no sites', Picture.from_png(data), 1, [], False)

            lab.publish(os.path.join(HERE, 'sites.json'))
            with open(own('replaced.png'), 'wb') as f:
                f.write(b'not a picture')
            rc, err, took = run.run(run.path('replaced.png'), launch_at_login=True)
            print(f'  five sites: {took:.2f}s')
            if checks.expect('sites: status 0, nothing on stderr', (rc, err) == (0, ''), (rc, err)):
                data = read(own('replaced.png'))
                check_png_file(checks, 'sites, existing file replaced', data, (380, 340))
                check_layout(checks, 'sites', Picture.from_png(data), 1, SITE_ROWS, True)

            rc, err, _ = run.run(run.path('big.png'), dpi=144)
            if checks.expect('150 %: status 0', (rc, err) == (0, ''), (rc, err)):
                data = read(own('big.png'))
                check_png_file(checks, '150 %', data, (570, 510))
                check_layout(checks, '150 %', Picture.from_png(data), 1.5, SITE_ROWS, False)

            rc, err, _ = run.run(run.path('CAPS.PNG'))
            if checks.expect('.PNG: status 0', (rc, err) == (0, ''), (rc, err)):
                check_png_file(checks, '.PNG', read(own('CAPS.PNG')), (380, 340))

            rc, err, _ = run.run(run.path('shot.bmp'))
            if checks.expect('.bmp: status 0', (rc, err) == (0, ''), (rc, err)):
                data = read(own('shot.bmp'))
                header = bmp_header(data)
                checks.expect('.bmp: 32-bit BMP with the 108-byte header',
                              (header['magic'], header['header'], header['bits'], header['width'],
                               abs(header['height']), header['size'], header['masks'][3])
                              == (b'BM', 108, 32, 380, 340, len(data), 0xFF000000), header)

            prefix = 'Could not save screenshot: '
            refused = [
                ('shot.jpg', prefix + 'The image format `Jpeg` is not supported'),
                ('shot.xyz', prefix + 'The file extension `."xyz"` was not recognized as an image format'),
                ('shot', prefix + 'The image format could not be determined'),
                ('.png', prefix + 'The image format could not be determined'),
            ]
            for name, message in refused:
                rc, err, _ = run.run(run.path(name))
                checks.expect(f'{name}: refused, no file', (rc, err, os.path.exists(own(name)))
                              == (1, message + '\n', False), (rc, err))
            with open(own('a-file'), 'w') as f:
                f.write('x')
            rc, err, _ = run.run(run.path('a-file/shot.png'))
            os_error = 'Could not save screenshot: .+ \\(os error (20|3)\\)\n$'
            checks.expect('a folder that cannot be written: the OS message and code', rc == 1
                          and re.match(os_error, err) is not None, (rc, err))

            rc, err, took = run.run(run.path('never.png'), capture=False)
            print(f'  without capture: {took:.2f}s')
            checks.expect('no capture: "Screenshot timed out", status 1, no file',
                          (rc, err, os.path.exists(own('never.png'))) == (1, 'Screenshot timed out\n', False),
                          (rc, err))
            checks.expect('no capture: not before 721 updates at 16 ms', took >= 720 * 0.016, took)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
