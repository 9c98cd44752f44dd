#!/usr/bin/env python3
"""Renders the pictures of docs/process-language.md from docs/process-language/tour.txt.

Runs `vorlen run` and `vorlen section` on the cantilever layout, keeps the steps the
reference shows, and halves the 3-D pictures (2 x 2 pixel average) so the files stay
small. Usage: tools/make_doc_pictures.py [VORLEN]  (default build/app/vorlen)
Python 3 standard library only.
"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "docs", "process-language")
LAYOUT = os.path.join(ROOT, "examples", "mems_cantilever", "layout.gds")
PROCESS = os.path.join(OUT, "tour.txt")
CUT = "0,5.75,40,5.75"  # through the anchor and the lower beam
# Step number -> file stem in docs/process-language/.
STEPS = {2: "deposition", 3: "photo", 4: "etch", 5: "strip",
         10: "release", 11: "coating"}


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, (path, header)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def write_png(path, width, height, channels, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    colour = 2 if channels == 3 else 6
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def halve(source, target):
    width, height, channels, rows = read_png(source)
    w, h = width // 2, height // 2
    out = []
    for y in range(h):
        a, b = rows[2 * y], rows[2 * y + 1]
        line = bytearray(w * channels)
        for x in range(w):
            for c in range(channels):
                i = 2 * x * channels + c
                line[x * channels + c] = (a[i] + a[i + channels] + b[i] + b[i + channels] + 2) // 4
        out.append(line)
    write_png(target, w, h, channels, out)


def main():
    vorlen = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(ROOT, "build", "app", "vorlen"))
    with tempfile.TemporaryDirectory() as work:
        # The dump step writes VertexData.txt into the working folder: keep it out of docs/.
        subprocess.run([vorlen, "run", LAYOUT, PROCESS, "--format", "png", "--out", "pictures"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        steps = ",".join(str(k) for k in STEPS)
        subprocess.run([vorlen, "section", LAYOUT, PROCESS, "--line", CUT, "--steps", steps,
                        "--format", "png", "--out", "sections"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        for number, stem in STEPS.items():
            picture = glob.glob(os.path.join(work, "pictures", "%03d *.png" % number))
            section = glob.glob(os.path.join(work, "sections", "%03d *.png" % number))
            assert len(picture) == 1 and len(section) == 1, (number, picture, section)
            halve(picture[0], os.path.join(OUT, stem + ".png"))
            shutil.copyfile(section[0], os.path.join(OUT, stem + "_section.png"))


if __name__ == "__main__":
    main()
