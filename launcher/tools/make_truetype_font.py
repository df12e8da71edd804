#!/usr/bin/python3
"""Writes a TrueType (glyf) copy of an OpenType font with CFF outlines.

The launcher's interface library reads TrueType outlines only, while Debian ships Inter as CFF.
The cubic outlines are approximated by quadratic ones with fontTools' cu2qu (within 1 font
unit), the outline direction is reversed to TrueType's, and the tables that describe the
outline format are rewritten. The result is checked before it replaces the output file.

    make_truetype_font.py SOURCE.otf OUTPUT.ttf
"""
import os
import sys


def fail(message):
    sys.stderr.write("make_truetype_font: " + message + "\n")
    sys.exit(1)


# Characters the launcher draws that the result must hold.
REQUIRED = [ord(c) for c in "Aa0?"] + [0x2026, 0x2019, 0x2013, 0x00B7, 0x00D7, 0x25CB]


def convert(source, output):
    try:
        from fontTools.pens.cu2quPen import Cu2QuPen
        from fontTools.pens.ttGlyphPen import TTGlyphPen
        from fontTools.ttLib import TTFont, newTable
    except ImportError as error:
        fail("fontTools is missing (Debian package python3-fonttools): %s" % error)

    font = TTFont(source, recalcTimestamp=False)  # the same bytes on every build
    if "CFF " not in font:
        fail("%s has no CFF outlines to convert" % source)
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(None)
        glyphs[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()

    del font["CFF "]
    for table in ("VORG", "CFF2"):
        if table in font:
            del font[table]
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    font["head"].glyphDataFormat = 0
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field, value in (("maxZones", 1), ("maxTwilightPoints", 0), ("maxStorage", 0), ("maxFunctionDefs", 0),
                         ("maxInstructionDefs", 0), ("maxStackElements", 0), ("maxSizeOfInstructions", 0),
                         ("maxComponentElements", 0), ("maxComponentDepth", 0), ("maxPoints", 0),
                         ("maxContours", 0), ("maxCompositePoints", 0), ("maxCompositeContours", 0)):
        setattr(maxp, field, value)
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\x00\x01\x00\x00"

    partial = output + ".partial"
    font.save(partial)
    try:
        check_font(TTFont(partial))
    except BaseException:
        os.remove(partial)
        raise
    os.replace(partial, output)


def check_font(check):
    cmap = check.getBestCmap() or {}
    missing = [c for c in REQUIRED if c not in cmap]
    if "glyf" not in check or "CFF " in check:
        fail("the converted font has no TrueType outlines")
    if missing:
        fail("the font lacks " + ", ".join("U+%04X" % c for c in missing))
    if check["glyf"][cmap[ord("A")]].numberOfContours <= 0:
        fail("the converted 'A' has no outline")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: make_truetype_font.py SOURCE.otf OUTPUT.ttf")
    if not os.path.isfile(sys.argv[1]):
        fail("%s is missing (Debian package fonts-inter)" % sys.argv[1])
    try:
        convert(sys.argv[1], sys.argv[2])
    except SystemExit:
        raise
    except Exception as error:  # any fontTools failure ends the build with its reason
        fail("cannot convert %s: %s" % (sys.argv[1], error))
