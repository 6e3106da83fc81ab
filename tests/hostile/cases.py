"""The adversarial datagrams of the hostile-LAN tests, each a (name, bytes, extra) triple. EXTRA is
the set of instance names that may show up in lanprobe's list because of the datagram (a valid
message that a client may accept); anything else besides the real services is a fault.

Most malformed messages carry a complete, resolvable fake instance ahead of the fault, so a parser
that keeps what it read before losing the message's framing would list it: such input is dropped
whole (RFC 1035 §4, RFC 6762 §18, RFC 9267)."""

import struct

import dnspacket as d

HTTP = '_http._tcp'
T_NULL = 10


def fake(instance, host='fakehost', ip='198.18.0.99', strings=('path=/',)):
    return d.service(instance, HTTP, host, 80, ip, strings)


def header(an, ar=0, flags=d.RESPONSE):
    return struct.pack('!HHHHHH', 0, flags, 0, an, 0, ar)


def rr_raw(owner_wire, rtype, rdata, ttl=120, cls=1, rdlength=None):
    return owner_wire + struct.pack('!HHIH', rtype, cls, ttl, len(rdata) if rdlength is None else rdlength) + rdata


def pointer(offset):
    return bytes([0xC0 | offset >> 8, offset & 0xFF])


TYPE_NAME = d.name(['_http', '_tcp', 'local'])


def malformed():
    out = []
    # A name that points at itself, and two names that point at each other.
    ok = b''.join(fake('Fake Loop'))
    at = 12 + len(ok)
    out.append(('pointer to itself', header(5) + ok + rr_raw(pointer(at), d.T_PTR, pointer(at)), set()))
    ok = b''.join(fake('Fake PingPong'))
    at = 12 + len(ok)
    out.append(('pointers to each other', header(5) + ok + pointer(at + 2) + pointer(at) +
                struct.pack('!HHIH', d.T_A, 1, 120, 4) + b'\1\2\3\4', set()))
    # A PTR whose target is a forward pointer to a later name; that instance has no SRV anywhere,
    # so it cannot resolve whatever a parser makes of the pointer.
    target = 12 + len(TYPE_NAME) + 10 + 2
    msg = header(2) + rr_raw(TYPE_NAME, d.T_PTR, pointer(target)) + \
        rr_raw(d.name(d.service_name('Fake Forward', HTTP)), d.T_A, b'\1\2\3\4')
    out.append(('forward pointer', msg, set()))
    # Counts larger than the packet holds.
    out.append(('answer count 50, 4 records', header(50) + b''.join(fake('Fake Count')), set()))
    out.append(('additional count 65535', header(4, 65535) + b''.join(fake('Fake Count2')), set()))
    # rdlength past the end of the message.
    bad_srv = rr_raw(d.name(d.service_name('Fake Rdlen', HTTP)), d.T_SRV, struct.pack('!HHH', 0, 0, 80) + b'\0',
                     rdlength=400)
    out.append(('rdlength past the end', header(5) + b''.join(fake('Fake Rdlen2')) + bad_srv, set()))
    # Labels over 63 (length bytes 64 and 100 are the reserved label types 01 and 10) and a name
    # over 255 octets. In an owner name they leave the rest unreadable: the message goes. In the
    # rdata of a well-framed record only that record goes, so the fake next to it may stay.
    for n in (64, 100):
        bad = bytes([n]) + b'x' * n + TYPE_NAME
        out.append((f'label of {n} octets in an owner name', header(5) + b''.join(fake(f'Fake Label{n}')) +
                    rr_raw(bad, d.T_A, b'\1\2\3\4'), set()))
        out.append((f'label of {n} octets in a PTR target', header(5) + b''.join(fake(f'Fake PtrLabel{n}')) +
                    rr_raw(TYPE_NAME, d.T_PTR, bad), {f'Fake PtrLabel{n}'}))
    long_name = d.name(['a' * 63] * 4 + ['Fake Long', '_http', '_tcp', 'local'])
    out.append(('name over 255 octets in an owner name', header(5) + b''.join(fake('Fake Long')) +
                rr_raw(long_name, d.T_A, b'\1\2\3\4'), set()))
    out.append(('name over 255 octets in a PTR target', header(5) + b''.join(fake('Fake PtrLong')) +
                rr_raw(TYPE_NAME, d.T_PTR, long_name), {'Fake PtrLong'}))
    # The parts sit in a NULL record's rdata; a second record's owner points at the last one.
    parts, prev, rdata_at = b'', None, 12 + len(TYPE_NAME) + 10
    for i in range(6):
        here = rdata_at + len(parts)
        parts += bytes([50]) + bytes([0x61 + i]) * 50 + (pointer(prev) if prev is not None else TYPE_NAME)
        prev = here
    msg = header(2) + rr_raw(TYPE_NAME, T_NULL, parts) + rr_raw(pointer(prev), d.T_A, b'\1\2\3\4')
    out.append(('name over 255 octets by compression', msg, set()))
    # Records cut off in their fixed fields and in their rdata.
    whole = header(5) + b''.join(fake('Fake Cut'))
    extra = d.srv('Fake Cut2', HTTP, 'fakehost', 80)
    out.append(('record cut in its fixed fields', whole + extra[:-12], set()))
    out.append(('record cut in its rdata', whole + extra[:-3], set()))
    out.append(('header cut short', header(1)[:5], set()))
    # A 9,000-byte message (RFC 6762 §17 allows it): a client may keep it or drop it, not crash.
    base = len(d.message(fake('Fake Jumbo', strings=[])))
    strings = ['x' * 254] * ((9000 - base) // 255)
    rest = 9000 - base - 255 * len(strings)
    strings += ['y' * (rest - 1)] if rest else []
    jumbo = d.message(fake('Fake Jumbo', strings=strings))
    assert len(jumbo) == 9000, len(jumbo)
    out.append(('9,000-byte packet', jumbo, {'Fake Jumbo'}))
    # A TXT record of 1,000 empty strings: well formed; the instance may be listed.
    out.append(('TXT of 1,000 empty strings', d.message(fake('Fake EmptyTxt', strings=[''] * 1000)),
                {'Fake EmptyTxt'}))
    return out


def spoofs(real_http):
    """(name, bytes, send options, extra). REAL_HTTP: a real _http._tcp instance to spoof a goodbye for."""
    bye = d.goodbye(real_http, HTTP)
    lie = d.message(fake('Fake Spoof'))
    return [
        ('answer from source port 40000', lie, {'sport': 40000}, set()),
        ('goodbye from source port 40000', bye, {'sport': 40000}, set()),
        ('unicast answer from off-link 203.0.113.9', lie, {'to': '198.18.0.2', 'src': '203.0.113.9', 'ttl': 64},
         set()),
        ('unicast goodbye from off-link 203.0.113.9', bye, {'to': '198.18.0.2', 'src': '203.0.113.9', 'ttl': 64},
         set()),
        ('unicast goodbye from off-link 2001:db8::9', bye,
         {'to': 'fe80::2', 'src': '2001:db8::9', 'ttl': 64}, set()),
    ]
