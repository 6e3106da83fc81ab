#!/usr/bin/env python3
"""Checks the committed icon files: assets/netlantern.png and assets/netlantern.ico are well formed, agree
with each other, the installer's assets/installer-wizard.bmp has the size its page takes, and all are what
tools/icon/generate_icon.py writes today.

  /usr/bin/python3 tests/assets/check_icon.py <repo>

Exit status 0 when every check holds, 1 otherwise; each failed check is printed.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ICO_SIZES = [16, 24, 32, 48, 64, 128]
PROFILE_NAME = b"sRGB IEC61966-2.1"
PROFILE_TAGS = {b"desc", b"cprt", b"wtpt", b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC", b"bTRC"}

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


# --------------------------------------------------------------------------------------------------
# PNG

def png_chunks(data, check=expect):
    """(type, body) of every chunk, checking each one's length and CRC on the way."""
    chunks = []
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        if not check(pos + 12 <= len(data), "png: truncated chunk header at offset %d" % pos):
            break
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        end = pos + 8 + length
        if not check(end + 4 <= len(data), "png: chunk %r runs past the end of the file" % kind):
            break
        body = data[pos + 8:end]
        crc, = struct.unpack(">I", data[end:end + 4])
        check(crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "png: bad CRC on chunk %r" % kind)
        chunks.append((kind, body))
        pos = end + 4
    return chunks


def unfilter(raw, width, height, bpp):
    """Undoes the per-row PNG filters (none, sub, up, average, paeth)."""
    stride = width * bpp
    if not expect(len(raw) == height * (stride + 1), "png: image data is %d bytes, expected %d"
                  % (len(raw), height * (stride + 1))):
        return None
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if not expect(kind <= 4, "png: row %d has unknown filter type %d" % (y, kind)):
            return None
        for i in range(stride):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                row[i] = (row[i] + predictor) & 0xFF
        out += row
        previous = row
    return bytes(out)


def check_icc_profile(profile):
    expect(len(profile) >= 132 and struct.unpack(">I", profile[:4])[0] == len(profile),
           "icc: the size field does not equal the profile's length %d" % len(profile))
    expect(profile[36:40] == b"acsp", "icc: no 'acsp' signature at offset 36")
    expect(profile[8] == 2, "icc: major version is %d, expected 2" % profile[8])
    expect(profile[12:24] == b"mntrRGB XYZ ", "icc: not a display RGB profile with an XYZ connection space")
    if len(profile) < 132:
        return
    count, = struct.unpack(">I", profile[128:132])
    table_end = 132 + 12 * count
    if not expect(table_end <= len(profile), "icc: tag table runs past the end"):
        return
    found = set()
    for i in range(count):
        signature, offset, size = struct.unpack(">4sII", profile[132 + 12 * i:144 + 12 * i])
        found.add(signature)
        expect(offset % 4 == 0 and table_end <= offset and offset + size <= len(profile),
               "icc: tag %r is misaligned or out of bounds" % signature)
    expect(PROFILE_TAGS <= found, "icc: missing tags %s" % sorted(PROFILE_TAGS - found))


def check_png(data):
    """Returns the decoded RGBA pixels, or None."""
    if not expect(data[:8] == PNG_SIGNATURE, "png: bad signature"):
        return None
    chunks = png_chunks(data)
    kinds = [kind for kind, _ in chunks]
    if not expect(kinds == [b"IHDR", b"iCCP", b"pHYs", b"IDAT", b"IEND"],
                  "png: chunks are %s, expected IHDR iCCP pHYs IDAT IEND" % [k.decode("latin-1") for k in kinds]):
        return None
    body = dict(chunks)
    expect(len(body[b"IHDR"]) == 13 and struct.unpack(">IIBBBBB", body[b"IHDR"]) == (128, 128, 8, 6, 0, 0, 0),
           "png: IHDR is not 128x128, 8-bit RGBA, not interlaced")
    name, _, rest = body[b"iCCP"].partition(b"\0")
    expect(name == PROFILE_NAME, "png: iCCP profile name is %r" % name)
    if expect(rest[:1] == b"\0", "png: iCCP compression method is not 0"):
        try:
            check_icc_profile(zlib.decompress(rest[1:]))
        except zlib.error as e:
            expect(False, "png: iCCP profile does not decompress: %s" % e)
    expect(len(body[b"pHYs"]) == 9 and body[b"pHYs"][8] == 1, "png: pHYs is not in pixels per metre")
    expect(body[b"IEND"] == b"", "png: IEND is not empty")
    try:
        pixels = unfilter(zlib.decompress(body[b"IDAT"]), 128, 128, 4)
    except zlib.error as e:
        expect(False, "png: IDAT does not decompress: %s" % e)
        return None
    if pixels is not None:
        check_has_transparent_and_opaque(pixels, "png")
    return pixels


def check_has_transparent_and_opaque(rgba, what):
    alphas = rgba[3::4]
    expect(0 in alphas and 255 in alphas, "%s: expected both fully transparent and fully opaque pixels" % what)


# --------------------------------------------------------------------------------------------------
# ICO

def check_dib(size, dib, what):
    """Checks one 32-bit BMP entry; returns its pixels as top-down RGBA, or None."""
    mask_stride = (size + 31) // 32 * 4
    if not expect(len(dib) == 40 + size * size * 4 + mask_stride * size,
                  "%s: %d bytes, expected header, BGRA pixels and AND mask" % (what, len(dib))):
        return None
    header = struct.unpack("<IiiHHI", dib[:20])
    if not expect(header == (40, size, 2 * size, 1, 32, 0),
                  "%s: BITMAPINFOHEADER (size, width, height, planes, bpp, compression) is %s" % (what, header)):
        return None
    rgba = bytearray(size * size * 4)
    for row in range(size):
        y = size - 1 - row  # rows are stored bottom-up
        for x in range(size):
            b, g, r, a = dib[40 + (row * size + x) * 4:44 + (row * size + x) * 4]
            rgba[(y * size + x) * 4:(y * size + x) * 4 + 4] = bytes((r, g, b, a))
    # The AND mask, also bottom-up, marks the fully transparent pixels for readers that ignore alpha.
    masks = dib[40 + size * size * 4:]
    wrong = []
    for row in range(size):
        y = size - 1 - row
        for x in range(size):
            masked = bool(masks[row * mask_stride + x // 8] & (0x80 >> (x % 8)))
            if masked != (rgba[(y * size + x) * 4 + 3] == 0):
                wrong.append((x, y))
    expect(not wrong, "%s: AND mask disagrees with alpha at %d pixels, first %s" % (what, len(wrong), wrong[:1]))
    check_has_transparent_and_opaque(rgba, what)
    return bytes(rgba)


def check_ico(data):
    """Returns {size: RGBA pixels} of the entries that decoded."""
    if not expect(len(data) >= 6 and struct.unpack("<HHH", data[:6]) == (0, 1, 6),
                  "ico: header is not an icon directory of 6 images"):
        return {}
    if not expect(len(data) >= 6 + 16 * 6, "ico: truncated directory"):
        return {}
    images = {}
    extents = []
    for i in range(6):
        width, height, colours, reserved, planes, bpp, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        what = "ico entry %d (%dx%d)" % (i, width, height)
        expect(width == height and colours == 0 and reserved == 0 and planes == 1 and bpp == 32,
               "%s: expected a square 32-bit image with 1 plane and no palette" % what)
        if not expect(6 + 16 * 6 <= offset and offset + length <= len(data), "%s: data out of bounds" % what):
            continue
        extents.append((offset, offset + length))
        pixels = check_dib(width, data[offset:offset + length], what)
        if pixels is not None:
            images[width] = pixels
    extents.sort()
    expect(all(a[1] <= b[0] for a, b in zip(extents, extents[1:])), "ico: image data overlaps")
    sizes = sorted(struct.unpack("<B", data[6 + 16 * i:7 + 16 * i])[0] for i in range(6))
    expect(sizes == ICO_SIZES, "ico: sizes are %s, expected %s" % (sizes, ICO_SIZES))
    return images


# --------------------------------------------------------------------------------------------------

def inflated_png(data):
    """The PNG's chunks with compressed bodies inflated: equal for two files that differ only in compression."""
    view = []
    try:
        for kind, body in png_chunks(data, check=lambda condition, message: condition):
            if kind == b"IDAT":
                body = zlib.decompress(body)
            elif kind == b"iCCP":
                name, _, rest = body.partition(b"\0")
                body = name + zlib.decompress(rest[1:])
            view.append((kind, body))
    except zlib.error:
        return None
    return view


def check_wizard_bitmap(data):
    """An uncompressed 24-bit BMP of 164 x 314 px, the size of the installer's finish-page picture."""
    if not expect(len(data) >= 54 and data[:2] == b"BM", "installer-wizard.bmp: no BMP header"):
        return
    size, = struct.unpack_from("<I", data, 2)
    _, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    expect(size == len(data), "installer-wizard.bmp: the header's size %d is not the file's %d" % (size, len(data)))
    expect((width, height, bits, compression) == (164, 314, 24, 0),
           "installer-wizard.bmp: %d x %d, %d bits, compression %d" % (width, height, bits, compression))


def check_generator_reproduces(repo, committed):
    generator = os.path.join(repo, "tools", "icon", "generate_icon.py")
    with tempfile.TemporaryDirectory() as out_dir:
        run = subprocess.run([sys.executable, generator, "--out-dir", out_dir], capture_output=True, text=True)
        if not expect(run.returncode == 0, "generator failed: %s" % run.stderr.strip()):
            return
        for name, data in committed.items():
            with open(os.path.join(out_dir, name), "rb") as f:
                fresh = f.read()
            if fresh == data:
                continue
            hint = "the committed file is stale or damaged: run tools/icon/generate_icon.py"
            if name.endswith(".png") and inflated_png(fresh) == inflated_png(data):
                hint = "same image, other compressed bytes: is this zlib another version than the one that made it?"
            expect(False, "%s: the generator writes different bytes (%d, committed %d); %s"
                   % (name, len(fresh), len(data), hint))


def main():
    if len(sys.argv) != 2:
        print("usage: check_icon.py <repo>", file=sys.stderr)
        return 2
    repo = sys.argv[1]
    committed = {}
    for name in ("netlantern.png", "netlantern.ico", "installer-wizard.bmp"):
        path = os.path.join(repo, "assets", name)
        if expect(os.path.isfile(path), "%s is missing" % path):
            with open(path, "rb") as f:
                committed[name] = f.read()
    if len(committed) == 3:
        png_pixels = check_png(committed["netlantern.png"])
        ico_pixels = check_ico(committed["netlantern.ico"])
        if png_pixels is not None and 128 in ico_pixels:
            expect(png_pixels == ico_pixels[128], "the 128 px icon image differs from the PNG")
        check_wizard_bitmap(committed["installer-wizard.bmp"])
        check_generator_reproduces(repo, committed)
    for message in failures:
        print("FAIL: " + message)
    if not failures:
        print("icon files: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
