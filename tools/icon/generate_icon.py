#!/usr/bin/env python3
"""Draws the Netlantern icon (a lantern whose light is a small networked globe) and writes
assets/netlantern.png (128 px, with an sRGB ICC profile), assets/netlantern.ico (16 to 128 px) and the
Linux icon theme's sizes, assets/hicolor/<n>x<n>/apps/netlantern.png (16 to 128 px), and the picture on the
Windows installer's finish page, assets/installer-wizard.bmp (164 x 314 px, the lantern lit at night).

  /usr/bin/python3 tools/icon/generate_icon.py                      # rewrites assets/
  /usr/bin/python3 tools/icon/generate_icon.py --out-dir /tmp/icon  # writes the files elsewhere
  /usr/bin/python3 tools/icon/generate_icon.py --preview /tmp/icon-preview.png   # contact sheet only

Standard library only. The output is the same byte for byte on every run: no clock, no randomness, the
drawing uses only arithmetic and square roots (exact in IEEE doubles), and zlib at level 9 compresses
alike wherever it is the same zlib version.
"""

import argparse
import math
import os
import struct
import zlib
from dataclasses import dataclass

PNG_SIZE = 128
ICO_SIZES = (16, 24, 32, 48, 64, 128)
# The sizes of the icon theme's folders that desktops look in first (hicolor/<n>x<n>/apps).
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128)
# The tray at 125 % scaling shows 20 px; the icon file has no such image, so the preview draws one to judge
# the small-size artwork at that size too.
PREVIEW_EXTRA_SIZES = (20,)


# --------------------------------------------------------------------------------------------------
# Colours (sRGB, 0..1) and gradients.

def hex_colour(text, alpha=1.0):
    value = int(text.lstrip("#"), 16)
    return ((value >> 16) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0, alpha)


RIM = hex_colour("#15181e")
METAL = hex_colour("#4b566a")
METAL_LIGHT = hex_colour("#74819a")
METAL_SHADE = hex_colour("#323a48")
GLASS_STOPS = [(0.0, hex_colour("#fffbe0")), (0.30, hex_colour("#ffe27a")), (0.65, hex_colour("#ffbe2e")),
               (1.0, hex_colour("#f29100"))]
GLOBE_LINE = hex_colour("#9c4a00")
NODE_FILL = hex_colour("#fff8d8")
NODE_RING = hex_colour("#8a3d00")
GLINT_GLASS = hex_colour("#ffffff", 0.6)
GLINT_METAL = hex_colour("#ffffff", 0.35)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def gradient_at(stops, t):
    t = min(max(t, 0.0), 1.0)
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def radial_paint(cx, cy, radius, stops):
    """A paint that follows `stops` from (cx, cy) out to `radius`."""
    def paint(x, y):
        return gradient_at(stops, math.sqrt((x - cx) ** 2 + (y - cy) ** 2) / radius)
    return paint


def vertical_paint(y0, y1, top, bottom):
    def paint(x, y):
        return mix(top, bottom, min(max((y - y0) / (y1 - y0), 0.0), 1.0))
    return paint


# --------------------------------------------------------------------------------------------------
# Shapes as signed distance functions in pixel units (negative inside); a pixel's coverage is how far its
# centre is inside the edge, which gives anti-aliased edges, and exact ones where an edge lies on the grid.

class Shape:
    def __init__(self, dist, bounds):
        self.dist = dist
        self.bounds = bounds  # (x0, y0, x1, y1) that holds every point with dist < 0.5

    def __or__(self, other):
        a, b = self.dist, other.dist
        return Shape(lambda x, y: min(a(x, y), b(x, y)), union_bounds(self.bounds, other.bounds))

    def __and__(self, other):
        a, b = self.dist, other.dist
        return Shape(lambda x, y: max(a(x, y), b(x, y)), intersect_bounds(self.bounds, other.bounds))

    def grown(self, amount):
        a = self.dist
        x0, y0, x1, y1 = self.bounds
        return Shape(lambda x, y: a(x, y) - amount, (x0 - amount, y0 - amount, x1 + amount, y1 + amount))

    def outline(self, width):
        """The band of `width` centred on the edge."""
        a, half = self.dist, width / 2.0
        x0, y0, x1, y1 = self.bounds
        return Shape(lambda x, y: abs(a(x, y)) - half, (x0 - half, y0 - half, x1 + half, y1 + half))


def union_bounds(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def intersect_bounds(a, b):
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def circle(cx, cy, r):
    return Shape(lambda x, y: math.sqrt((x - cx) ** 2 + (y - cy) ** 2) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    # Distance estimate from the implicit function over its gradient: close enough for 1-pixel edges.
    def dist(x, y):
        px, py = (x - cx) / rx, (y - cy) / ry
        k0 = math.sqrt(px * px + py * py)
        k1 = math.sqrt((px / rx) ** 2 + (py / ry) ** 2)
        return -min(rx, ry) if k1 == 0.0 else k0 * (k0 - 1.0) / k1
    return Shape(dist, (cx - rx, cy - ry, cx + rx, cy + ry))


def rounded_rect(x0, y0, x1, y1, radius=0.0):
    cx, cy, hw, hh = (x0 + x1) / 2.0, (y0 + y1) / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0

    def dist(x, y):
        qx = abs(x - cx) - hw + radius
        qy = abs(y - cy) - hh + radius
        outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
        return outside + min(max(qx, qy), 0.0) - radius
    return Shape(dist, (x0, y0, x1, y1))


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round caps."""
    half = width / 2.0
    ex, ey = bx - ax, by - ay
    length_sq = ex * ex + ey * ey

    def dist(x, y):
        wx, wy = x - ax, y - ay
        t = 0.0 if length_sq == 0.0 else min(max((wx * ex + wy * ey) / length_sq, 0.0), 1.0)
        return math.sqrt((wx - ex * t) ** 2 + (wy - ey * t) ** 2) - half
    return Shape(dist, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half))


def polygon(points):
    """Any simple polygon: the distance to the nearest edge, negative when the crossing count is odd."""
    def dist(x, y):
        best = float("inf")
        inside = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = min(max((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0), 1.0)
            best = min(best, (wx - ex * t) ** 2 + (wy - ey * t) ** 2)
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -math.sqrt(best) if inside else math.sqrt(best)
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return Shape(dist, (min(xs), min(ys), max(xs), max(ys)))


# --------------------------------------------------------------------------------------------------
# A canvas of premultiplied RGBA floats; shapes are composited "over" it in sRGB.

class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [0.0] * (width * height * 4)

    def fill(self, shape, paint):
        """Paints `shape` with a colour or a function (x, y) -> colour, anti-aliased."""
        x0, y0, x1, y1 = shape.bounds
        cols = range(max(0, math.floor(x0 - 1)), min(self.width, math.ceil(x1 + 1)))
        rows = range(max(0, math.floor(y0 - 1)), min(self.height, math.ceil(y1 + 1)))
        px = self.pixels
        for j in rows:
            y = j + 0.5
            for i in cols:
                x = i + 0.5
                coverage = 0.5 - shape.dist(x, y)
                if coverage <= 0.0:
                    continue
                r, g, b, a = paint(x, y) if callable(paint) else paint
                a *= min(coverage, 1.0)
                k = (j * self.width + i) * 4
                keep = 1.0 - a
                px[k] = r * a + px[k] * keep
                px[k + 1] = g * a + px[k + 1] * keep
                px[k + 2] = b * a + px[k + 2] * keep
                px[k + 3] = a + px[k + 3] * keep

    def rgba_bytes(self):
        """Straight (not premultiplied) 8-bit RGBA, row by row; fully transparent pixels are all zero."""
        out = bytearray(self.width * self.height * 4)
        px = self.pixels
        for k in range(0, len(px), 4):
            alpha = to_byte(px[k + 3])
            if alpha == 0:
                continue
            a = px[k + 3]
            out[k] = to_byte(px[k] / a)
            out[k + 1] = to_byte(px[k + 1] / a)
            out[k + 2] = to_byte(px[k + 2] / a)
            out[k + 3] = alpha
        return bytes(out)


def to_byte(value):
    return min(max(int(value * 255.0 + 0.5), 0), 255)


# --------------------------------------------------------------------------------------------------
# The artwork. A Layout places the parts for one pixel size; the small sizes are laid out by hand so that
# edges sit on the pixel grid, the larger ones are the 128 px design scaled and snapped.

@dataclass(frozen=True)
class Layout:
    size: int
    rim: float           # dark outline around the silhouette, so it holds on light and dark taskbars
    handle_cy: float     # the handle is the upper half of a ring, with legs down into the hood
    handle_r: float      # radius to the middle of the stroke
    handle_w: float
    handle_corner: float  # below handle_r the ring is a rounded square, which keeps tiny handles crisp
    handle_rim: bool     # at the smallest sizes a rim would fill the hole of the ring
    chimney: tuple       # (height, half width) of the vent on top of the hood; (0, 0) for none
    hood_y: tuple        # (top, bottom)
    hood_half: tuple     # half widths at (top, bottom)
    glass_cy: float      # the glass is a round globe, its top and bottom hidden by the hood and the base
    glass_r: float
    base_y: tuple        # (top, bottom)
    base_half: tuple     # half widths at (top, bottom)
    line: float          # width of the globe's lines; 0 draws a plain glow
    fine: bool           # shaded metal, glints and a central meridian, for sizes with room for them
    nodes: bool          # network nodes where the globe's lines meet


def design_128():
    return Layout(size=128, rim=3.0, handle_cy=22.0, handle_r=15.0, handle_w=5.0, handle_corner=15.0,
                  handle_rim=True, chimney=(6.0, 7.0), hood_y=(29.0, 42.0), hood_half=(14.0, 30.0),
                  glass_cy=73.0, glass_r=36.0, base_y=(102.0, 122.0), base_half=(26.0, 33.0), line=2.5,
                  fine=True, nodes=True)


def scaled_layout(size):
    """The 128 px design at `size`: edges on whole pixels, strokes at least one pixel wide."""
    d, s = design_128(), size / 128.0

    def snap(v):
        return float(math.floor(v * s + 0.5))

    def width(v):
        return max(1.0, snap(v))

    def half(h):  # a half width whose edges land on whole pixels, the centre being size / 2
        return snap(64.0 + h) - size / 2.0

    handle_w = width(d.handle_w)
    # A ring of odd width needs its stroke centred on a pixel; the smaller radius keeps it inside the image.
    handle_r = snap(d.handle_r) - 0.5 * (handle_w % 2)
    return Layout(size=size, rim=width(d.rim), handle_cy=snap(d.handle_cy), handle_r=handle_r, handle_w=handle_w,
                  handle_corner=handle_r, handle_rim=True, chimney=(snap(d.chimney[0]), half(d.chimney[1])),
                  hood_y=(snap(d.hood_y[0]), snap(d.hood_y[1])), hood_half=tuple(half(h) for h in d.hood_half),
                  glass_cy=snap(d.glass_cy), glass_r=snap(d.glass_r),
                  base_y=(snap(d.base_y[0]), snap(d.base_y[1])), base_half=tuple(half(h) for h in d.base_half),
                  line=width(d.line), fine=True, nodes=size >= 64)


SMALL_LAYOUTS = {
    16: Layout(size=16, rim=1.0, handle_cy=3.0, handle_r=2.5, handle_w=1.0, handle_corner=1.0, handle_rim=False,
               chimney=(0.0, 0.0), hood_y=(3.0, 5.0), hood_half=(3.0, 4.0), glass_cy=9.0, glass_r=5.0,
               base_y=(13.0, 15.0), base_half=(4.0, 5.0), line=0.0, fine=False, nodes=False),
    20: Layout(size=20, rim=1.0, handle_cy=3.0, handle_r=2.5, handle_w=1.0, handle_corner=1.0, handle_rim=False,
               chimney=(0.0, 0.0), hood_y=(4.0, 6.0), hood_half=(3.0, 5.0), glass_cy=11.0, glass_r=6.0,
               base_y=(16.0, 19.0), base_half=(5.0, 6.0), line=0.0, fine=False, nodes=False),
    24: Layout(size=24, rim=1.0, handle_cy=4.0, handle_r=3.0, handle_w=2.0, handle_corner=2.0, handle_rim=False,
               chimney=(0.0, 0.0), hood_y=(5.0, 8.0), hood_half=(3.0, 6.0), glass_cy=13.0, glass_r=7.0,
               base_y=(19.0, 22.0), base_half=(6.0, 7.0), line=1.0, fine=False, nodes=False),
    32: Layout(size=32, rim=1.0, handle_cy=5.0, handle_r=4.0, handle_w=2.0, handle_corner=3.0, handle_rim=False,
               chimney=(0.0, 0.0), hood_y=(6.0, 10.0), hood_half=(4.0, 8.0), glass_cy=17.5, glass_r=9.5,
               base_y=(25.0, 30.0), base_half=(7.0, 9.0), line=1.0, fine=False, nodes=False),
}


def layout_for(size):
    return SMALL_LAYOUTS[size] if size in SMALL_LAYOUTS else scaled_layout(size)


def trapezoid(cx, y0, y1, half_top, half_bottom):
    return polygon([(cx - half_top, y0), (cx + half_top, y0), (cx + half_bottom, y1), (cx - half_bottom, y1)])


def draw_icon(size):
    lay = layout_for(size)
    cx = size / 2.0
    canvas = Canvas(size, size)

    handle_top = lay.handle_cy - lay.handle_r - lay.handle_w / 2.0
    ring_box = (cx - lay.handle_r, lay.handle_cy - lay.handle_r, cx + lay.handle_r, lay.handle_cy + lay.handle_r)
    handle = (rounded_rect(*ring_box, lay.handle_corner).outline(lay.handle_w)
              & rounded_rect(0, handle_top, size, lay.handle_cy))
    for side in (-1, 1):
        leg_x = cx + side * lay.handle_r
        handle = handle | rounded_rect(leg_x - lay.handle_w / 2.0, lay.handle_cy,
                                       leg_x + lay.handle_w / 2.0, lay.hood_y[0] + 1.0)
    hood = trapezoid(cx, *lay.hood_y, *lay.hood_half)
    if lay.chimney[0]:
        height, half = lay.chimney
        hood = hood | rounded_rect(cx - half, lay.hood_y[0] - height, cx + half, lay.hood_y[0] + 1.0, half * 0.3)
    base = trapezoid(cx, *lay.base_y, *lay.base_half)
    # Only the glass between hood and base, so that the rim does not trace the hidden part of the circle.
    glass = circle(cx, lay.glass_cy, lay.glass_r) & rounded_rect(0, lay.hood_y[1] - 1, size, lay.base_y[0] + 1)

    # Back to front: the dark rim, the lit glass with its lines, the metal.
    silhouette = hood | base | glass
    if lay.handle_rim:
        silhouette = silhouette | handle
    canvas.fill(silhouette.grown(lay.rim), RIM)
    # The light sits a little above the middle, where a wick's flame would be.
    canvas.fill(glass, radial_paint(cx, lay.glass_cy - lay.glass_r * 0.15, lay.glass_r * 1.1, GLASS_STOPS))
    if lay.line:
        draw_globe_lines(canvas, lay, cx)
    metal = vertical_paint(0, size, METAL_LIGHT, METAL_SHADE) if lay.fine else METAL
    for part in (handle, hood, base):
        canvas.fill(part, metal)
    if lay.fine:
        draw_glints(canvas, lay, cx)
    return canvas


def line_centre(position, width):
    """Moves a line's centre so that its edges fall on pixel edges: odd widths centre on a pixel."""
    if width % 2 == 1:
        return math.floor(position) + 0.5
    return float(math.floor(position + 0.5))


def draw_globe_lines(canvas, lay, cx):
    """The lantern's guard wires drawn as a globe's meridians and equator: the light is the web."""
    cy, r, w = lay.glass_cy, lay.glass_r, lay.line
    ball = circle(cx, cy, r)
    equator_y = line_centre(cy, w)
    meridian_half = cx - line_centre(cx - r * 0.5, w)
    lines = (rounded_rect(cx - r, equator_y - w / 2.0, cx + r, equator_y + w / 2.0)
             | ellipse(cx, cy, meridian_half, r).outline(w))
    centre_x = line_centre(cx, w)
    if lay.fine:
        lines = lines | rounded_rect(centre_x - w / 2.0, cy - r, centre_x + w / 2.0, cy + r)
    if lay.nodes:
        lines = lines | ellipse(cx, cy - r * 0.45, r * 0.9, r * 0.2).outline(w)
    canvas.fill(lines & ball, GLOBE_LINE)
    if lay.nodes:
        node_r = max(2.0, w * 1.1)
        for nx, ny in ((cx - meridian_half, equator_y), (cx + meridian_half, equator_y),
                       (centre_x, cy - r * 0.65)):
            canvas.fill(circle(nx, ny, node_r + max(1.0, w * 0.7)), NODE_RING)
            canvas.fill(circle(nx, ny, node_r), NODE_FILL)


def draw_glints(canvas, lay, cx):
    """Light catching the hood's top edge and the curve of the glass."""
    w = max(1.0, lay.size / 40.0)
    y = lay.hood_y[0] + w
    canvas.fill(segment(cx - lay.hood_half[0] + w, y, cx + lay.hood_half[0] - w, y, w * 0.8), GLINT_METAL)
    r = lay.glass_r * 0.72
    arc = (circle(cx, lay.glass_cy, r).outline(lay.glass_r * 0.12)
           & rounded_rect(0, 0, cx - r * 0.5, lay.glass_cy - r * 0.45))
    canvas.fill(arc, GLINT_GLASS)


# --------------------------------------------------------------------------------------------------
# The sRGB ICC profile (version 2.1, display class), built field by field.

D50 = (0.9642, 1.0, 0.8249)
SRGB_PRIMARIES = ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06))
D65_XY = (0.3127, 0.3290)
BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))


def mat_mul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def mat_vec(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def mat_inverse(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return ((( e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det),
            ((f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det),
            ((d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det))


def xy_to_xyz(x, y):
    return (x / y, 1.0, (1.0 - x - y) / y)


def srgb_colorants_d50():
    """The sRGB primaries as XYZ columns, adapted from D65 to D50 with the Bradford transform."""
    columns = [xy_to_xyz(*p) for p in SRGB_PRIMARIES]
    raw = tuple(tuple(columns[j][i] for j in range(3)) for i in range(3))
    scale = mat_vec(mat_inverse(raw), xy_to_xyz(*D65_XY))
    rgb_to_xyz = tuple(tuple(raw[i][j] * scale[j] for j in range(3)) for i in range(3))
    cone_d65, cone_d50 = mat_vec(BRADFORD, xy_to_xyz(*D65_XY)), mat_vec(BRADFORD, D50)
    gain = tuple(tuple(cone_d50[i] / cone_d65[i] if i == j else 0.0 for j in range(3)) for i in range(3))
    adapt = mat_mul(mat_inverse(BRADFORD), mat_mul(gain, BRADFORD))
    return mat_mul(adapt, rgb_to_xyz)


def s15fixed16(value):
    return int(math.floor(value * 65536.0 + 0.5))


def xyz_tag(xyz):
    return b"XYZ " + bytes(4) + b"".join(struct.pack(">i", v) for v in xyz)


def srgb_curve_tag(entries=1024):
    def decode(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    values = [min(int(decode(i / (entries - 1)) * 65535.0 + 0.5), 65535) for i in range(entries)]
    return b"curv" + bytes(4) + struct.pack(">I", entries) + struct.pack(">%dH" % entries, *values)


def text_description_tag(text):
    ascii_text = text.encode("ascii") + b"\0"
    # ASCII part, then empty Unicode and ScriptCode parts (the latter a fixed 67-byte field).
    return (b"desc" + bytes(4) + struct.pack(">I", len(ascii_text)) + ascii_text
            + struct.pack(">II", 0, 0) + struct.pack(">HB", 0, 0) + bytes(67))


def text_tag(text):
    return b"text" + bytes(4) + text.encode("ascii") + b"\0"


def srgb_icc_profile():
    matrix = srgb_colorants_d50()
    white = [s15fixed16(v) for v in D50]
    columns = [[s15fixed16(matrix[i][j]) for i in range(3)] for j in range(3)]
    # Make the quantised columns add up to the white point, so RGB white maps to the PCS white exactly.
    for i in range(3):
        columns[1][i] = white[i] - columns[0][i] - columns[2][i]
    curve = srgb_curve_tag()
    tags = [(b"desc", text_description_tag("sRGB IEC61966-2.1")),
            (b"cprt", text_tag("No copyright, use freely")),
            (b"wtpt", xyz_tag(white)),
            (b"rXYZ", xyz_tag(columns[0])), (b"gXYZ", xyz_tag(columns[1])), (b"bXYZ", xyz_tag(columns[2])),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]

    def align(n):
        return (n + 3) & ~3

    table = struct.pack(">I", len(tags))
    data = b""
    placed = {}  # the three TRC tags share one copy of the curve
    offset = 128 + 4 + 12 * len(tags)
    for signature, body in tags:
        if body not in placed:
            placed[body] = offset + len(data)
            data += body + bytes(align(len(body)) - len(body))
        table += signature + struct.pack(">II", placed[body], len(body))
    size = 128 + len(table) + len(data)
    header = (struct.pack(">I", size)
              + bytes(4)                                    # preferred CMM: none
              + struct.pack(">I", 0x02100000)               # version 2.1.0
              + b"mntr" + b"RGB " + b"XYZ "                 # display class, RGB data, XYZ connection space
              + struct.pack(">6H", 2025, 1, 1, 0, 0, 0)     # a fixed creation date keeps the output stable
              + b"acsp"
              + bytes(4 + 4 + 4 + 4 + 8)                    # platform, flags, manufacturer, model, attributes
              + struct.pack(">I", 0)                        # rendering intent: perceptual
              + b"".join(struct.pack(">i", v) for v in white)  # the connection space illuminant, D50
              + bytes(4 + 16 + 28))                         # creator, profile ID (v4 only), reserved
    assert len(header) == 128
    return header + table + data


# --------------------------------------------------------------------------------------------------
# PNG and ICO writers.

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, previous, bpp):
    """PNG filter `kind` (0 none, 1 sub, 2 up, 3 average, 4 paeth) applied to one row."""
    out = bytearray(len(row))
    for i, value in enumerate(row):
        left = row[i - bpp] if i >= bpp else 0
        up = previous[i]
        upper_left = previous[i - bpp] if i >= bpp else 0
        predictor = (0, left, up, (left + up) // 2, paeth(left, up, upper_left))[kind]
        out[i] = (value - predictor) & 0xFF
    return bytes(out)


def filtered_image(width, height, pixels, bpp):
    """Each row with the filter whose output has the smallest sum of magnitudes, the usual choice."""
    stride = width * bpp
    previous = bytes(stride)
    out = bytearray()
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        candidates = [filter_row(kind, row, previous, bpp) for kind in range(5)]
        costs = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        kind = costs.index(min(costs))
        out.append(kind)
        out += candidates[kind]
        previous = row
    return bytes(out)


def png_file(width, height, rgba, with_profile):
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    chunks = [png_chunk(b"IHDR", header)]
    if with_profile:
        profile = zlib.compress(srgb_icc_profile(), 9)
        chunks.append(png_chunk(b"iCCP", b"sRGB IEC61966-2.1\0\0" + profile))
        chunks.append(png_chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)))  # 96 dpi
    chunks.append(png_chunk(b"IDAT", zlib.compress(filtered_image(width, height, rgba, 4), 9)))
    chunks.append(png_chunk(b"IEND", b""))
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)


def ico_dib(size, rgba):
    """A 32-bit BMP without file header: BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        mask_row = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:  # the mask marks transparent pixels for readers that ignore alpha
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask += mask_row
    return header + bytes(colour) + bytes(mask)


def ico_file(images):
    """`images` is a list of (size, rgba); every entry is a DIB, as all sizes are below 256."""
    dibs = [ico_dib(size, rgba) for size, rgba in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), dib in zip(images, dibs):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(dib), offset)
        offset += len(dib)
    return out + b"".join(dibs)


# --------------------------------------------------------------------------------------------------
# The installer's finish-page picture: the size the installer's page reserves, a 24-bit BMP.

WIZARD_SIZE = (164, 314)
NIGHT_TOP = hex_colour("#1c2b4a")
NIGHT_BOTTOM = hex_colour("#0a1020")
GLOW = hex_colour("#ffc857")


def wizard_bitmap(lantern):
    """The 128 px lantern on a night-blue gradient, in a warm glow around its glass."""
    width, height = WIZARD_SIZE
    left, top = (width - PNG_SIZE) // 2, 70
    glow_x, glow_y, glow_r = width / 2.0, top + design_128().glass_cy, 90.0
    rows = []
    for y in range(height):
        row = bytearray()
        sky = mix(NIGHT_TOP, NIGHT_BOTTOM, y / (height - 1))
        for x in range(width):
            distance = math.sqrt((x + 0.5 - glow_x) ** 2 + (y + 0.5 - glow_y) ** 2) / glow_r
            glow = 0.45 * max(0.0, 1.0 - distance) ** 2
            colour = [sky[c] * (1.0 - glow) + GLOW[c] * glow for c in range(3)]
            lx, ly = x - left, y - top
            if 0 <= lx < PNG_SIZE and 0 <= ly < PNG_SIZE:
                k = (ly * PNG_SIZE + lx) * 4
                a = lantern[k + 3] / 255.0
                colour = [lantern[k + c] / 255.0 * a + colour[c] * (1.0 - a) for c in range(3)]
            row += bytes((to_byte(colour[2]), to_byte(colour[1]), to_byte(colour[0])))
        row += bytes(-len(row) % 4)
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


# --------------------------------------------------------------------------------------------------
# The preview sheet: every size at 1:1 and the tray sizes magnified, on a light and on a dark row.

def preview_sheet(rendered):
    magnified = (16, 20, 24)
    zoom, gap = 4, 16
    one_to_one = [PNG_SIZE] + sorted(set(ICO_SIZES) | set(PREVIEW_EXTRA_SIZES))
    tiles = [(s, 1) for s in one_to_one] + [(s, zoom) for s in magnified]
    row_height = PNG_SIZE + 2 * gap
    width = gap + sum(s * z + gap for s, z in tiles)
    height = 2 * row_height
    sheet = bytearray(width * height * 3)
    for row, background in enumerate(((0xF3, 0xF3, 0xF3), (0x20, 0x20, 0x20))):
        for y in range(row * row_height, (row + 1) * row_height):
            sheet[y * width * 3:(y + 1) * width * 3] = bytes(background) * width
        x = gap
        for size, z in tiles:
            top = row * row_height + (row_height - size * z) // 2
            pixels = rendered[size]
            for sy in range(size * z):
                for sx in range(size * z):
                    k = ((sy // z) * size + sx // z) * 4
                    a = pixels[k + 3] / 255.0
                    d = ((top + sy) * width + x + sx) * 3
                    for c in range(3):
                        sheet[d + c] = to_byte((pixels[k + c] * a + background[c] * (1.0 - a)) / 255.0)
            x += size * z + gap
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(filtered_image(width, height, bytes(sheet), 3), 9))
            + png_chunk(b"IEND", b""))


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", default=os.path.join(repo, "assets"),
                        help="where netlantern.png and netlantern.ico go (default: the repo's assets/)")
    parser.add_argument("--preview", metavar="OUT_PNG",
                        help="write only a preview sheet of every size on light and dark backgrounds")
    args = parser.parse_args()

    sizes = sorted(set(ICO_SIZES) | set(HICOLOR_SIZES) | {PNG_SIZE}
                   | (set(PREVIEW_EXTRA_SIZES) if args.preview else set()))
    rendered = {size: draw_icon(size).rgba_bytes() for size in sizes}
    if args.preview:
        write_file(args.preview, preview_sheet(rendered))
        return
    os.makedirs(args.out_dir, exist_ok=True)
    write_file(os.path.join(args.out_dir, "netlantern.png"),
               png_file(PNG_SIZE, PNG_SIZE, rendered[PNG_SIZE], with_profile=True))
    write_file(os.path.join(args.out_dir, "netlantern.ico"),
               ico_file([(size, rendered[size]) for size in ICO_SIZES]))
    for size in HICOLOR_SIZES:
        folder = os.path.join(args.out_dir, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write_file(os.path.join(folder, "netlantern.png"), png_file(size, size, rendered[size], with_profile=False))
    write_file(os.path.join(args.out_dir, "installer-wizard.bmp"), wizard_bitmap(rendered[PNG_SIZE]))


if __name__ == "__main__":
    main()
