#!/usr/bin/python3
"""The version records of the Windows files: netlantern.exe, lanprobe.exe and the installer each
carry the project version as FileVersion and ProductVersion, and the programs name themselves in
OriginalFilename. Usage: version_records_test.py VERSION FILE..."""

import os
import sys

from checks import Checks  # noqa: E402


def string_value(data, key):
    """The text after a StringFileInfo key: UTF-16LE, zero-padded to 32 bits, ended by a NUL."""
    needle = (key + '\0').encode('utf-16-le')
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    while data[at:at + 2] == b'\0\0':
        at += 2
    end = at
    while data[end:end + 2] != b'\0\0':
        end += 2
    return data[at:end].decode('utf-16-le')


def main():
    version, files = sys.argv[1], sys.argv[2:]
    checks = Checks()
    for path in files:
        with open(path, 'rb') as f:
            data = f.read()
        name = os.path.basename(path)
        expected = {'FileVersion': version, 'ProductVersion': version}
        if not name.endswith('setup.exe'):
            expected['OriginalFilename'] = name
        for key, want in expected.items():
            checks.expect_equal(f'{name} {key}', string_value(data, key), want)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
