#!/usr/bin/env python3
"""Writes the example layouts and process files under examples/.

Each example is a folder with layout.gds (a small GDSII stream written here) and
process.txt (the process that is run on it):

  mems_cantilever   two polysilicon cantilevers on an anchor, freed by a release
                    etch of the sacrificial oxide beneath them
  cmos_stack        a CMOS-like front end: isolation trenches filled and levelled,
                    a polysilicon gate, a planarised dielectric with contact holes
                    opened through a tapered resist, tungsten plugs and metal lines
  low_coverage      three masks and three depositions of low step coverage over
                    lines with gaps of growing width: narrow gaps close over, wide
                    ones keep a thin wall coat

The layout and the process of an example are kept together in this file so that
the mask layer numbers of the two always agree. The output does not depend on the
date or the machine: running the script again gives the same bytes.

Usage: tools/make_examples.py [--check] [EXAMPLES_DIR]   (default: examples/ beside tools/)
  --check   write nothing; exit 1 when a file in EXAMPLES_DIR differs from what this
            script would write (so an example edited by hand is noticed)
Python 3 standard library only.
"""

import math
import os
import struct
import sys

# --------------------------------------------------------------------------------------
# GDSII stream writing

DB_UNIT_UM = 0.001  # one database unit is 1 nm
FIXED_DATE = (2026, 1, 1, 0, 0, 0)  # written as the creation and change time

# (record type, data type) of the records used here
HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB = 0x0002, 0x0102, 0x0206, 0x0305, 0x0400
BGNSTR, STRNAME, ENDSTR = 0x0502, 0x0606, 0x0700
BOUNDARY, PATH, SREF, AREF = 0x0800, 0x0900, 0x0A00, 0x0B00
LAYER, DATATYPE, WIDTH, XY, ENDEL = 0x0D02, 0x0E02, 0x0F03, 0x1003, 0x1100
SNAME, COLROW, PATHTYPE = 0x1206, 0x1302, 0x2102


def real8(value):
    """GDSII 8-byte real: sign bit, 7-bit excess-64 exponent of 16, 56-bit fraction."""
    if value == 0:
        return bytes(8)
    sign = 0x80 if value < 0 else 0
    value = abs(value)
    exponent = 64
    while value >= 1:
        value /= 16
        exponent += 1
    while value < 1 / 16:
        value *= 16
        exponent -= 1
    fraction = int(round(value * (1 << 56)))
    if fraction >= 1 << 56:  # rounding carried into a new digit
        fraction >>= 4
        exponent += 1
    return bytes([sign | exponent]) + fraction.to_bytes(7, "big")


def record(kind, payload=b""):
    if len(payload) % 2:
        payload += b"\0"  # names of odd length are padded
    return struct.pack(">HH", len(payload) + 4, kind) + payload


def int16s(*values):
    return struct.pack(">%dh" % len(values), *values)


def int32s(*values):
    return struct.pack(">%di" % len(values), *values)


def dbu(um):
    """Micrometres to database units, rounded to the nearest unit."""
    return int(round(um / DB_UNIT_UM))


class Cell:
    def __init__(self, name):
        self.name = name
        self.elements = []

    def polygon(self, layer, points_um):
        pts = [(dbu(x), dbu(y)) for x, y in points_um]
        if pts[0] != pts[-1]:
            pts.append(pts[0])
        body = record(BOUNDARY) + record(LAYER, int16s(layer)) + record(DATATYPE, int16s(0))
        body += record(XY, int32s(*[c for p in pts for c in p])) + record(ENDEL)
        self.elements.append(body)

    def rect(self, layer, x0, y0, x1, y1):
        self.polygon(layer, [(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    def path(self, layer, width_um, points_um, pathtype=0):
        pts = [(dbu(x), dbu(y)) for x, y in points_um]
        body = record(PATH) + record(LAYER, int16s(layer)) + record(DATATYPE, int16s(0))
        body += record(PATHTYPE, int16s(pathtype)) + record(WIDTH, int32s(dbu(width_um)))
        body += record(XY, int32s(*[c for p in pts for c in p])) + record(ENDEL)
        self.elements.append(body)

    def sref(self, cell, x, y):
        body = record(SREF) + record(SNAME, cell.name.encode())
        body += record(XY, int32s(dbu(x), dbu(y))) + record(ENDEL)
        self.elements.append(body)

    def aref(self, cell, columns, rows, x, y, pitch_x, pitch_y):
        """columns x rows instances from (x, y) with the given pitches."""
        corner_col = (dbu(x + columns * pitch_x), dbu(y))
        corner_row = (dbu(x), dbu(y + rows * pitch_y))
        body = record(AREF) + record(SNAME, cell.name.encode())
        body += record(COLROW, int16s(columns, rows))
        body += record(XY, int32s(dbu(x), dbu(y), *corner_col, *corner_row)) + record(ENDEL)
        self.elements.append(body)

    def stream(self):
        out = record(BGNSTR, int16s(*FIXED_DATE, *FIXED_DATE))
        out += record(STRNAME, self.name.encode())
        out += b"".join(self.elements) + record(ENDSTR)
        return out


def library(name, cells):
    """A whole stream: cells listed before the cells that place them is not required,
    but reads naturally."""
    out = record(HEADER, int16s(600)) + record(BGNLIB, int16s(*FIXED_DATE, *FIXED_DATE))
    out += record(LIBNAME, name.encode())
    out += record(UNITS, real8(DB_UNIT_UM) + real8(DB_UNIT_UM * 1e-6))
    out += b"".join(c.stream() for c in cells) + record(ENDLIB)
    return out


# --------------------------------------------------------------------------------------
# The examples. Coordinates in micrometres; each process file's location window lies
# inside its layout and the simulated grid reaches 10 % beyond the window on every side.


def mems_cantilever():
    # Layers: 1 anchor opening (clear mask: resist everywhere else), 2 polysilicon.
    top = Cell("CANTILEVER")
    top.rect(1, 3, 3, 9, 17)  # the anchor, where the beams rest on the substrate
    top.rect(2, 2, 2, 10, 18)  # poly over the anchor, wider than its opening
    top.rect(2, 10, 4, 36, 7.5)  # long, narrow beam
    top.rect(2, 10, 11, 30, 16)  # shorter, wider beam
    process = """\
# Two polysilicon cantilevers on an oxide sacrificial layer. The anchor opening lets
# the polysilicon reach the substrate; the release etch removes the oxide everywhere
# else, so the beams stand free 2 um above the substrate.
settings -version 4 -N 400 -angle 20 -heights -legend
location -x 0 -y 0 -dx 40 -dy 20
gds -cell CANTILEVER
deposition -name sac_oxide -type oxide -thickness 2000 -sc 0.8 -color 205 92 92 100 -alpha 0.7
photo -name anchor -mask_id 1 -type 0 -res 0.5 -taper 80 -thickness 3000
etch -name anchor_open -targets oxide -depth 2300 -iso 0
strip -name anchor_strip
deposition -name polysilicon -type poly -thickness 1500 -sc 0.7 -color 110 120 140 100
photo -name beams -mask_id 2 -type 1 -res 0.5 -taper 80 -thickness 2500
etch -name beam_etch -targets poly -depth 1700 -iso 0
strip -name beam_strip
release -name hf_release -targets oxide
"""
    return [top], process


def cmos_stack():
    # Layers: 1 active area (dark: resist keeps it), 2 gate, 3 contacts (clear: holes),
    # 4 metal 1.
    contact = Cell("CONTACT")
    contact.rect(3, 0, 0, 0.6, 0.6)
    top = Cell("INVERTER")
    top.rect(1, 1.5, 1.5, 8.5, 8.5)  # two active areas with an isolation trench between
    top.rect(1, 11.5, 1.5, 18.5, 8.5)
    top.path(2, 0.8, [(4.6, 0.5), (4.6, 9.5)])  # gates as paths across the active areas
    top.path(2, 0.8, [(14.6, 0.5), (14.6, 9.5)])
    # Source and drain contacts beside each gate: two columns of three per device.
    for x in (2.6, 6.0, 12.6, 16.0):
        top.aref(contact, 1, 3, x, 2.5, 1.0, 2.0)
    top.path(4, 1.6, [(2.9, 0.8), (2.9, 9.2)])
    top.path(4, 1.6, [(6.3, 0.8), (6.3, 9.2)])
    top.path(4, 1.6, [(12.9, 0.8), (12.9, 9.2)])
    top.path(4, 1.6, [(16.3, 0.8), (16.3, 9.2)])
    process = """\
# A CMOS-like front end on a 20 um wide window. The substrate is never etched, so the
# devices sit in an epitaxial silicon layer of their own. Trench isolation: pad oxide
# and nitride, trenches etched through them into the silicon, an oxide fill levelled
# by a planarising coating and an etch back that stops on the nitride. Then a gate,
# a levelled dielectric, contact holes through a tapered resist, tungsten plugs and
# metal lines.
settings -version 4 -N 500 -angle 35 -legend
location -x 0 -y 0 -dx 20 -dy 10
gds -cell INVERTER
deposition -name epi_silicon -type silicon -thickness 1500 -sc 1.0 -color 188 170 120 100
deposition -name pad_oxide -type pad -thickness 100 -sc 1.0 -color 230 230 250 100
deposition -name nitride -type nitride -thickness 200 -sc 1.0 -color 90 160 90 100
photo -name active -mask_id 1 -type 1 -res 0.3 -taper 85 -thickness 1600
etch -name trench_etch -targets nitride pad silicon -depth 1100 -iso 0.05
strip -name active_strip
deposition -name trench_fill -type fill -thickness 2000 -sc 0.8 -color 135 206 235 100 -alpha 0.6
coating -name fill_level -type fill -thickness 2000 -dop 1.0 -color 135 206 235 100 -alpha 0.6
etch -name fill_etch_back -targets fill -depth 4000 -iso 0
etch -name nitride_removal -targets nitride -depth 300 -iso 0
deposition -name poly_gate -type gate -thickness 300 -sc 0.9 -color 200 60 60 100
photo -name gate -mask_id 2 -type 1 -res 0.2 -taper 85 -thickness 1200
etch -name gate_etch -targets gate -depth 600 -iso 0
strip -name gate_strip
coating -name dielectric -type ild -thickness 1200 -dop 0.8 -color 250 235 160 100 -alpha 0.5
photo -name contact -mask_id 3 -type 0 -res 0.2 -taper 75 -thickness 1800
etch -name contact_etch -targets ild pad -depth 1500 -iso 0.1
strip -name contact_strip
deposition -name tungsten -type plug -thickness 400 -sc 0.9 -color 120 120 130 100
photo -name metal1 -mask_id 4 -type 1 -res 0.2 -taper 85 -thickness 1200
etch -name metal_etch -targets plug -depth 700 -iso 0
strip -name metal_strip
"""
    return [contact, top], process


def low_coverage():
    # Layers: 1 lines (dark), 2 cross bars (dark), 3 vias (clear: holes).
    top = Cell("GAPS")
    # Five lines 1.5 um wide with gaps of 0.3, 0.6, 1.2 and 2.4 um between them, then
    # open field, where every layer lies flat at its full thickness.
    x = 1.0
    for gap in (0.3, 0.6, 1.2, 2.4, None):
        top.rect(1, x, 0.5, x + 1.5, 7.5)
        if gap is not None:
            x += 1.5 + gap
    # Two bars across the lines, left for the second mask.
    top.rect(2, 0.5, 1.5, 15.5, 2.5)
    top.rect(2, 0.5, 5.0, 15.5, 6.0)
    # Vias through the nitride onto the bars over three lines, each a small square
    # turned by 45 degrees.
    for cx, cy in ((1.75, 2.0), (8.35, 2.0), (12.25, 5.5)):
        r = 0.45
        top.polygon(3, [(cx + r * math.cos(a), cy + r * math.sin(a))
                        for a in (math.pi / 4 + k * math.pi / 2 for k in range(4))])
    process = """\
# Depositions of low step coverage over steep steps. An oxide is cut into lines with
# gaps of 0.3 to 2.4 um; a thin metal coats their tops but hardly their walls; the
# nitride over it closes the narrow gaps (the walls grow towards each other by step
# coverage times thickness and meet) and leaves a thin-walled trench in the wide one.
# Vias are opened through the nitride and a last metal of low coverage fills them.
settings -version 4 -N 480 -angle 30 -heights -legend
location -x 0 -y 0 -dx 16 -dy 8
gds -cell GAPS
deposition -name line_oxide -type oxide -thickness 1000 -sc 1.0 -color 230 230 250 100
photo -name lines -mask_id 1 -type 1 -res 0.1 -taper 88 -thickness 1800
etch -name line_etch -targets oxide -depth 1100 -iso 0
strip -name line_strip
deposition -name metal_a -type metal -thickness 300 -sc 0.15 -color 218 165 32 100
photo -name bars -mask_id 2 -type 1 -res 0.1 -taper 88 -thickness 2500
etch -name bar_etch -targets metal -depth 1500 -iso 0
strip -name bar_strip
deposition -name nitride -type nitride -thickness 700 -sc 0.3 -color 60 140 110 100 -alpha 0.55
photo -name vias -mask_id 3 -type 0 -res 0.1 -taper 75 -thickness 1800
etch -name via_etch -targets nitride -depth 1000 -iso 0
strip -name via_strip
deposition -name metal_b -type metal2 -thickness 500 -sc 0.2 -color 184 115 51 100
"""
    return [top], process


EXAMPLES = {
    "mems_cantilever": mems_cantilever,
    "cmos_stack": cmos_stack,
    "low_coverage": low_coverage,
}


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    root = args[0] if args else os.path.join(here, "..", "examples")
    stale = []
    for name, make in EXAMPLES.items():
        cells, process = make()
        folder = os.path.join(root, name)
        files = {"layout.gds": library(name.upper(), cells), "process.txt": process.encode()}
        if not check:
            os.makedirs(folder, exist_ok=True)
        for file_name, content in files.items():
            path = os.path.join(folder, file_name)
            if check:
                try:
                    with open(path, "rb") as f:
                        same = f.read() == content
                except OSError:
                    same = False
                if not same:
                    stale.append(os.path.join(name, file_name))
            else:
                with open(path, "wb") as f:
                    f.write(content)
    if stale:
        print("examples differ from tools/make_examples.py: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
