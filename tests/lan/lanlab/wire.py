"""DNS-SD names and TXT data as the lab writes and prints them.

Names inside the lab tools are in presentation form (RFC 6763 §4.3): a "." in a
label is written "\\.", a "\\" as "\\\\"; bytes that are not UTF-8 are kept as
surrogate escapes so that they survive a round trip through str.
"""

import ipaddress


def escape_label(label):
    return label.replace('\\', '\\\\').replace('.', '\\.')


def split_labels(name):
    """Presentation-form name -> raw labels (escapes removed)."""
    labels, cur, i = [], [], 0
    while i < len(name):
        c = name[i]
        if c == '\\' and i + 1 < len(name):
            cur.append(name[i + 1])
            i += 2
            continue
        if c == '.':
            labels.append(''.join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    if cur:
        labels.append(''.join(cur))
    return labels


def label_bytes(label):
    return label.encode('utf-8', 'surrogateescape')


def label_text(raw):
    return bytes(raw).decode('utf-8', 'surrogateescape')


def full_name(instance, type_):
    """Instance (raw) + type ('_http._tcp.local.') -> presentation form."""
    return escape_label(instance) + '.' + type_


def instance_of(fullname, type_):
    """Presentation-form full name -> raw instance label, or None."""
    if not fullname.lower().endswith('.' + type_.lower()):
        return None
    labels = split_labels(fullname[:-len(type_) - 1])
    return labels[0] if len(labels) == 1 else None


def show_instance(instance):
    """Escaped for one line: "\\." and "\\\\", control and non-UTF-8 bytes as \\DDD (RFC 1035 §5.1)."""
    out = []
    for ch in escape_label(instance):
        o = ord(ch)
        if o < 0x20 or o == 0x7F:
            out.append('\\%03d' % o)
        elif 0xDC80 <= o <= 0xDCFF:  # a byte that was not UTF-8
            out.append('\\%03d' % (o - 0xDC00))
        else:
            out.append(ch)
    return ''.join(out)


# ---------------------------------------------------------------- TXT

def parse_txt(rdata):
    out, i = [], 0
    while i < len(rdata):
        n = rdata[i]
        out.append(bytes(rdata[i + 1:i + 1 + n]))
        i += 1 + n
    return out


def build_txt(strings):
    return b''.join(bytes((len(s),)) + s for s in strings)


def same_txt(a, b):
    """TXT string lists equal, treating "no strings" and "one empty string" alike (RFC 6763 §6.1)."""
    def norm(x):
        x = [bytes(s) for s in x]
        return [] if x == [b''] else x
    return norm(a) == norm(b)


def quote_txt(s):
    """One TXT string as a double-quoted token: printable UTF-8 as is, else \\xHH."""
    text = s.decode('utf-8', 'surrogateescape')
    out = ['"']
    for ch in text:
        o = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 0xDC80 <= o <= 0xDCFF:
            out.append('\\x%02x' % (o - 0xDC00))
        elif o < 0x20 or 0x7F <= o < 0xA0:
            out.append('\\x%02x' % o)
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def txt_json(strings):
    res = []
    for s in strings:
        try:
            res.append(s.decode('utf-8'))
        except UnicodeDecodeError:
            res.append({'hex': s.hex()})
    return res


def sort_addresses(addrs):
    ips = {ipaddress.ip_address(a.split('%')[0]) for a in addrs}
    return [str(ip) for ip in sorted(ips, key=lambda ip: (ip.version, int(ip)))]
