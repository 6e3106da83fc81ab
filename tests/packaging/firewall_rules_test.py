#!/usr/bin/python3
"""The installer's netsh commands against the documented grammar of `netsh advfirewall firewall
add rule` / `delete rule`: known keys with allowed values, an inbound UDP 5353 allow rule for each
program on the private and domain profiles, and every rule added is deleted by the uninstaller.
Wine's netsh only logs its arguments, so this is where a wrong word would be caught."""

import re
import shlex
import sys

ALLOWED = {
    'name': None, 'program': None, 'description': None, 'localport': re.compile(r'^\d{1,5}$'),
    'dir': {'in', 'out'}, 'action': {'allow', 'block', 'bypass'}, 'enable': {'yes', 'no'},
    'protocol': {'tcp', 'udp', 'any', 'icmpv4', 'icmpv6'},
}
PROFILES = {'public', 'private', 'domain', 'any'}
REQUIRED = {'name': None, 'dir': 'in', 'action': 'allow', 'protocol': 'UDP', 'localport': '5353'}


def expand(script):
    """The script's lines with each !insertmacro replaced by the macro's body, arguments put in."""
    macros, lines, body = {}, [], None
    for line in script.splitlines():
        if line.startswith('!macro '):
            name, *params = line.split()[1:]
            body = macros[name] = (params, [])
        elif line.startswith('!macroend'):
            body = None
        elif body is not None:
            body[1].append(line)
        else:
            lines.append(line)
    out = []
    for line in lines:
        m = re.match(r'\s*!insertmacro (\w+) (.*)', line)
        if m and m.group(1) in macros:
            params, text = macros[m.group(1)]
            values = dict(zip(params, shlex.split(m.group(2))))
            out += [re.sub(r'\$\{(\w+)\}', lambda d: values.get(d.group(1), d.group(0)), t) for t in text]
        else:
            out.append(line)
    return out


def commands(script):
    """(section, verb, {key: value}) for each netsh line, with the script's defines put in."""
    defines = dict(re.findall(r'^!define (\w+) "([^"]*)"', script, re.M))
    section, found = 'install', []
    for line in expand(script):
        if line.startswith('Section "Uninstall"'):
            section = 'uninstall'
        m = re.search(r"nsExec::ExecToLog '(netsh [^']*)'", line)
        if not m:
            continue
        text = re.sub(r'\$\{(\w+)\}', lambda d: defines.get(d.group(1), d.group(0)), m.group(1))
        words = shlex.split(text.replace('\\', '/'))
        verb = ' '.join(words[1:5])
        found.append((section, verb, dict(w.split('=', 1) for w in words[5:])))
    return found


def main():
    script = open(sys.argv[1], encoding='utf-8').read()
    errors, added, deleted = [], [], []
    for section, verb, keys in commands(script):
        if verb == 'advfirewall firewall delete rule':
            if set(keys) != {'name'}:
                errors.append(f'delete rule takes only name=: {keys}')
            (deleted if section == 'uninstall' else []).append(keys.get('name'))
            continue
        if verb != 'advfirewall firewall add rule':
            errors.append(f'unknown netsh command: {verb}')
            continue
        for key, value in keys.items():
            allowed = ALLOWED.get(key) if key != 'profile' else None
            if key == 'profile':
                if not set(value.split(',')) <= PROFILES:
                    errors.append(f'profile={value}')
            elif key not in ALLOWED:
                errors.append(f'unknown key {key}=')
            elif isinstance(allowed, set) and value.lower() not in allowed:
                errors.append(f'{key}={value}')
            elif isinstance(allowed, re.Pattern) and not allowed.match(value):
                errors.append(f'{key}={value}')
        for key, want in REQUIRED.items():
            if key not in keys or (want and keys[key].lower() != want.lower()):
                errors.append(f'add rule {keys.get("name")}: {key}= should be {want}')
        if set(keys.get('profile', '').split(',')) != {'private', 'domain'}:
            errors.append(f'add rule {keys.get("name")}: profile should be private,domain')
        added.append((keys.get('name'), keys.get('program', '')))
    programs = sorted(p.rsplit('/', 1)[-1] for _, p in added)
    if programs != ['lanprobe.exe', 'netlantern.exe']:
        errors.append(f'rules for {programs}, want lanprobe.exe and netlantern.exe')
    if sorted(n for n, _ in added) != sorted(deleted):
        errors.append(f'added {[n for n, _ in added]} but the uninstaller deletes {deleted}')
    for error in errors:
        print('FAIL  ' + error)
    print(f'{len(added)} rules checked' if not errors else '')
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
