#!/usr/bin/python3
"""Writes the small TrueType fonts that the font tests need into a directory.

    make_fixture_fonts.py DIR

Every glyph with ink is a filled box, so any pixel drawn shows up plainly.

- no_unicode_cmap.ttf: its only character map is a Macintosh Roman one.
- damaged_glyph.ttf:   'A' and 'C' are boxes; 'B' is a composite glyph made
                       of itself, so loading it fails; U+0001, U+00E9,
                       U+65E5 and U+1F600 are mapped to 'B' too.
- bitmap_strikes.ttf:  besides their outlines 'A' and 'B' carry embedded
                       bitmaps: one bit per pixel at 25 pixels per em (18
                       points at 100 dpi), four bits at 50 (36 points).
"""
import struct
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.tables.ttProgram import Program

UPM = 1000
ADVANCE = 700


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build(names, outlines, unicode_map=None):
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(unicode_map or {})
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics({n: (ADVANCE, 50) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost(keepGlyphNames=False)
    return fb


def no_unicode_cmap(path):
    names = [".notdef", "A"]
    fb = build(names, {".notdef": box(50, 0, 650, 700), "A": box(50, 0, 650, 700)})
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    mac = CmapSubtable.newSubtable(0)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = {ord("A"): "A"}
    cmap.tables = [mac]
    fb.font["cmap"] = cmap
    fb.save(path)


def damaged_glyph(path):
    names = [".notdef", "A", "B", "C"]
    glyphs = {".notdef": empty(), "A": box(50, 0, 650, 700), "B": box(50, 0, 650, 700),
              "C": box(50, 0, 650, 700)}
    fb = build(names, glyphs, {ord("A"): "A", ord("B"): "B", ord("C"): "C", 0x01: "B",
                               0xE9: "B", 0x65E5: "B", 0x1F600: "B"})
    # A control-value program (PUSHB 0, POP) makes FreeType hint with the
    # font's own instructions: its automatic hinter, taken for fonts without
    # any, loads a broken glyph as an empty one once a translation is set.
    prep = newTable("prep")
    prep.program = Program()
    prep.program.fromBytecode([0xB0, 0x00, 0x21])
    fb.font["prep"] = prep
    fb.save(path)
    # Turn 'B' into a composite glyph made of itself: FreeType gives up on
    # the endless nesting with an error, however the glyph is loaded.
    font = TTFont(path)
    glyf_offset = font.reader.tables["glyf"].offset
    index = names.index("B")
    start, end = font["loca"][index], font["loca"][index + 1]
    font.close()
    data = bytearray(Path(path).read_bytes())
    composite = struct.pack(">hhhhhHHbb", -1, 50, 0, 650, 700, 0x0002, index, 0, 0)
    assert len(composite) <= end - start
    data[glyf_offset + start:glyf_offset + start + len(composite)] = composite
    Path(path).write_bytes(bytes(data))


# A one-bit strike: 'A' is a hollow 10 x 12 frame with a bar, 'B' a 7 x 5 box.
STRIKE_A = [
    "1111111111",
    "1000000001",
    "1000000001",
    "1000000001",
    "1000000001",
    "1111111111",
    "1000000001",
    "1000000001",
    "1000000001",
    "1000000001",
    "1000000001",
    "1000000001",
]
STRIKE_B = ["1111111"] * 5
# A 4-bit strike: 'A' is 4 x 2 pixels of levels 0, 15, 8, 15 and 1, 2, 3, 4.
GREY4_A = "0f8f1234"


def rows_to_hex(rows):
    out = []
    for row in rows:
        bits = row + "0" * (-len(row) % 8)
        out.append("".join("%02x" % int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    return "".join(out)


def line_metrics(direction):
    fields = ["ascender", "descender", "widthMax", "caretSlopeNumerator",
              "caretSlopeDenominator", "caretOffset", "minOriginSB", "minAdvanceSB",
              "maxBeforeBL", "minAfterBL", "pad1", "pad2"]
    values = {"ascender": 20, "descender": -5, "widthMax": 12, "caretSlopeNumerator": 1,
              "maxBeforeBL": 20, "minAfterBL": -5}
    inner = "".join('<%s value="%d"/>' % (f, values.get(f, 0)) for f in fields)
    return '<sbitLineMetrics direction="%s">%s</sbitLineMetrics>' % (direction, inner)


def bitmap_xml(name, height, width, hexdata):
    return ('<ebdt_bitmap_format_1 name="%s"><SmallGlyphMetrics>'
            '<height value="%d"/><width value="%d"/><BearingX value="1"/>'
            '<BearingY value="%d"/><Advance value="12"/></SmallGlyphMetrics>'
            '<rawimagedata>%s</rawimagedata></ebdt_bitmap_format_1>'
            % (name, height, width, height, hexdata))


def strike_xml(index, ppem, bit_depth):
    return ('<strike index="%d"><bitmapSizeTable>' % index
            + line_metrics("hori") + line_metrics("vert")
            + '<colorRef value="0"/><startGlyphIndex value="1"/><endGlyphIndex value="2"/>'
            '<ppemX value="%d"/><ppemY value="%d"/><bitDepth value="%d"/><flags value="1"/>'
            '</bitmapSizeTable>'
            '<eblc_index_sub_table_1 imageFormat="1" firstGlyphIndex="1" lastGlyphIndex="2">'
            '<glyphLoc name="A"/><glyphLoc name="B"/></eblc_index_sub_table_1></strike>'
            % (ppem, ppem, bit_depth))


def bitmap_strikes(path):
    names = [".notdef", "A", "B"]
    glyphs = {".notdef": empty(), "A": box(50, 0, 650, 700), "B": box(50, 0, 650, 300)}
    fb = build(names, glyphs, {ord("A"): "A", ord("B"): "B"})
    xml = ('<ttFont><EBLC><header version="2.0"/>'
           + strike_xml(0, 25, 1) + strike_xml(1, 50, 4)
           + '</EBLC><EBDT><header version="2.0"/>'
           + '<strikedata index="0">'
           + bitmap_xml("A", len(STRIKE_A), len(STRIKE_A[0]), rows_to_hex(STRIKE_A))
           + bitmap_xml("B", len(STRIKE_B), len(STRIKE_B[0]), rows_to_hex(STRIKE_B))
           + '</strikedata><strikedata index="1">'
           + bitmap_xml("A", 2, 4, GREY4_A) + bitmap_xml("B", 1, 2, "f0")
           + '</strikedata></EBDT></ttFont>')
    xml_path = Path(path).with_suffix(".ttx")
    xml_path.write_text(xml)
    fb.font.importXML(str(xml_path))
    xml_path.unlink()
    fb.save(path)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    no_unicode_cmap(str(out / "no_unicode_cmap.ttf"))
    damaged_glyph(str(out / "damaged_glyph.ttf"))
    bitmap_strikes(str(out / "bitmap_strikes.ttf"))


if __name__ == "__main__":
    main()
