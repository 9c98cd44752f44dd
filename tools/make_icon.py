#!/usr/bin/env python3
"""Writes data/vorlen.ico: the window icon, a 32 x 32 and a 16 x 16 image.

The picture is a small cross-section of a layer stack: a beige substrate, a blue
layer cut by a trench and a tapered resist block above it, on a transparent
ground. Both sizes are drawn from the same shapes in relative coordinates, so
the small one is not a blurred copy of the large one.

Usage: tools/make_icon.py [OUTPUT]   (default: data/vorlen.ico beside tools/)
       tools/make_icon.py --png FOLDER   (FOLDER/vorlen-N.png for the desktop icon theme)
Python 3 standard library only.
"""

import os
import struct
import sys
import zlib

SUBSTRATE = (0xDC, 0xC8, 0x96)  # beige, as the substrate is drawn
LAYER = (0x3C, 0x6E, 0xC8)      # a deposited film
RESIST = (0xC8, 0x3C, 0x46)     # photoresist
OUTLINE = (0x28, 0x28, 0x30)


def colour_at(u, v):
    """Colour (r, g, b) or None (transparent) at relative position u, v in 0..1,
    v measured from the top."""
    if u < 0.06 or u > 0.94 or v < 0.10 or v > 0.92:
        return None
    if v >= 0.66:
        return SUBSTRATE
    if v >= 0.46:
        # The film, with a trench in the middle that reaches the substrate.
        return None if 0.42 <= u <= 0.58 else LAYER
    # Tapered resist: wider at its foot (v = 0.46) than at its top (v = 0.18).
    if v >= 0.18:
        half = 0.07 + (v - 0.18) / (0.46 - 0.18) * 0.08
        if any(abs(u - centre) <= half for centre in (0.24, 0.76)):
            return RESIST
    return None


def render(size):
    """Rows top-down of (r, g, b, a) tuples, with a one-pixel dark outline
    around every coloured region so the shapes read on any background."""
    cells = [[colour_at((x + 0.5) / size, (y + 0.5) / size) for x in range(size)]
             for y in range(size)]
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            c = cells[y][x]
            if c is None:
                row.append((0, 0, 0, 0))
                continue
            edge = any(
                not (0 <= y + dy < size and 0 <= x + dx < size) or cells[y + dy][x + dx] is None
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            row.append(OUTLINE + (255,) if edge and size >= 32 else c + (255,))
        rows.append(row)
    return rows


def icon_image(size):
    """The image data of one icon entry: a BITMAPINFOHEADER of twice the height
    (colour plus mask), 32-bit BGRA rows bottom-up, then the 1-bit AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + mask


def make_icon(sizes=(32, 16)):
    images = [icon_image(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


PNG_SIZES = (16, 32, 48, 64, 128, 256)


def png_image(size):
    """A PNG file of the icon drawn at `size` pixels, 8-bit RGBA."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in render(size))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        for size in PNG_SIZES:
            target = os.path.join(sys.argv[2], f"vorlen-{size}.png")
            with open(target, "wb") as f:
                f.write(png_image(size))
            print(f"wrote {os.path.normpath(target)}", file=sys.stderr)
        return
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "vorlen.ico")
    with open(target, "wb") as f:
        f.write(make_icon())
    print(f"wrote {os.path.normpath(target)}", file=sys.stderr)


if __name__ == "__main__":
    main()
