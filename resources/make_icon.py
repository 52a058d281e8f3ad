#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as tovras.ico beside this script.

The design: a blue rounded square holding an open amber box with a white
arrow rising out of it (the application leaving its one-file package).
Every size is drawn from the same shapes in unit coordinates and smoothed
by supersampling, so the small sizes stay sharp without hand-made pixels.

The .ico holds 32-bit BGRA images with an AND mask at 16, 32 and 48 pixels
and a PNG at 256 pixels. The output depends only on this script: no time
stamps, no randomness, fixed zlib settings.

Usage: make_icon.py [OUTPUT]   (default: tovras.ico next to this script)
"""

import os
import struct
import sys
import zlib

BLUE_TOP = (0x2a, 0x6c, 0xc4)
BLUE_BOTTOM = (0x17, 0x45, 0x8f)
AMBER = (0xf5, 0xa6, 0x23)
AMBER_DARK = (0xc9, 0x7c, 0x0c)
WHITE = (0xff, 0xff, 0xff)

# Samples per pixel edge: small images need more to keep edges smooth.
SUPERSAMPLING = {16: 16, 32: 12, 48: 8, 256: 4}
DIB_SIZES = (16, 32, 48)
PNG_SIZE = 256


def in_rounded_square(x, y, lo, hi, radius):
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_polygon(x, y, points):
    """Even-odd rule; points in order, y downwards."""
    inside = False
    count = len(points)
    for i in range(count):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % count]
        if (y0 > y) != (y1 > y):
            cross_x = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
            if x < cross_x:
                inside = not inside
    return inside


def in_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


# Shapes from front to back: the first that holds a point gives its colour.
BOX_FLAP_LEFT = ((0.20, 0.52), (0.50, 0.52), (0.38, 0.40), (0.10, 0.40))
BOX_FLAP_RIGHT = ((0.50, 0.52), (0.80, 0.52), (0.90, 0.40), (0.62, 0.40))
ARROW_HEAD = ((0.50, 0.12), (0.72, 0.36), (0.28, 0.36))


def colour_at(x, y):
    """The straight (not premultiplied) RGBA of the design at (x, y)."""
    if in_rect(x, y, 0.20, 0.52, 0.80, 0.84):
        return AMBER + (255,)
    if in_polygon(x, y, ARROW_HEAD) or in_rect(x, y, 0.42, 0.35, 0.58, 0.60):
        return WHITE + (255,)
    if in_polygon(x, y, BOX_FLAP_LEFT) or in_polygon(x, y, BOX_FLAP_RIGHT):
        return AMBER_DARK + (255,)
    if in_rounded_square(x, y, 0.04, 0.96, 0.20):
        t = (y - 0.04) / 0.92
        return tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM)) + (255,)
    return (0, 0, 0, 0)


def render(size):
    """Rows top to bottom of straight-alpha RGBA tuples."""
    n = SUPERSAMPLING[size]
    step = 1.0 / (size * n)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                y = (py * n + sy + 0.5) * step
                for sx in range(n):
                    x = (px * n + sx + 0.5) * step
                    cr, cg, cb, ca = colour_at(x, y)
                    # Averaged premultiplied, so transparent samples add no colour.
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a / (n * n))))
        rows.append(row)
    return rows


def dib_image(size, rows):
    """BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    xor_bytes = bytearray()
    and_bytes = bytearray()
    for row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for px, (r, g, b, a) in enumerate(row):
            xor_bytes += bytes((b, g, r, a))
            # Drawers that ignore alpha use the mask: set means see-through.
            if a < 128:
                mask_row[px // 8] |= 0x80 >> (px % 8)
        and_bytes += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor_bytes) + len(and_bytes), 0, 0, 0, 0)
    return header + bytes(xor_bytes) + bytes(and_bytes)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def png_image(size, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def ico_file(images):
    """images: (size, bytes) in directory order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        edge = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "tovras.ico")
    images = [(size, dib_image(size, render(size))) for size in DIB_SIZES]
    images.append((PNG_SIZE, png_image(PNG_SIZE, render(PNG_SIZE))))
    with open(output, "wb") as f:
        f.write(ico_file(images))


if __name__ == "__main__":
    main()
