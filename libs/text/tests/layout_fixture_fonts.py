#!/usr/bin/env python3
"""Makes the tiny fonts the layout tests set text with, so that every expected number follows
from the metrics written here and not from a real font.

LayoutTest (1000 units per em): ascender 800, descender -200, cap height 700, underline at -100
with thickness 50, strike-out at 300 with thickness 50. Every letter and digit advances 500 units;
its ink is a box from x 50 to 450, 500 high for lower case and 700 for capitals, digits and d. The
space advances 250 units and has no ink. The Hebrew letters alef, bet and gimel advance 500 units.
The tab and U+0003 map to nothing. A kern pair pulls V 100 units closer after A.

LayoutFallback: the same metrics with only the CJK ideograph U+4E00 (advance 1000), for fallback.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen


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


def build(path, family, chars, kern):
    names = [".notdef"]
    cmap = {}
    glyphs = {".notdef": box(50, 0, 450, 700)}
    metrics = {".notdef": (500, 50)}
    for code, (name, advance, height) in chars.items():
        names.append(name)
        cmap[code] = name
        if height:
            glyphs[name] = box(50, 0, advance - 50, height)
            metrics[name] = (advance, 50)
        else:
            glyphs[name] = empty()
            metrics[name] = (advance, 0)
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=0, usWinAscent=800,
                usWinDescent=200, sCapHeight=700, sxHeight=500, yStrikeoutPosition=300,
                yStrikeoutSize=50, usWeightClass=400)
    fb.setupPost(underlinePosition=-100, underlineThickness=50)
    if kern:
        addOpenTypeFeaturesFromString(fb.font, kern)
    fb.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    chars = {}
    for c in "abcdefghijklmnopqrstuvwxyz":
        chars[ord(c)] = (c, 500, 700 if c == "d" else 500)
    for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
        chars[ord(c)] = (c, 500, 700)
    for c in "0123456789":
        chars[ord(c)] = ("digit" + c, 500, 700)
    chars[0x20] = ("space", 250, 0)
    chars[0xA0] = ("nbsp", 250, 0)
    chars[ord(",")] = ("comma", 250, 100)
    chars[ord(".")] = ("period", 250, 100)
    chars[0x05D0] = ("alef", 500, 500)
    chars[0x05D1] = ("bet", 500, 500)
    chars[0x05D2] = ("gimel", 500, 500)
    build(os.path.join(out, "LayoutTest.ttf"), "LayoutTest", chars,
          "languagesystem DFLT dflt;\nlanguagesystem latn dflt;\n"
          "feature kern { pos A V -100; } kern;\n")
    build(os.path.join(out, "LayoutFallback.ttf"), "LayoutFallback",
          {0x4E00: ("uni4E00", 1000, 800), 0x20: ("space", 250, 0)}, None)


if __name__ == "__main__":
    main()
