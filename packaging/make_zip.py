#!/usr/bin/python3
"""Writes a zip whose bytes depend only on the files' names and contents: entries sorted by name,
one fixed timestamp, fixed permissions, no extra fields."""
import argparse
import os
import sys
import zipfile

# The earliest time a zip's DOS date can hold; the archive's own time says nothing useful.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('output')
    ap.add_argument('entries', nargs='+', metavar='NAME=PATH', help='name in the archive = file to store')
    args = ap.parse_args()
    entries = {}
    for entry in args.entries:
        name, sep, path = entry.partition('=')
        if not sep or not name or not path:
            print(f'make_zip.py: expected NAME=PATH, got {entry!r}', file=sys.stderr)
            return 2
        if name in entries:
            print(f'make_zip.py: {name!r} given twice', file=sys.stderr)
            return 2
        entries[name] = path
    # Written beside the target and renamed, so a failed run leaves no half archive behind.
    partial = args.output + '.partial'
    with zipfile.ZipFile(partial, 'w') as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so external_attr below means rw-r--r--.
            info.external_attr = 0o100644 << 16
            with open(entries[name], 'rb') as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(partial, args.output)
    return 0


if __name__ == '__main__':
    sys.exit(main())
