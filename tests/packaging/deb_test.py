#!/usr/bin/python3
"""The .deb made by cpack from a build tree. --mode files: its file list, lintian without errors or
warnings, the copyright file's first stanza (machine-readable format) covering "Files: *" with the
tree's LICENSE as its text, byte for byte once unfolded, and an install and removal with
`dpkg --root` into a scratch folder. --mode system: a real install on this machine, both programs
run from /usr/bin with --help, then `apt-get remove` and `dpkg --purge`, after which none of its
files is left. Both need root; exit 77 without it, and --mode system also when a package named
netlantern is installed already (not ours to touch)."""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

from checks import SKIP, Checks  # noqa: E402

FILES = ['usr/bin/netlantern', 'usr/bin/lanprobe', 'usr/share/applications/netlantern.desktop',
         'usr/share/icons/hicolor/48x48/apps/netlantern.png', 'usr/share/doc/netlantern/copyright',
         'usr/share/doc/netlantern/changelog.gz', 'usr/share/man/man1/netlantern.1.gz',
         'usr/share/man/man1/lanprobe.1.gz']


def sh(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)


def build_deb(tree, out):
    done = sh('cpack', '-G', 'DEB', '-B', out, '--config', os.path.join(tree, 'CPackConfig.cmake'))
    debs = glob.glob(os.path.join(out, '*.deb'))
    if done.returncode != 0 or len(debs) != 1:
        sys.exit(f'cpack failed:\n{done.stdout}{done.stderr}')
    return debs[0]


def paragraphs(text):
    """The paragraphs of a deb822 text, each as {field: value}; a value's continuation lines keep
    their leading space."""
    found = []
    for block in re.split(r'\n[ \t]*\n', text.strip('\n')):
        fields, name = {}, None
        for line in block.split('\n'):
            if line.startswith((' ', '\t')) and name:
                fields[name] += '\n' + line
            else:
                name, _, value = line.partition(':')
                fields[name] = value.strip()
        found.append(fields)
    return found


def unfold(value):
    """A License field's text as the lines it stands for: one space of indent off, " ." empty."""
    lines = value.split('\n')[1:]
    return ''.join(('' if line == ' .' else line[1:]) + '\n' for line in lines)


def check_copyright(path, license_text, checks):
    with open(path, encoding='utf-8', newline='') as f:
        stanzas = paragraphs(f.read())
    files = [s for s in stanzas if 'Files' in s]
    checks.expect_equal('copyright: machine-readable format', stanzas[0].get('Format'),
                        'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/')
    ours = files[0] if files else {}
    checks.expect_equal('copyright: the first Files stanza', (ours.get('Files'), ours.get('Copyright')),
                        ('*', '2026 the Netlantern developers'))
    license_field = ours.get('License', '')
    checks.expect_equal('copyright: our licence is Expat', license_field.split('\n')[0], 'Expat')
    checks.expect_equal('copyright: its text is LICENSE', unfold(license_field), license_text)


def check_files(deb, version, license_text, scratch, checks):
    checks.expect('file name', os.path.basename(deb) == f'netlantern_{version}_amd64.deb', deb)
    fields = sh('dpkg-deb', '-f', deb).stdout
    checks.expect('Depends computed from the libraries', 'libc6' in fields and 'libglfw3' in fields, fields)
    lint = sh('lintian', '--no-tag-display-limit', deb)
    tags = [line for line in lint.stdout.splitlines() if line.startswith(('E:', 'W:'))]
    checks.expect('lintian: no errors or warnings', not tags, tags)

    root = os.path.join(scratch, 'root')
    for d in ('var/lib/dpkg/updates', 'var/lib/dpkg/info'):
        os.makedirs(os.path.join(root, d))
    open(os.path.join(root, 'var/lib/dpkg/status'), 'w').close()
    dpkg = ['dpkg', f'--root={root}', '--force-depends', '--force-script-chrootless']
    done = sh(*dpkg, '-i', deb)
    checks.expect('dpkg --root -i', done.returncode == 0, done.stderr)
    missing = [f for f in FILES if not os.path.isfile(os.path.join(root, f))]
    checks.expect('files in place', not missing, missing)
    if 'usr/share/doc/netlantern/copyright' not in missing:
        check_copyright(os.path.join(root, 'usr/share/doc/netlantern/copyright'), license_text, checks)
    checks.expect('programs executable', all(os.access(os.path.join(root, 'usr/bin', p), os.X_OK)
                                             for p in ('netlantern', 'lanprobe')))
    not_stripped = [p for p in ('netlantern', 'lanprobe')
                    if '.symtab' in sh('readelf', '-S', os.path.join(root, 'usr/bin', p)).stdout]
    checks.expect('programs stripped', not not_stripped, not_stripped)
    done = sh(*dpkg, '--purge', 'netlantern')
    left = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
            if not os.path.relpath(d, root).startswith('var/lib/dpkg')]
    checks.expect('dpkg --root --purge leaves nothing', done.returncode == 0 and not left, left or done.stderr)


def check_system(deb, checks):
    done = sh('apt-get', 'install', '-y', '-q', '--no-install-recommends', os.path.abspath(deb),
              env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'))
    checks.expect('apt-get install', done.returncode == 0, done.stderr[-2000:])
    try:
        listed = sh('dpkg', '-L', 'netlantern').stdout.splitlines()
        missing = [f for f in FILES if '/' + f not in listed or not os.path.isfile('/' + f)]
        checks.expect('files in place', not missing, missing)
        # --help starts no discovery: safe on this machine's own network. lanprobe has no --help and
        # answers an unknown option with its usage and status 2, which shows it loads and runs as well.
        for program, status in (('netlantern', 0), ('lanprobe', 2)):
            done = sh(f'/usr/bin/{program}', '--help')
            checks.expect(f'{program} --help runs', done.returncode == status
                          and f'Usage: {program}' in done.stdout + done.stderr,
                          (done.returncode, done.stdout, done.stderr))
    finally:
        removed = sh('apt-get', 'remove', '-y', '-q', 'netlantern',
                     env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'))
        purged = sh('dpkg', '--purge', 'netlantern')
    checks.expect('apt-get remove, dpkg --purge', removed.returncode == 0 and purged.returncode == 0,
                  removed.stderr + purged.stderr)
    left = [f for f in listed if os.path.isfile(f)]
    checks.expect('removal leaves none of its files', not left, left)
    status = sh('dpkg-query', '-W', '-f=${Status}', 'netlantern').stdout
    checks.expect('package gone from dpkg', 'installed' not in status.split(), status)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tree', required=True, help='a configured and built Linux build tree')
    ap.add_argument('--version', required=True)
    ap.add_argument('--license', required=True, help="the tree's LICENSE")
    ap.add_argument('--mode', choices=['files', 'system'], required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print('needs root: skipped')
        return SKIP
    if args.mode == 'system' and sh('dpkg-query', '-W', 'netlantern').returncode == 0:
        print('a netlantern package is installed already: skipped')
        return SKIP
    checks = Checks()
    with tempfile.TemporaryDirectory() as scratch:
        deb = build_deb(args.tree, scratch)
        if args.mode == 'files':
            with open(args.license, encoding='utf-8', newline='') as f:
                license_text = f.read()
            check_files(deb, args.version, license_text, scratch, checks)
        else:
            check_system(deb, checks)
    return checks.exit_status()


if __name__ == '__main__':
    sys.exit(main())
