"""A small builder of mDNS messages (RFC 1035 §4, RFC 6762), well formed or deliberately not.

Names are given as lists of labels (bytes or str, one label each, so a label may hold dots) or as
ready-made wire bytes. Nothing here compresses names unless asked: the hostile cases build their
pointers by hand.
"""

import ipaddress
import struct

T_A, T_PTR, T_TXT, T_AAAA, T_SRV = 1, 12, 16, 28, 33
C_IN, CACHE_FLUSH = 1, 0x8000
RESPONSE = 0x8400  # QR + AA: an mDNS response (RFC 6762 §18.2, §18.4)


def label(x):
    return x.encode() if isinstance(x, str) else bytes(x)


def name(labels):
    """Wire form of a name given as labels (bytes/str) or already as bytes."""
    if isinstance(labels, (bytes, bytearray)):
        return bytes(labels)
    out = b''
    for lab in labels:
        raw = label(lab)
        out += bytes([len(raw)]) + raw
    return out + b'\0'


def service_name(instance, type_):
    """Labels of `<instance>.<type>.local.` with TYPE such as '_http._tcp'."""
    return [instance] + type_.split('.') + ['local']


def rr(owner, rtype, rdata, ttl=120, flush=False):
    cls = C_IN | (CACHE_FLUSH if flush else 0)
    return name(owner) + struct.pack('!HHIH', rtype, cls, ttl, len(rdata)) + rdata


def ptr(type_, instance, ttl=4500):
    return rr(type_.split('.') + ['local'], T_PTR, name(service_name(instance, type_)), ttl)


def srv(instance, type_, host, port, ttl=120):
    return rr(service_name(instance, type_), T_SRV, struct.pack('!HHH', 0, 0, port) + name([host, 'local']),
              ttl, flush=True)


def txt(instance, type_, strings, ttl=4500):
    rdata = b''.join(bytes([len(label(s))]) + label(s) for s in strings)
    return rr(service_name(instance, type_), T_TXT, rdata, ttl, flush=True)


def address(host, ip, ttl=120):
    a = ipaddress.ip_address(ip)
    return rr([host, 'local'], T_A if a.version == 4 else T_AAAA, a.packed, ttl, flush=True)


def message(answers=(), additionals=(), flags=RESPONSE, ident=0, counts=None, questions=()):
    """A message; COUNTS (qd, an, ns, ar) overrides the true section counts."""
    qd, an, ar = list(questions), list(answers), list(additionals)
    header = struct.pack('!HHHHHH', ident, flags, *(counts or (len(qd), len(an), 0, len(ar))))
    return header + b''.join(qd) + b''.join(an) + b''.join(ar)


def service(instance, type_, host, port, ip, strings=('path=/',), ttl=120, other_ttl=4500):
    """Every record a responder would send for one instance: PTR, then SRV, TXT, address."""
    return [ptr(type_, instance, other_ttl), srv(instance, type_, host, port, ttl),
            txt(instance, type_, strings, other_ttl), address(host, ip, ttl)]


def goodbye(instance, type_):
    """The PTR goodbye (TTL 0) that withdraws an instance (RFC 6762 §10.1)."""
    return message([ptr(type_, instance, ttl=0)])
