#!/usr/bin/env python3
"""Draws the program's icon and writes every file made from it.

The icon is a light studio microphone on a stand, centred on a square with
rounded, transparent corners that is filled with a gradient from dark
purple to magenta. The drawing is described once, in unit coordinates, as
signed distance fields, so every size is rendered from the same shapes
rather than scaled from another bitmap.

Writes, relative to the manifest directory:
  data/window-icon-32.rgba        32x32 straight-alpha RGBA, the window icon
  desktop-icons/32x32.png
  desktop-icons/128x128.png
  desktop-icons/128x128@2x.png    (256 px)
  desktop-icons/icon.png          (512 px)
  desktop-icons/icon.ico          (16, 24, 32, 48, 64 and 256 px, PNG entries)

Only the standard library is used. Run it again after changing the drawing
and commit its output; the build embeds the files as they are. With
--check it writes nothing and fails when the committed window icon no
longer matches the drawing.
"""

import math
import os
import struct
import sys
import zlib

# --- colours (linear blending in sRGB space is good enough at these sizes)

PURPLE = (0x3A, 0x0B, 0x63)   # top-left corner of the square
MAGENTA = (0xD9, 0x1E, 0x9B)  # bottom-right corner
MIC = (0xF7, 0xF2, 0xFC)      # body, yoke and stand
GRILLE = (0xB9, 0xA4, 0xD6)   # slots in the capsule

# --- shapes, in unit coordinates: x to the right, y downwards, 0..1


def sd_round_box(px, py, cx, cy, hw, hh, r):
    """Signed distance to a box centred on (cx, cy), half sizes hw, hh,
    corner radius r."""
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    ox = max(qx, 0.0)
    oy = max(qy, 0.0)
    return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - r


def sd_arc_lower(px, py, cx, cy, radius, half_thickness):
    """Signed distance to the lower half of a ring (a U shape) with round
    ends at the two horizontal tips."""
    if py >= cy:
        return abs(math.hypot(px - cx, py - cy) - radius) - half_thickness
    # Above the centre line only the rounded tips remain.
    d_left = math.hypot(px - (cx - radius), py - cy)
    d_right = math.hypot(px - (cx + radius), py - cy)
    return min(d_left, d_right) - half_thickness


# The square: the whole canvas, with corners rounded off.
SQUARE_RADIUS = 0.20

# The capsule of the microphone: a tall stadium.
CAP_CX, CAP_CY, CAP_HW, CAP_HH = 0.5, 0.355, 0.125, 0.205
# Grille slots across the upper part of the capsule.
SLOT_YS = (0.245, 0.305, 0.365)
SLOT_HW, SLOT_HH = 0.072, 0.011
# The yoke holding the capsule, open at the top.
YOKE_CX, YOKE_CY, YOKE_R, YOKE_HT = 0.5, 0.45, 0.19, 0.026
# The stem down from the bottom of the yoke, and the foot it stands on.
STEM_CX, STEM_CY, STEM_HW, STEM_HH = 0.5, 0.715, 0.028, 0.08
FOOT_CX, FOOT_CY, FOOT_HW, FOOT_HH = 0.5, 0.8, 0.17, 0.03


def sd_square(x, y):
    return sd_round_box(x, y, 0.5, 0.5, 0.5, 0.5, SQUARE_RADIUS)


def sd_mic(x, y):
    capsule = sd_round_box(x, y, CAP_CX, CAP_CY, CAP_HW, CAP_HH, CAP_HW)
    yoke = sd_arc_lower(x, y, YOKE_CX, YOKE_CY, YOKE_R, YOKE_HT)
    stem = sd_round_box(x, y, STEM_CX, STEM_CY, STEM_HW, STEM_HH, 0.0)
    foot = sd_round_box(x, y, FOOT_CX, FOOT_CY, FOOT_HW, FOOT_HH, FOOT_HH)
    return min(capsule, yoke, stem, foot)


def sd_slots(x, y):
    return min(sd_round_box(x, y, CAP_CX, sy, SLOT_HW, SLOT_HH, SLOT_HH) for sy in SLOT_YS)


def coverage(distance, pixel):
    """Area of a pixel inside a shape, from the distance at its centre."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(x, y, pixel):
    """Premultiplied (r, g, b, a), each 0..1 scaled to 0..255 for colour."""
    a_square = coverage(sd_square(x, y), pixel)
    if a_square <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    t = min(max((x + y) / 2.0, 0.0), 1.0)
    colour = mix(PURPLE, MAGENTA, t)

    a_mic = coverage(sd_mic(x, y), pixel)
    if a_mic > 0.0:
        body = MIC
        a_slot = coverage(sd_slots(x, y), pixel)
        if a_slot > 0.0:
            body = mix(body, GRILLE, a_slot)
        colour = mix(colour, body, a_mic)
    return (colour[0] * a_square, colour[1] * a_square, colour[2] * a_square, a_square)


def render(size):
    """Straight-alpha RGBA bytes, rows top to bottom. Each pixel averages
    a 2x2 grid of samples on top of the distance-based edge coverage."""
    pixel = 1.0 / size
    offsets = (0.25, 0.75)
    out = bytearray(size * size * 4)
    for j in range(size):
        for i in range(size):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    sr, sg, sb, sa = shade((i + ox) * pixel, (j + oy) * pixel, pixel)
                    r += sr
                    g += sg
                    b += sb
                    a += sa
            r, g, b, a = r / 4, g / 4, b / 4, a / 4
            k = (j * size + i) * 4
            if a > 0.0:
                out[k] = round(min(r / a, 255.0))
                out[k + 1] = round(min(g / a, 255.0))
                out[k + 2] = round(min(b / a, 255.0))
                out[k + 3] = round(a * 255.0)
    return bytes(out)


def png(size, rgba):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG streams, smallest first."""
    count = len(images)
    head = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    entries = b""
    blobs = b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def png_pixels(data):
    """RGBA rows of a PNG this script wrote (8-bit RGBA, filter 0 rows)."""
    pos = 8
    size = None
    idat = b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = size
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    rows = [raw[y * stride:(y + 1) * stride] for y in range(height)]
    if any(row[0] != 0 for row in rows):
        raise ValueError("unexpected PNG filter")
    return width, height, b"".join(row[1:] for row in rows)


def check(here):
    """Whether the committed window icon and 32 px PNG are the drawing as it
    stands now. Colours may differ by one step where floating point rounds
    differently on another machine."""
    with open(os.path.join(here, "data/window-icon-32.rgba"), "rb") as f:
        committed = f.read()
    with open(os.path.join(here, "desktop-icons/32x32.png"), "rb") as f:
        width, height, from_png = png_pixels(f.read())
    fresh = render(32)
    problems = []
    if len(committed) != 32 * 32 * 4:
        problems.append(f"window icon is {len(committed)} bytes, not 4096")
    elif any(abs(a - b) > 1 for a, b in zip(committed, fresh)):
        problems.append("window icon differs from the drawing; run tools/draw_icon.py")
    if (width, height) != (32, 32) or from_png != committed:
        problems.append("desktop-icons/32x32.png differs from the window icon")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if sys.argv[1:] == ["--check"]:
        return check(here)
    rendered = {}

    def at(size):
        if size not in rendered:
            rendered[size] = render(size)
        return rendered[size]

    def write(rel, data):
        path = os.path.join(here, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{rel}: {len(data)} bytes")

    write("data/window-icon-32.rgba", at(32))
    write("desktop-icons/32x32.png", png(32, at(32)))
    write("desktop-icons/128x128.png", png(128, at(128)))
    write("desktop-icons/128x128@2x.png", png(256, at(256)))
    write("desktop-icons/icon.png", png(512, at(512)))
    write("desktop-icons/icon.ico",
          ico([(s, png(s, at(s))) for s in (16, 24, 32, 48, 64, 256)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
