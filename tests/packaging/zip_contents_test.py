#!/usr/bin/python3
"""The portable zip as built: one Netlantern-<version>/ folder holding the programs, the README and
our LICENSE.txt side by side and the other licence texts in licenses/, nothing else; LICENSE.txt is
the tree's LICENSE byte for byte with Windows line ends, as the README has them."""

import argparse
import re
import sys
import zipfile

from checks import Checks  # noqa: E402

NAMES = ['netlantern.exe', 'lanprobe.exe', 'README.txt', 'LICENSE.txt', 'licenses/Dear-ImGui.txt',
         'licenses/stb.txt', 'licenses/mingw-w64-runtime.txt', 'licenses/GCC-runtime.txt']


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--zip', required=True)
    ap.add_argument('--license', required=True, help="the tree's LICENSE")
    ap.add_argument('--version', required=True)
    args = ap.parse_args()
    checks = Checks()
    with open(args.license, 'rb') as f:
        license_text = f.read()
    folder = f'Netlantern-{args.version}/'
    with zipfile.ZipFile(args.zip) as z:
        names = z.namelist()
        checks.expect_equal('entries', sorted(names), sorted(folder + n for n in NAMES))
        packed = {n: z.read(folder + n) for n in ('LICENSE.txt', 'README.txt') if folder + n in names}
    checks.expect_equal('LICENSE.txt is LICENSE with CRLF line ends', packed.get('LICENSE.txt'),
                        license_text.replace(b'\n', b'\r\n'))
    readme = packed.get('README.txt', b'')
    checks.expect('README.txt has CRLF line ends as well', readme and not re.search(rb'(?<!\r)\n', readme))
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
