"""Device description files (JSON) -> normalised services, and Avahi's static files.

A file describes one device, or several under "devices":

  {"responder": "zeroconf",          # or "avahi"; default zeroconf
   "node": "nas",                    # optional node name (default r1, r2, ...)
   "hostname": "kitchen-nas",        # the device's own host label; default the node name
   "services": [
     {"name": "Kitchen.NAS",         # raw instance name (any Unicode), or "name_hex"
      "type": "_http._tcp",          # ".local." is implied
      "port": 8080,
      "txt": ["path=/admin", "flag", {"key": "k", "value_hex": "ff"}, {"hex": "00ff"}],
      "host": "other.local",         # SRV target; default <hostname>.local
      "addresses": ["198.18.0.200", "fe80::c8"],   # required for another host; default own
      "host_ttl": 120, "other_ttl": 4500}]}         # zeroconf only: SRV/A/AAAA and PTR/TXT TTLs

A normalised service is a plain dict: name (str, non-UTF-8 bytes as surrogate escapes),
type ("_http._tcp.local."), port, host ("x.local."), addresses, txt (list of hex strings),
optional host_ttl / other_ttl, own (host is the device's own).
"""

import ipaddress
import json
import re
from xml.sax.saxutils import escape

from . import wire

KINDS = ('zeroconf', 'avahi')
HOST_LABEL = re.compile(r'[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?')
SERVICE_TYPE = re.compile(r'_[A-Za-z0-9-]{1,15}\._(tcp|udp)')
SERVICE_KEYS = {'name', 'name_hex', 'type', 'port', 'txt', 'host', 'addresses', 'host_ttl', 'other_ttl'}


class SpecError(ValueError):
    pass


def load(path):
    """The devices of one file, each {'responder', 'node', 'hostname', 'services'} (services raw)."""
    try:
        with open(path, encoding='utf-8') as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        raise SpecError(f"{path}: {e}")
    devices = doc['devices'] if isinstance(doc, dict) and 'devices' in doc else [doc]
    out = []
    for d in devices:
        if not isinstance(d, dict) or not isinstance(d.get('services'), list):
            raise SpecError(f"{path}: a device is an object with a 'services' list")
        extra = set(d) - {'responder', 'node', 'hostname', 'services'}
        if extra:
            raise SpecError(f"{path}: unknown device field(s) {sorted(extra)}")
        kind = d.get('responder', 'zeroconf')
        if kind not in KINDS:
            raise SpecError(f"{path}: responder must be one of {KINDS}")
        out.append({'responder': kind, 'node': d.get('node'), 'hostname': d.get('hostname'),
                    'services': d['services']})
    return out


def txt_bytes(item, where):
    if isinstance(item, str):
        b = item.encode('utf-8')
    elif isinstance(item, dict) and 'hex' in item:
        b = bytes.fromhex(item['hex'])
    elif isinstance(item, dict) and 'key' in item:
        b = item['key'].encode('utf-8')
        if 'value' in item:
            b += b'=' + item['value'].encode('utf-8')
        elif 'value_hex' in item:
            b += b'=' + bytes.fromhex(item['value_hex'])
    else:
        raise SpecError(f"{where}: a TXT item is a string, {{'hex'}} or {{'key', 'value'|'value_hex'}}")
    if len(b) > 255:
        raise SpecError(f"{where}: TXT string longer than 255 bytes")
    return b


def normalize(raw_services, kind, hostname, own_addresses):
    """Validate RAW_SERVICES for one device and return the normalised list."""
    own_host = hostname.lower() + '.local.'
    out, seen = [], set()
    for i, s in enumerate(raw_services):
        where = f"services[{i}]"
        if not isinstance(s, dict) or set(s) - SERVICE_KEYS:
            raise SpecError(f"{where}: an object with fields {sorted(SERVICE_KEYS)}")
        if 'name_hex' in s:
            name = wire.label_text(bytes.fromhex(s['name_hex']))
        elif isinstance(s.get('name'), str):
            name = s['name']
        else:
            raise SpecError(f"{where}: 'name' (string) or 'name_hex' is required")
        if not 0 < len(wire.label_bytes(name)) <= 63:
            raise SpecError(f"{where}: instance name must be 1..63 bytes")
        where = f"service {name!r}"
        t = str(s.get('type', '')).rstrip('.')
        t = t[:-len('.local')] if t.endswith('.local') else t
        if not SERVICE_TYPE.fullmatch(t):
            raise SpecError(f"{where}: bad type {s.get('type')!r} (like _http._tcp)")
        port = s.get('port')
        if not isinstance(port, int) or isinstance(port, bool) or not 0 <= port <= 65535:
            raise SpecError(f"{where}: 'port' must be 0..65535")
        host = s.get('host', hostname + '.local').rstrip('.') + '.'
        own = host.lower() == own_host
        if 'addresses' in s:
            try:
                addrs = [str(ipaddress.ip_address(a)) for a in s['addresses']]
            except (TypeError, ValueError):
                raise SpecError(f"{where}: bad 'addresses'")
        elif own:
            addrs = list(own_addresses)
        else:
            raise SpecError(f"{where}: host {host} is not the device's own; give its 'addresses'")
        svc = {'name': name, 'type': t + '.local.', 'port': port, 'host': host, 'addresses': addrs,
               'txt': [txt_bytes(x, where).hex() for x in s.get('txt', [])], 'own': own}
        for k in ('host_ttl', 'other_ttl'):
            if k in s:
                if not isinstance(s[k], int) or not 0 < s[k] < 2**31:
                    raise SpecError(f"{where}: '{k}' must be a positive integer")
                svc[k] = s[k]
        key = (svc['type'].lower(), name.lower())
        if key in seen:
            raise SpecError(f"{where}: listed twice")
        seen.add(key)
        if kind == 'avahi':
            check_avahi(svc, where, own_addresses)
        out.append(svc)
    return out


# ---------------------------------------------------------------- Avahi

def xml_text_ok(text):
    return all(ch >= ' ' and ch != '\x7f' and not 0xD800 <= ord(ch) <= 0xDFFF for ch in text)


def check_avahi(svc, where, own_addresses):
    def refuse(why):
        raise SpecError(f"{where}: {why}; Avahi's static files cannot express it (use responder zeroconf)")
    if not xml_text_ok(svc['name']):
        refuse('control characters or non-UTF-8 bytes in the instance name')
    if 'host_ttl' in svc or 'other_ttl' in svc:
        refuse('TTLs are fixed')
    labels = svc['host'].rstrip('.').split('.')
    if len(labels) != 2 or labels[1].lower() != 'local' or not HOST_LABEL.fullmatch(labels[0]):
        refuse(f"host {svc['host']} is not a plain name.local")
    if svc['own'] and sorted(svc['addresses']) != sorted(own_addresses):
        refuse("the device's own host has its lab addresses")
    if not svc['own'] and set(svc['addresses']) & set(own_addresses):
        refuse("another host may not use the device's own addresses")
    strings = [bytes.fromhex(h) for h in svc['txt']]
    if b'' in strings and len(strings) > 1:
        refuse('an empty TXT string next to others')
    for b in strings:
        key, eq, _ = b.partition(b'=')
        try:
            ok_text = xml_text_ok(b.decode('utf-8'))
        except UnicodeDecodeError:
            ok_text = False
        if not ok_text and not (eq and key and xml_text_ok(key.decode('utf-8', 'surrogateescape'))):
            refuse(f"TXT string {b!r}: only a value after '=' may hold binary bytes")


def avahi_service_file(svc):
    lines = ['<?xml version="1.0" standalone="no"?>',
             '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">',
             '<service-group>',
             f'  <name replace-wildcards="no">{escape(svc["name"])}</name>',
             '  <service protocol="any">',
             f'    <type>{escape(svc["type"][:-len(".local.")])}</type>',
             f'    <port>{svc["port"]}</port>']
    if not svc['own']:
        lines.append(f'    <host-name>{escape(svc["host"].rstrip("."))}</host-name>')
    for h in svc['txt']:
        b = bytes.fromhex(h)
        if not b:
            continue
        try:
            text = b.decode('utf-8')
            if xml_text_ok(text):
                lines.append(f'    <txt-record>{escape(text)}</txt-record>')
                continue
        except UnicodeDecodeError:
            pass
        key, _, value = b.partition(b'=')
        lines.append(f'    <txt-record value-format="binary-hex">{escape(key.decode())}={value.hex()}</txt-record>')
    return '\n'.join(lines + ['  </service>', '</service-group>', ''])


def avahi_hosts_file(services):
    owner, lines = {}, []
    for svc in services:
        if svc['own']:
            continue
        for a in svc['addresses']:
            host = svc['host'].rstrip('.')
            if owner.setdefault(a, host.lower()) != host.lower():
                raise SpecError(f"address {a} is given to two hosts; Avahi publishes one reverse name per address")
            line = f"{a} {host}"
            if line not in lines:
                lines.append(line)
    return ''.join(x + '\n' for x in lines)


def avahi_config(hostname, interfaces):
    return f"""[server]
host-name={hostname}
domain-name=local
browse-domains=
use-ipv4=yes
use-ipv6=yes
allow-interfaces={','.join(interfaces)}
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=yes
publish-a-on-ipv6=no

[reflector]
enable-reflector=no
"""
