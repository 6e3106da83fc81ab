"""Reading the screenshot files back: PNG chunks and pixels (zlib and the five row filters), the BMP
header, and the text bands of the menu preview found from the pixels alone."""

import struct
import zlib

PANEL = (241, 241, 239)
PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'


def png_chunks(data):
    """[(type, payload)] of a PNG file; raises ValueError on a bad signature or CRC."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError('not a PNG file')
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        payload = data[at + 8:at + 8 + length]
        crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + payload) != crc:
            raise ValueError(f'bad CRC in {kind!r}')
        chunks.append((kind.decode('latin-1'), payload))
        at += 12 + length
    return chunks


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


class Picture:
    """An 8-bit RGBA picture: rows of (r, g, b, a) tuples, top to bottom."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @staticmethod
    def from_png(data):
        chunks = png_chunks(data)
        width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
        if (depth, colour, interlace) != (8, 6, 0):
            raise ValueError('not a plain 8-bit RGBA PNG')
        raw = zlib.decompress(b''.join(p for kind, p in chunks if kind == 'IDAT'))
        stride, rows, prior = width * 4, [], bytearray(width * 4)
        for y in range(height):
            line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
            kind, cur = line[0], bytearray(line[1:])
            for i in range(stride):
                a = cur[i - 4] if i >= 4 else 0
                b = prior[i]
                c = prior[i - 4] if i >= 4 else 0
                cur[i] = (cur[i] + (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]) & 0xFF
            rows.append([tuple(cur[x * 4:x * 4 + 4]) for x in range(width)])
            prior = cur
        return Picture(width, height, rows)

    def pixel(self, x, y):
        return self.rows[y][x]


def bmp_header(data):
    """The fields of a BMP file that the writer promises."""
    magic, size, _, offset, header = struct.unpack('<2sIIII', data[:18])
    width, height, planes, bits, compression = struct.unpack('<iiHHI', data[18:34])
    masks = struct.unpack('<4I', data[54:70]) if header >= 56 else None
    return dict(magic=magic, size=size, offset=offset, header=header, width=width,
                height=height, planes=planes, bits=bits, compression=compression, masks=masks)


def is_ink(p):
    return p[:3] != PANEL


class Band:
    """Rows [top, bottom) that hold anything but the panel colour, and their ink's columns."""

    def __init__(self, picture, top, bottom):
        self.top, self.bottom = top, bottom
        cols = [x for x in range(picture.width)
                if any(is_ink(picture.rows[y][x]) for y in range(top, bottom))]
        self.left, self.right = cols[0], cols[-1] + 1
        self.pixels = [picture.rows[y][x] for y in range(top, bottom) for x in range(self.left, self.right)]
        self.picture = picture

    @property
    def height(self):
        return self.bottom - self.top

    def ink_runs(self):
        """Column runs [(x0, x1)] of ink: glyphs, or groups of touching glyphs."""
        runs, start = [], None
        for x in range(self.left, self.right + 1):
            inked = x < self.right and any(is_ink(self.picture.rows[y][x]) for y in range(self.top, self.bottom))
            if inked and start is None:
                start = x
            elif not inked and start is not None:
                runs.append((start, x))
                start = None
        return runs

    def ink_top(self, x0, x1):
        """The first row with ink in columns [x0, x1)."""
        return next(y for y in range(self.top, self.bottom)
                    if any(is_ink(self.picture.rows[y][x]) for x in range(x0, x1)))

    def glyph(self, x0, x1):
        """The ink of columns [x0, x1) cut to its own rows, as a tuple of strings ('#' ink, '.' none)."""
        rows = [''.join('#' if is_ink(self.picture.rows[y][x]) else '.' for x in range(x0, x1))
                for y in range(self.top, self.bottom)]
        inked = [i for i, r in enumerate(rows) if '#' in r]
        return tuple(rows[inked[0]:inked[-1] + 1]) if inked else ()


def text_bands(picture, margin):
    """Bands of ink inside the panel's margin, top to bottom."""
    bands, top = [], None
    for y in range(picture.height + 1):
        inked = y < picture.height and any(is_ink(p) for p in picture.rows[y][margin:picture.width - margin])
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            bands.append(Band(picture, top, y))
            top = None
    return bands
