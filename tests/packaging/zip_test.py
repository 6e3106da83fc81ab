#!/usr/bin/python3
"""make_zip.py: the same files give the same bytes whatever their times and the order they are
named in; entries come sorted with one fixed time; a malformed or repeated entry is refused."""

import os
import subprocess
import sys
import tempfile
import zipfile

from checks import Checks  # noqa: E402


def main():
    make_zip = sys.argv[1]
    checks = Checks()
    expect = checks.expect

    with tempfile.TemporaryDirectory() as d:
        files = {'b.exe': b'MZ' + bytes(range(256)) * 40, 'a/README.txt': b'read me\r\n', 'c.txt': b''}
        for name, data in files.items():
            path = os.path.join(d, 'in', name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)
        entries = [f'x/{n}={os.path.join(d, "in", n)}' for n in files]

        def run(out, args):
            return subprocess.run([sys.executable, make_zip, os.path.join(d, out), *args],
                                  capture_output=True).returncode

        run('one.zip', entries)
        for n in files:
            os.utime(os.path.join(d, 'in', n), (1_700_000_000, 1_700_000_000))
        run('two.zip', list(reversed(entries)))
        one, two = (open(os.path.join(d, z), 'rb').read() for z in ('one.zip', 'two.zip'))
        expect('same bytes from other file times and argument order', one == two)
        with zipfile.ZipFile(os.path.join(d, 'one.zip')) as z:
            infos = z.infolist()
            expect('entries sorted by name', [i.filename for i in infos] == sorted(f'x/{n}' for n in files))
            expect('one fixed time', {i.date_time for i in infos} == {(1980, 1, 1, 0, 0, 0)})
            expect('contents kept', all(z.read(f'x/{n}') == data for n, data in files.items()))
        for bad in (['no-equals-sign'], [entries[0], entries[0]], ['=path']):
            expect(f'refused: {bad[-1][:20]!r}', run('bad.zip', bad) == 2
                   and not os.path.exists(os.path.join(d, 'bad.zip')))
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
