#!/usr/bin/python3
"""A colour means in a 32-bit document what it means at 8 bits, and a document leaves 32 bits in its
own profile, run the way users run it.

Each command that takes a colour runs on a photo at 8 bits, and on the same photo after Image > Mode >
32 Bits/Channel: both saved as PNG are the same picture within one level (of 255) wherever the
command covers the pixels whole (where its colour lies over the photo in part, 32-bit documents blend
in linear light, as they should). A gradient that a layer keeps (a fill layer's, a shape's, a
gradient overlay's) ramps between its stops as they were given, as the Gradient tool does, so it is
the 8-bit picture too. Fills, fill layers, Gradient Map (the command and the layer) and a brush
stroke do the same on serve and MCP, held against the 8-bit file `run` wrote. A colour sampled
from the 32-bit document (document.sampleColor) is the one sampled at 8 bits.

The filters and selections that take a colour use at 32 bits the colour they use at 8: Lens
Correction's edge, Pointillize's and Tiles' colours in the covered pixels above; Clouds and Fibers
between the toolbox colours (their darkest and brightest samples are those colours), Color to
Alpha's colour (the same grey becomes transparent), Color Range's colour (the pixels it selects are
the ones a 16-bit document selects, where no 8-bit Lab rounding comes in, and weigh what they weigh
at 8 bits within a few percent) and Black & White's tint (its hue at 8 bits; at 32 bits the Color
blend of the tint over the weighted grey in linear light, with no upper limit), as the command and
as a layer, on run and, for most of them, on serve and MCP too.

The Filter Gallery's effects that draw with two inks (the toolbox colours or given ones, as a stack
and as a smart filter) and Neon Glow's glow draw a black-and-white picture, whose weights are the same
at both depths, with each pixel the mix of their colours at the 8-bit picture's weight, taken in
linear light; so do Fibers as a smart filter. The effects that light, shade or mix their colours with
the picture (Conté Crayon, Note Paper, Plaster, Stained Glass, Diffuse Glow) keep to the figure their
decoded colours give, and Grain's sprinkles are the 8-bit picture. Tree, Flame and Picture Frame draw
on a transparent picture the 8-bit picture within a level, every pixel of it, ramps, edges and
overlaps alike.
Lighting Effects lights the 32-bit document's linear samples: a light of a colour gives the white
light's picture scaled by the colour decoded (by the colour itself at 8 bits), given as the command's
colour, in its list of lights or as a smart filter. Lens Correction's edge, Pointillize, Tiles and
Color to Alpha paint their colours as smart filters as their commands do.

A photo tagged Adobe RGB through 32 bits and back to 8 bits has its own samples and its own profile
again (byte for byte), on run, through a native bundle saved at 32 bits, on serve and on MCP; saved
at 32 bits as a 16-bit PNG it holds those samples too, tagged with that profile.

A profile set inside a 32-bit document is held in its linear form, as the depth change holds the one
it entered with: converted to Adobe RGB at 32 bits (Convert to Profile, Image > Mode > RGB Color with
the profile) and then exposed a stop brighter, the photo is within 40 dB of the one converted before
32 bits, and converted to the sRGB it has it is the photo exposed alone; converted to grey at 32 bits
and blurred it is the one converted to grey first; its OpenEXR names Adobe RGB's primaries and its
16-bit PNG carries the profile. Assigned Adobe RGB at 32 bits, it shows within 35 dB what the 8-bit
Assign shows (the two curves part in the shadows). Read back, a colour sampler of a 32-bit document
reads what document.sampleColor reads (#c04000 as 192, 64, 0), and Profile Info and `info` name the
profile its files carry.

A 32-bit document of layers (a flipped copy in Multiply, a fill layer, type with a Drop Shadow)
exported by Quick Export or Save for Web as PNG-24 is its own composite, the picture `--out` writes of
it, within a level (60 dB).

The colours a 32-bit file stores mean what its writer meant: a 32-bit PSD whose gradient fill layer
stores its stops in the document's linear light shows, as PNG, its own merged image through the sRGB
curve (within two levels, the gradient's dither aside), and saved again as PSD it reads in psd-tools
as the original: its merged image (to the dither's half level of the picture) and its stored stops. A photo with a solid fill layer and a Photo
Filter layer shows the same picture at 8 bits, at 32 and back at 8: a depth change carries the
colours the layers keep. Both on run, serve and MCP. On run, a sample PSD's colour overlay and type
saved at 32 bits hold their colours in linear light, and back at 8 bits the file's own. An OpenRaster
file's gradient fill layer, rendered alone, is its 8-bit layer at 32 bits too.

Usage: float_colour_roads.py <ostrel-cli> <scratch folder> <astronaut.png> <Adobe RGB profile>
                             <32-bit RGB PSD with a gradient fill layer>
Fails when ImageMagick, numpy, Pillow, OpenCV or psd-tools is missing.
"""
import io
import json
import logging
import os
import shutil
import subprocess
import sys
import zipfile

import cli_runs
import peers

try:
    import cv2
    import numpy as np
    from PIL import Image
    from psd_tools import PSDImage
    from psd_tools.constants import Tag
except ImportError as e:
    peers.missing_module(e)

# psd-tools logs every tagged block it does not know, which says nothing about our files.
logging.getLogger("psd_tools").setLevel(logging.ERROR)

CLI = SCRATCH = SRGB_ICC = ""
FAILURES = []
ROOTS = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def path(name):
    return os.path.join(SCRATCH, name)


def run(source, steps, out, flags=()):
    args = [CLI, "run", source]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args + ["--out", out, *flags], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli run {steps} exited {done.returncode}: {done.stderr.strip()}")


def levels(file):
    """The colour samples in levels of 255 (16-bit files scaled down, not rounded), as floats."""
    im = Image.open(file)
    x = np.asarray(im)
    scale = 257.0 if x.dtype == np.uint16 or im.mode.startswith("I;16") else 1.0
    if x.ndim == 3 and x.shape[2] == 4:
        x = x[..., :3]
    return x.astype(np.float64) / scale


def profile(file):
    return Image.open(file).info.get("icc_profile")


DEEP = ("image.mode.bits32", None)
HEX = "#c04000"
RGB = (192, 64, 0)
STOPS = [{"location": 0, "color": "#200040"}, {"location": 0.6, "color": "#e04020"},
         {"location": 1, "color": "#ffe080"}]
STROKE = [[20, 30], [50, 34], [76, 60]]
SMART = ("filter.convertForSmartFilters", {})


# Each command with its steps and where the two pictures are held together: "all" of it, or the
# pixels the 8-bit picture shows in the command's colour alone (at least `least` of them).
CASES = [
    ("edit.fill color", [("edit.fill", {"contents": "color", "color": HEX})], RGB, 96 * 96),
    ("edit.fill gray", [("edit.fill", {"contents": "gray"})], (128, 128, 128), 96 * 96),
    ("edit.fill foreground",
     [("tools.setColors", {"foreground": "#3366cc"}), ("edit.fill", {"contents": "foreground"})], (51, 102, 204),
     96 * 96),
    ("edit.fillForeground key", [("tools.setColors", {"foreground": "#3366cc"}), ("edit.fillForeground", {})],
     (51, 102, 204), 96 * 96),
    ("edit.clear on the Background", [("tools.setColors", {"background": "#336699"}), ("edit.clear", {})],
     (51, 102, 153), 96 * 96),
    ("edit.stroke", [("select.all", None), ("edit.stroke", {"width": 6, "color": HEX, "location": "inside"})], RGB,
     300),
    ("image.canvasSize extension", [("image.canvasSize", {"width": 120, "height": 120, "extensionColor": HEX})], RGB,
     4000),
    ("paint.bucket", [("paint.bucket", {"x": 2, "y": 2, "tolerance": 255, "contiguous": False, "color": HEX})], RGB,
     96 * 96),
    ("paint.stroke", [("paint.stroke", {"points": STROKE, "color": HEX, "size": 14, "hardness": 1})], RGB, 100),
    ("paint.pencil", [("paint.pencil", {"points": STROKE, "color": HEX, "size": 9})], RGB, 100),
    ("paint.mixerBrush", [("paint.mixerBrush", {"points": STROKE, "color": HEX, "size": 14, "hardness": 1,
                                                 "wet": 0, "load": 100})], RGB, 100),
    ("paint.gradient", [("paint.gradient", {"from": [0, 0], "to": [95, 40], "colors": ["#ff2000", "#0030c0"],
                                            "dither": False})], "all", 0),
    ("layer.newFillLayer.solidColor", [("layer.newFillLayer.solidColor", {"color": HEX})], RGB, 96 * 96),
    ("layer.newFillLayer.gradient", [("layer.newFillLayer.gradient", {"from": "#ff8000", "to": "#0040ff"})],
     "all", 0),
    ("image.adjustments.gradientMap", [("image.adjustments.gradientMap", {"stops": STOPS})], "all", 0),
    ("layer.newAdjustmentLayer.gradientMap", [("layer.newAdjustmentLayer.gradientMap", {"stops": STOPS})], "all", 0),
    ("shape.create fill and stroke", [("shape.create", {"kind": "ellipse", "rect": [12, 10, 70, 60], "fill": HEX,
                                                        "stroke": {"width": 5, "color": "#20a040"}})], RGB, 500),
    ("shape.create gradient fill", [("shape.create", {"rect": [8, 8, 80, 80], "fill": {"gradient": {
        "stops": [[0, "#ff2000"], [1, "#0030c0"]], "angle": 30}}})], "all", 0),
    ("type.create colour", [("type.create", {"x": 4, "y": 80, "text": "HW", "size": 80, "color": HEX})], RGB, 100),
    ("layer.layerStyle.colorOverlay", [("layer.newFillLayer.solidColor", {"color": "#808080"}),
                                       ("layer.layerStyle.colorOverlay", {"color": HEX})], RGB, 96 * 96),
    ("layer.layerStyle.gradientOverlay", [("layer.newFillLayer.solidColor", {"color": "#808080"}),
                                          ("layer.layerStyle.gradientOverlay", {"from": "#ff2000", "to": "#00c040"})],
     "all", 0),
    ("layer.layerStyle.stroke", [("shape.create", {"rect": [30, 30, 36, 36], "fill": "#ffffff"}),
                                 ("layer.layerStyle.stroke", {"size": 6, "position": "outside", "color": HEX})],
     RGB, 300),
    ("layer.rasterize.fillContent", [("layer.newFillLayer.gradient", {"from": "#ff8000", "to": "#0040ff"}),
                                     ("layer.rasterize.fillContent", {})], "all", 0),
    ("layer.rasterize.layerStyle", [("layer.duplicate", {}), ("layer.layerStyle.colorOverlay", {"color": HEX}),
                                    ("layer.rasterize.layerStyle", {})], RGB, 96 * 96),
    ("file.scripts.flattenAllLayerEffects", [("layer.newFillLayer.solidColor", {"color": "#808080"}),
                                             ("layer.layerStyle.colorOverlay", {"color": HEX}),
                                             ("file.scripts.flattenAllLayerEffects", {})], RGB, 96 * 96),
    ("layer.new.artboard colour", [("layer.new.artboard", {"rect": [0, 0, 96, 96], "background": "custom",
                                                           "color": HEX})], RGB, 96 * 96),
    ("filter.lensCorrection edge colour", [("filter.lensCorrection", {"distortion": -60, "edge": "color",
                                                                     "edgeColor": HEX})], RGB, 500),
    ("filter.pixelate.pointillize background", [("filter.pixelate.pointillize", {"cellSize": 8,
                                                                                "background": HEX})], RGB, 20),
    ("filter.stylize.tiles toolbox colour", [("tools.setColors", {"foreground": HEX}),
                                             ("filter.stylize.tiles", {"count": 4, "fill": "foreground"})], RGB, 80),
    # A smart filter keeps the colour as given and paints it as its command does, whenever it is
    # rendered again.
    ("filter.lensCorrection edge colour as a smart filter",
     [SMART, ("filter.lensCorrection", {"distortion": -60, "edge": "color", "edgeColor": HEX})], RGB, 500),
    ("filter.pixelate.pointillize background as a smart filter",
     [SMART, ("filter.pixelate.pointillize", {"cellSize": 8, "background": HEX})], RGB, 20),
    ("filter.stylize.tiles toolbox colour as a smart filter",
     [("tools.setColors", {"foreground": HEX}), SMART, ("filter.stylize.tiles", {"count": 4, "fill": "foreground"})],
     RGB, 80),
]
# Those that serve and MCP run too.
SERVED = ["edit.fill color", "layer.newFillLayer.solidColor", "layer.newFillLayer.gradient",
          "image.adjustments.gradientMap", "layer.newAdjustmentLayer.gradientMap", "paint.stroke",
          "filter.lensCorrection edge colour", "filter.lensCorrection edge colour as a smart filter"]

DARK, LIGHT = "#204080", "#e0c060"
TINT, TINT_HUE = "#c06040", 15.0
PATCH = ("select.rect", {"x": 20, "y": 20, "width": 40, "height": 40})
GREY = "#808080"
SELECTION = [("layer.new.layerViaCopy", {}), ("layer.showOnly", {})]
# The colour parameters whose pictures at 8 and 32 bits differ between their colours (a 32-bit
# document blends in linear light): each is held to what its colour decides, measured as named.
PARAMETERS = [
    ("filter.render.clouds", [("tools.setColors", {"foreground": DARK, "background": LIGHT}),
                              ("filter.render.clouds", {"seed": 3})], "extremes"),
    ("filter.render.fibers", [("tools.setColors", {"foreground": DARK, "background": LIGHT}),
                              ("filter.render.fibers", {"seed": 3})], "extremes"),
    ("filter.render.fibers given colours", [("filter.render.fibers", {"foreground": DARK, "background": LIGHT})],
     "extremes"),
    ("filter.other.colorToAlpha", [PATCH, ("edit.fill", {"contents": "color", "color": GREY}),
                                   ("select.deselect", None), ("filter.other.colorToAlpha", {"color": GREY})],
     "removed"),
    ("filter.other.colorToAlpha as a smart filter",
     [PATCH, ("edit.fill", {"contents": "color", "color": GREY}), ("select.deselect", None), SMART,
      ("filter.other.colorToAlpha", {"color": GREY})], "removed"),
    ("select.colorRange color", [("select.colorRange", {"color": "#b08070"})] + SELECTION, "selected"),
    ("select.colorRange foreground", [("tools.setColors", {"foreground": "#b08070"}),
                                      ("select.colorRange", {"fuzziness": 60})] + SELECTION, "selected"),
    ("image.adjustments.blackWhite tint", [("image.adjustments.blackWhite", {"tint": True, "tintColor": TINT})],
     "tint"),
    ("layer.newAdjustmentLayer.blackWhite tint", [("layer.newAdjustmentLayer.blackWhite",
                                                   {"tint": True, "tintColor": TINT})], "tint"),
    # Another setting of the layer keeps the tint it holds.
    ("layer.setAdjustment keeps the tint", [("layer.newAdjustmentLayer.blackWhite", {"tint": True, "tintColor": TINT}),
                                            ("layer.setAdjustment", {"reds": 70})], "tint"),
]
PARAMETERS_SERVED = ["filter.render.clouds", "filter.other.colorToAlpha", "select.colorRange color",
                     "layer.newAdjustmentLayer.blackWhite tint"]


INK, PAPER = "#c04000", "#40a0e0"
INKS_SET = ("tools.setColors", {"foreground": INK, "background": PAPER})
# The Filter Gallery's effects that draw the picture with two inks, at a weight the picture's grey
# decides: on a picture of black and white, whose greys are the same in linear light, the weights
# are those of 8 bits, and each pixel is the mix of the inks at its weight.
TWO_INKS = ["basRelief", "chalkCharcoal", "charcoal", "graphicPen", "halftonePattern", "photocopy", "reticulation",
            "stamp", "tornEdges"]
# Each with the two colours whose mix it draws, the first at weight 0, and how many pixels at least
# lie on that mix at 8 bits. The mixes are taken in linear light at 32 bits; other pixels are the
# same within a level.
MIXES = [(f"filter.gallery.{e} toolbox colours", [INKS_SET, (f"filter.gallery.{e}", {})], PAPER, INK, 9000)
         for e in TWO_INKS] + [
    ("filter.gallery.stamp given colours", [("filter.gallery.stamp", {"foreground": INK, "background": PAPER})], PAPER,
     INK, 9000),
    ("filter.filterGallery photocopy", [INKS_SET, ("filter.filterGallery", {"effects": [{"filter": "photocopy"}]})],
     PAPER, INK, 9000),
    ("filter.gallery.stamp as a smart filter", [INKS_SET, SMART, ("filter.gallery.stamp", {})], PAPER, INK, 9000),
    # The glow screened over the black of the picture; its white stays white.
    ("filter.gallery.neonGlow glow colour", [("filter.gallery.neonGlow", {"glowColor": INK})], "#000000", INK, 2000),
    ("filter.render.fibers as a smart filter", [SMART, ("filter.render.fibers", {"foreground": INK,
                                                                                 "background": PAPER})], INK,
     PAPER, 9000),
]
# The Filter Gallery's effects that light, shade or mix their colours with the picture's in the
# document's samples, which at 32 bits are linear light: on the picture of black and white each keeps
# to the figure its decoded colours give (they gave 12.8 to 18.3 dB undecoded), with the reason.
LIT_INKS = [
    ("filter.gallery.conteCrayon toolbox colours", [INKS_SET, ("filter.gallery.conteCrayon", {})], 29.0,
     "its paper texture shades the inks"),
    ("filter.gallery.notePaper toolbox colours", [INKS_SET, ("filter.gallery.notePaper", {})], 19.0,
     "its relief shades the inks and its grain is added to them"),
    ("filter.gallery.plaster toolbox colours", [INKS_SET, ("filter.gallery.plaster", {})], 18.5,
     "its relief shades the mix of the inks"),
    ("filter.gallery.stainedGlass toolbox colours", [INKS_SET, ("filter.gallery.stainedGlass", {})], 26.5,
     "its light brightens the cells and its borders mix them with the ink"),
    ("filter.gallery.diffuseGlow toolbox colours", [INKS_SET, ("filter.gallery.diffuseGlow", {})], 24.5,
     "its glow mixes the background colour into the picture's light areas"),
]
# Grain's sprinkles put the background colour itself on some pixels of the picture.
GRAINS = [("filter.gallery.grain sprinkles", [INKS_SET, ("filter.gallery.grain", {"grainType": "sprinkles"})], "all",
           0)]
# The render generators on a transparent picture: the primitives make their picture among
# themselves (ramps, soft edges, overlaps) in the colours as given, which a 32-bit document takes in
# as a whole, so that every pixel is the 8-bit one within a level. Over pixels the picture lies on
# in part, a 32-bit document lays it in linear light.
RENDERS = [
    ("filter.render.tree", [("filter.render.tree", {})]),
    ("filter.render.tree given colours", [("filter.render.tree", {"leavesColor": INK, "branchesColor": PAPER})]),
    ("filter.render.pictureFrame", [("filter.render.pictureFrame", {})]),
    ("filter.render.pictureFrame roses given colours",
     [("filter.render.pictureFrame", {"frame": "roses", "vineColor": PAPER, "flowerColor": INK,
                                      "leafColor": "#20a040"})]),
    ("filter.render.flame given colour", [("filter.render.flame", {"color": INK})]),
]
# Lighting Effects lights a 32-bit document's linear samples: without ambient light or highlights a
# coloured light gives each channel of the white light's picture scaled by the colour, decoded at
# 32 bits. Each row's steps for a light of the given colour (0..1).
LAMP = {"ambience": 0, "gloss": -100, "lightType": "point", "intensity": 60}
LIGHTS = [
    ("filter.render.lightingEffects colour",
     lambda c: [("filter.render.lightingEffects", dict(LAMP, color=list(c)))]),
    ("filter.render.lightingEffects lights",
     lambda c: [("filter.render.lightingEffects", {"ambience": 0, "gloss": -100, "lights": [
         {"kind": "point", "x": 0.3, "y": 0.3, "z": 0.5, "color": list(c), "intensity": 60, "radius": 0.8}]})]),
    ("filter.render.lightingEffects as a smart filter",
     lambda c: [SMART, ("filter.render.lightingEffects", dict(LAMP, color=list(c)))]),
]


def rgba(file):
    return np.asarray(Image.open(file).convert("RGBA")).astype(np.float64)


def hex_levels(text):
    return np.array([int(text[k:k + 2], 16) for k in (1, 3, 5)], float)


def hues(picture):
    """The hue in degrees of the pixels coloured enough for it to be read to a few degrees, and how
    far the rounding of their samples to levels may move it."""
    x = picture[..., :3].reshape(-1, 3)
    top, low = x.max(axis=1), x.min(axis=1)
    keep = (top - low >= 40) & (top < 250) & (low > 5)
    x, top, low = x[keep], top[keep], low[keep]
    chroma = top - low
    r, g, b = x[:, 0], x[:, 1], x[:, 2]
    h = np.where(top == r, ((g - b) / chroma) % 6, np.where(top == g, (b - r) / chroma + 2, (r - g) / chroma + 4))
    return h * 60, 120 / chroma


BW_WEIGHTS = ("reds", "yellows", "greens", "cyans", "blues", "magentas")


def black_white_tinted(photo, steps):
    """Black & White of the steps with its tint, at 32 bits, in sRGB levels: the weighted grey of the
    photo's linear light, the tint (decoded) moved to its luminance with no upper limit, and pulled
    in towards it where a channel falls below 0."""
    weights = dict(zip(BW_WEIGHTS, (40, 60, 40, 60, 20, 80)))
    for _, params in steps:
        weights.update({k: v for k, v in (params or {}).items() if k in weights})
    w = np.array([weights[k] for k in BW_WEIGHTS], float) / 100
    x = decoded(exact_levels(photo) / 255)
    r, g, b = x[..., 0], x[..., 1], x[..., 2]
    top, low = x.max(axis=2), x.min(axis=2)
    mid = r + g + b - top - low
    primary = np.where((r >= b) & (r >= g), 0, np.where(g >= b, 2, 4))
    secondary = np.where((r >= b) & (g >= b), 1, np.where(r <= g, 3, 5))
    grey = np.clip(low + (mid - low) * w[secondary] + (top - mid) * w[primary], 0, 1)[..., None]
    tint = decoded(hex_levels(TINT) / 255)
    lum = lambda c: c[..., :1] * 0.3 + c[..., 1:2] * 0.59 + c[..., 2:3] * 0.11
    moved = tint + (grey - lum(tint))
    least = moved.min(axis=2, keepdims=True)
    pulled = grey + grey * (moved - grey) / np.maximum(grey - least, 1e-30)
    return encoded(np.where(least < 0, np.where(grey - least > 0, pulled, grey), moved))


def measured(name, measure, stem, deep, steps):
    """What the colour decides in the 32-bit document's file `deep`, against run's 8-bit file (and
    16-bit one) of the case."""
    eight = rgba(stem + "_8.png")
    got = rgba(deep)
    if got.shape != eight.shape:
        check(False, f"{name}: {got.shape} at 32 bits, {eight.shape} at 8")
        return
    if measure == "extremes":
        colours = np.sort(np.stack([hex_levels(DARK), hex_levels(LIGHT)]), axis=0)
        for what, picture in (("8", eight), ("32", got)):
            ends = np.stack([picture[..., :3].min(axis=(0, 1)), picture[..., :3].max(axis=(0, 1))])
            check(float(np.abs(ends - colours).max()) <= 1.0,
                  f"{name}: the darkest and brightest samples at {what} bits are {ends.tolist()}, not "
                  f"{colours.tolist()}")
    elif measure == "removed":
        gone = eight[..., 3] == 0
        check(int(gone.sum()) >= 40 * 40, f"{name}: only {int(gone.sum())} pixels removed at 8 bits")
        check(bool(np.all(got[..., 3][gone] <= 1.0)) and bool(np.all(eight[..., 3][got[..., 3] <= 1.0] <= 1.0)),
              f"{name}: the 32-bit picture removes other pixels ({int((got[..., 3] <= 1).sum())} for "
              f"{int(gone.sum())})")
    elif measure == "selected":
        sixteen = rgba(stem + "_16.png")
        worst = float(np.abs(got[..., 3] - sixteen[..., 3]).max())
        check(worst <= 1.0, f"{name}: the selection at 32 bits is {worst:.0f} levels from the 16-bit one")
        # The 8-bit document rounds its Lab to whole levels, which moves soft edges a little.
        weight8, weight32 = eight[..., 3].sum() / 255, got[..., 3].sum() / 255
        check(weight8 >= 20 and abs(weight32 - weight8) <= 0.1 * weight8,
              f"{name}: the selection weighs {weight32:.0f} pixels at 32 bits, {weight8:.0f} at 8")
    else:
        # At 8 bits the tint keeps its hue at every tone; at 32 bits it is the Color blend in linear
        # light, whose hue the curve moves.
        want = black_white_tinted(path("photo.png"), steps)
        worst = float(np.abs(exact_levels(deep) - want).max())
        check(worst <= 1.0, f"{name}: the tint at 32 bits is {worst:.1f} levels from the Color blend in linear light")
        h, rounding = hues(eight)
        if h.size < 500:
            check(False, f"{name}: only {h.size} tinted pixels at 8 bits")
            return
        middle = float(np.median(h))
        check(abs(middle - TINT_HUE) <= 1.0, f"{name}: the tint's hue at 8 bits is {middle:.1f}°, not {TINT_HUE}°")
        worst = float((np.abs(h - TINT_HUE) - rounding).max())
        check(worst <= 1.0, f"{name}: a tinted pixel's hue at 8 bits is {worst:.1f}° further from {TINT_HUE}° than "
                            f"its levels explain")


def parameters(photo):
    for name, steps, measure in PARAMETERS:
        stem = path(name.replace(" ", "_").replace(".", "_"))
        run(photo, steps, stem + "_8.png")
        run(photo, [DEEP] + steps, stem + "_32.png")
        if measure == "selected":
            run(photo, [("image.mode.bits16", None)] + steps, stem + "_16.png")
        measured(name, measure, stem, stem + "_32.png", steps)


def decoded(v):
    """sRGB values 0..1 in linear light."""
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def encoded(v):
    """Linear light in sRGB levels of 255."""
    v = np.clip(v, 0, 1)
    return np.where(v <= 0.0031308, 12.92 * v, 1.055 * v ** (1 / 2.4) - 0.055) * 255


def off_the_mix(a, b, start, end):
    """Per pixel, how many levels the 32-bit picture `b` lies beyond the mix of the colours `start` and
    `end` (0..1) taken in linear light: each pixel's place between them, read from the 8-bit picture
    `a` in the channel that changes most, gives the linear mix of the decoded colours, to the place's
    rounding at 8 bits and the level the 32-bit file is read to (its ends are the colours themselves).
    Also how many levels each pixel of `a` lies from the line between the two colours."""
    k = int(np.argmax(np.abs(end - start)))
    place = np.clip((a[..., k] / 255 - start[k]) / (end[k] - start[k]), 0, 1)[..., None]
    want = decoded(start) + place * (decoded(end) - decoded(start))
    slack = 0.5 / 255 / abs(end[k] - start[k]) * np.abs(decoded(end) - decoded(start))
    off = np.maximum(encoded(want - slack) - 1 - b, b - encoded(want + slack) - 1).max(axis=2)
    return off, np.abs(a - 255 * (start + place * (end - start))).max(axis=2)


def same_picture(name, eight, deep, colour, least):
    """The 32-bit document's file shows the 8-bit one's picture within a level where it must."""
    a, b = levels(eight), levels(deep)
    if a.shape != b.shape:
        check(False, f"{name}: {a.shape} at 8 bits, {b.shape} at 32")
        return
    if colour == "all":
        where = np.ones(a.shape[:2], bool)
    else:
        # Covered whole: the colour here and all around (an edge pixel may round to it at 8 bits).
        shown = np.pad(np.all(a == np.array(colour, float), axis=2), 1, mode="edge")
        h, w = a.shape[:2]
        where = np.logical_and.reduce([shown[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
                                       for dy in (-1, 0, 1) for dx in (-1, 0, 1)])
        check(int(where.sum()) >= least, f"{name}: only {int(where.sum())} pixels of {colour} at 8 bits")
    worst = float(np.abs(a - b)[where].max()) if where.any() else 0.0
    check(worst <= 1.0 + 1e-9, f"{name}: the 32-bit picture is {worst:.1f} levels from the 8-bit one")


def at_both_depths(source, name, steps):
    """The steps on `source` at 8 bits and after Image > Mode > 32 Bits/Channel, saved as
    <stem>_8.png and <stem>_32.png: the stem, once the steps are seen to change the 8-bit picture."""
    stem = path(name.replace(" ", "_").replace(".", "_"))
    run(source, steps, stem + "_8.png")
    run(source, [DEEP] + steps, stem + "_32.png")
    before, after = rgba(source), rgba(stem + "_8.png")
    check(before.shape != after.shape or bool(np.any(before != after)), f"{name}: changes nothing at 8 bits")
    return stem


def table(photo):
    for name, steps, colour, least in CASES:
        stem = at_both_depths(photo, name, steps)
        same_picture(name, stem + "_8.png", stem + "_32.png", colour, least)


def mixes(inked):
    """On the picture of black and white, the rows of MIXES."""
    for name, steps, start, end, least in MIXES:
        stem = at_both_depths(inked, name, steps)
        a, b = levels(stem + "_8.png"), exact_levels(stem + "_32.png")
        off, line = off_the_mix(a, b, hex_levels(start) / 255, hex_levels(end) / 255)
        on = line <= 1.0
        check(int(on.sum()) >= least, f"{name}: only {int(on.sum())} pixels of the mix of {start} and {end} at 8 bits")
        worst = float(off[on].max()) if on.any() else 0.0
        check(worst <= 1e-6, f"{name}: the 32-bit picture is {worst:.1f} levels beyond the 8-bit mix of {start} and "
                             f"{end} taken in linear light")
        rest = np.abs(a - b).max(axis=2)[~on]
        worst = float(rest.max()) if rest.size else 0.0
        check(worst <= 1.0 + 1e-9, f"{name}: off the mix the 32-bit picture is {worst:.1f} levels from the 8-bit one")


def lit_inks(inked):
    """On the picture of black and white, the rows of LIT_INKS and GRAINS."""
    for name, steps, floor, reason in LIT_INKS:
        stem = at_both_depths(inked, name, steps)
        a, b = levels(stem + "_8.png"), exact_levels(stem + "_32.png")
        figure = 10 * np.log10(255 ** 2 / max(float(((a - b) ** 2).mean()), 1e-12))
        check(figure >= floor, f"{name}: {figure:.1f} dB from the 8-bit picture, less than the {floor} dB its decoded "
                               f"colours give at 32 bits, where {reason} in linear light")
    for name, steps, colour, least in GRAINS:
        stem = at_both_depths(inked, name, steps)
        same_picture(name, stem + "_8.png", stem + "_32.png", colour, least)


def exact_rgba(file):
    """An 8- or 16-bit RGBA file's samples in levels of 255, unrounded."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    scale = 257.0 if x.dtype == np.uint16 else 1.0
    return x[..., [2, 1, 0, 3]].astype(np.float64) / scale


def renders(clear):
    """On the transparent picture, the rows of RENDERS."""
    for name, steps in RENDERS:
        stem = at_both_depths(clear, name, steps)
        a, b = exact_rgba(stem + "_8.png"), exact_rgba(stem + "_32.png")
        painted = a[..., 3] > 0
        check(int(painted.sum()) >= 500, f"{name}: only {int(painted.sum())} pixels painted at 8 bits")
        worst = float(np.abs(a[..., :3] - b[..., :3]).max(axis=2)[painted].max()) if painted.any() else 0.0
        check(worst <= 1.0 + 1e-9, f"{name}: a colour at 32 bits is {worst:.1f} levels from the 8-bit one")
        worst = float(np.abs(a[..., 3] - b[..., 3]).max())
        check(worst <= 1.0 + 1e-9, f"{name}: a pixel's coverage at 32 bits is {worst:.1f} levels from the 8-bit one")


def lights(photo):
    """The rows of LIGHTS, each with HEX's light and a white one, at 8 and at 32 bits."""
    colour = hex_levels(HEX) / 255
    for name, steps in LIGHTS:
        lit = at_both_depths(photo, name, steps(colour))
        white = at_both_depths(photo, name + " white", steps(np.ones(3)))
        for depth, scale in (("8", colour), ("32", decoded(colour))):
            w, c = exact_levels(f"{white}_{depth}.png"), exact_levels(f"{lit}_{depth}.png")
            # Where the white light's picture is not clipped.
            keep = np.all(w < 254, axis=2)
            check(int(keep.sum()) >= 2000 and float(w[keep].max()) > 100,
                  f"{name}: the white light lights too little at {depth} bits")
            want = w * scale if depth == "8" else encoded(decoded(w / 255) * scale)
            worst = float(np.abs(c - want)[keep].max())
            check(worst <= 1.0 + 1e-9, f"{name}: at {depth} bits the light of {HEX} is {worst:.1f} levels from the white "
                                       f"light's picture scaled by its colour{' decoded' if depth == '32' else ''}")


def sampled(source, steps):
    """document.sampleColor at (40, 40) after the steps: the colour `run` prints."""
    args = [CLI, "run", source]
    for command, params in steps + [("document.sampleColor", {"x": 40, "y": 40})]:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli run {steps} exited {done.returncode}: {done.stderr.strip()}")
    return np.array(json.loads(done.stdout.strip().splitlines()[-1])["result"][:3]) * 255


def sampled_colours_read_back(photo):
    """A colour sampled from a 32-bit document is the colour given to it, to paint with again."""
    for name, steps in [("the photo", []), ("a fill", [("edit.fill", {"contents": "color", "color": HEX})])]:
        eight, deep = sampled(photo, steps), sampled(photo, [DEEP] + steps)
        check(float(np.abs(eight - deep).max()) <= 1.0, f"document.sampleColor of {name}: {deep} at 32 bits, "
                                                        f"{eight} at 8")


def serve(requests):
    """serve's replies to the requests (method, params), in order; fails on any refusal."""
    lines = [{"id": k, "method": m, "params": p} for k, (m, p) in enumerate(requests)]
    done = subprocess.run([CLI, "serve", *ROOTS], input="".join(json.dumps(line) + "\n" for line in lines),
                          capture_output=True, text=True, timeout=300, cwd=SCRATCH)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if len(replies) != len(lines) or not all(r.get("ok") for r in replies):
        raise AssertionError(f"serve: {done.stdout} {done.stderr}")


def mcp(calls):
    """The MCP server's tool calls (name, arguments), one after the other; fails on any refusal."""
    with cli_runs.mcp(CLI, *ROOTS, cwd=SCRATCH) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        for name, arguments in calls:
            result = ask("tools/call", {"name": name, "arguments": arguments})
            if result.get("isError", True):
                raise AssertionError(f"MCP {name} {arguments}: {result}")


def session_of(source, steps, stem):
    """The serve requests and the MCP calls that open `source` in the scratch folder, run the steps
    and save <stem>_serve.png and <stem>_mcp.png."""
    requests = [("doc.open", {"path": source})]
    requests += [("engine.execute", {"command": command, "params": params or {}}) for command, params in steps]
    calls = [("doc_open", {"path": source})]
    calls += [("command_run", {"id": command, "params": params or {}}) for command, params in steps]
    return requests + [("doc.save", {"path": f"{stem}_serve.png"})], calls + [("doc_save", {"path": f"{stem}_mcp.png"})]


def steps_of(name):
    return next(case[1] for case in CASES + PARAMETERS if case[0] == name)


def servers(photo):
    """The served cases on serve and MCP, against run's files."""
    requests, calls = [], []
    for name in SERVED + PARAMETERS_SERVED:
        more = session_of(os.path.basename(photo), [DEEP] + steps_of(name), name.replace(" ", "_").replace(".", "_"))
        requests += more[0]
        calls += more[1]
    serve(requests)
    mcp(calls)
    for name in SERVED:
        stem = path(name.replace(" ", "_").replace(".", "_"))
        colour, least = next((c, n) for case, _, c, n in CASES if case == name)
        for road in ("serve", "mcp"):
            same_picture(f"{name} on {road}", stem + "_8.png", f"{stem}_{road}.png", colour, least)
    for name in PARAMETERS_SERVED:
        stem = path(name.replace(" ", "_").replace(".", "_"))
        measure = next(m for case, _, m in PARAMETERS if case == name)
        for road in ("serve", "mcp"):
            measured(f"{name} on {road}", measure, stem, f"{stem}_{road}.png", steps_of(name))


def adobe_round_trip(adobe, adobe_icc):
    """Through 32 bits and back: the photo's samples and profile, on every road."""
    want, icc = levels(adobe), profile(adobe)
    back = {"run": path("adobe_run.png"), "bundle": path("adobe_bundle.png"), "serve": path("adobe_serve.png"),
            "mcp": path("adobe_mcp.png")}
    run(adobe, [DEEP, ("image.mode.bits8", None)], back["run"])
    run(adobe, [DEEP], path("adobe_deep.ostrel"))
    run(path("adobe_deep.ostrel"), [("image.mode.bits8", None)], back["bundle"])
    name = os.path.basename(adobe)
    serve([("doc.open", {"path": name}), ("engine.execute", {"command": DEEP[0]}),
           ("engine.execute", {"command": "image.mode.bits8"}),
           ("doc.save", {"path": os.path.basename(back["serve"])})])
    mcp([("doc_open", {"path": name}), ("command_run", {"id": DEEP[0]}), ("command_run", {"id": "image.mode.bits8"}),
         ("doc_save", {"path": os.path.basename(back["mcp"])})])
    # Saved at 32 bits into a file of 16 bits: the same way back, and the same profile.
    saved = {"run": path("adobe_saved_run.png"), "serve": path("adobe_saved_serve.png"),
             "mcp": path("adobe_saved_mcp.png")}
    run(adobe, [DEEP], saved["run"])
    serve([("doc.open", {"path": name}), ("engine.execute", {"command": DEEP[0]}),
           ("doc.save", {"path": os.path.basename(saved["serve"])})])
    mcp([("doc_open", {"path": name}), ("command_run", {"id": DEEP[0]}),
         ("doc_save", {"path": os.path.basename(saved["mcp"])})])
    for road, file in list(back.items()) + [(f"{road}, saved at 32 bits", file) for road, file in saved.items()]:
        got = levels(file)
        # A 16-bit file holds the light to a fraction of a level.
        bound = 0 if file in back.values() else 0.5
        check(got.shape == want.shape and bool(np.all(np.abs(got - want) <= bound)),
              f"Adobe RGB through 32 bits on {road}: not the photo's samples "
              f"(worst {float(np.abs(got - want).max()) if got.shape == want.shape else 'other size'})")
        check(profile(file) == icc, f"Adobe RGB through 32 bits on {road}: not the photo's profile")
    # Saved at 32 bits in float files, opened again and taken back to 8 bits: the photo's samples and
    # profile, as the run that never left memory gives them. The files hold the light in the linear
    # form of Adobe RGB and say so to peers: ImageMagick takes the TIFF into Adobe RGB at 8 bits within
    # a level of the photo, and the OpenEXR names Adobe RGB's primaries.
    for name, flags in [("adobe_float.psd", ()), ("adobe_float.tif", ()), ("adobe_layers.tif", ("--tiff-layers",)),
                        ("adobe_float.exr", ())]:
        saved = path(name)
        run(adobe, [DEEP, ("layer.new.layer", None)] if flags else [DEEP], saved, flags)
        again = path(name.replace(".", "_") + "_8.png")
        run(saved, [("image.mode.bits8", None)], again)
        got = levels(again)
        worst = float(np.abs(got - want).max()) if got.shape == want.shape else float("inf")
        check(worst <= 1, f"Adobe RGB saved as {name} and opened again: {worst} levels from the photo")
        check(profile(again) == icc, f"Adobe RGB saved as {name} and opened again: not the photo's profile")
    peer = path("adobe_float_magick.png")
    subprocess.run(["convert", path("adobe_float.tif"), "-profile", adobe_icc, "-depth", "8", peer], check=True,
                   timeout=300)
    worst = float(np.abs(levels(peer) - want).max())
    check(worst <= 1, f"ImageMagick's Adobe RGB of the 32-bit TIFF is {worst} levels from the photo")
    header = subprocess.run(["exrheader", path("adobe_float.exr")], capture_output=True, text=True, timeout=300).stdout
    primaries = [tuple(float(v) for v in line.split("(")[1].rstrip(")").split())
                 for line in header.splitlines() if line.strip().startswith(("red ", "green ", "blue ", "white "))]
    adobe_xy = [(0.64, 0.33), (0.21, 0.71), (0.15, 0.06), (0.3127, 0.329)]
    check(len(primaries) == 4 and all(abs(a - b) < 1e-3 for p, q in zip(primaries, adobe_xy) for a, b in zip(p, q)),
          f"the 32-bit OpenEXR's chromaticities are {primaries}, not Adobe RGB's")


def shown_in_srgb(file):
    """The file's picture as a reader that manages colour shows it in sRGB (ImageMagick), in levels."""
    out = file + ".srgb.png"
    subprocess.run(["convert", file, "-profile", SRGB_ICC, "-depth", "16", out], check=True, timeout=300)
    return levels(out)


def decibels(a, b):
    mse = float(np.mean((a - b) ** 2))
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)


def cli_result(source, steps):
    """The result of the last step of a run on `source`."""
    args = [CLI, "run", source]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli run {steps} exited {done.returncode}: {done.stderr.strip()}")
    return json.loads(done.stdout.strip().splitlines()[-1])["result"]


def web_files_of_layers(photo):
    """Quick Export and Save for Web's PNG-24 of a layered 32-bit document are its composite, as
    `--out` writes it: layers mixed in linear light (a flipped copy in Multiply, a fill layer at 30 %,
    type with a Drop Shadow), then carried to 8 bits."""
    layered = [DEEP, ("layer.duplicate", {}), ("edit.transform.flipHorizontal", {}),
               ("layer.setProps", {"blend": "Multiply", "opacity": 0.6}),
               ("layer.newFillLayer.solidColor", {"color": "#3366cc"}), ("layer.setProps", {"opacity": 0.3})]
    typed = [("type.create", {"text": "Astronaut", "size": 72}), ("layer.layerStyle.dropShadow", None)]
    for name, steps in (("layers", layered), ("layers with type and a Drop Shadow", layered + typed)):
        stem = path("web_" + name.replace(" ", "_"))
        run(photo, steps, stem + "_out.png")
        run(photo, steps + [("file.export.quickExport", {"path": stem + "_quick.png"}),
                            ("file.export.saveForWebLegacy", {"format": "png24", "path": stem + "_web.png"})],
            stem + "_unused.png")
        # The 16-bit PNG's picture at 8 bits (OpenCV reads its 16 bits, where Pillow keeps 8 of them).
        out = cv2.imread(stem + "_out.png", cv2.IMREAD_UNCHANGED)[..., :3]
        whole = np.round(out / (257.0 if out.dtype == np.uint16 else 1.0))
        for road, file in (("Quick Export", stem + "_quick.png"), ("Save for Web PNG-24", stem + "_web.png")):
            picture = cv2.imread(file, cv2.IMREAD_UNCHANGED)[..., :3].astype(np.float64)
            worst = float(np.abs(picture - whole).max())
            figure = decibels(picture, whole)
            check(worst <= 1 and figure >= 60,
                  f"{road} of the 32-bit {name}: {worst:.1f} levels and {figure:.1f} dB from its --out PNG at 8 bits")


def profiles_set_at_32_bits(photo, adobe_icc):
    """Convert, Assign and the mode conversions inside a 32-bit document hold the profile's linear form."""
    exposure = ("image.adjustments.exposure", {"exposure": 1})
    adobe_convert = ("edit.convertToProfile", {"profile": adobe_icc})
    adobe_mode = ("image.mode.rgb", {"profile": adobe_icc})
    srgb_mode = ("image.mode.rgb", {"profile": "srgb"})
    cases = [
        ("Convert to Profile Adobe RGB, then Exposure +1", [adobe_convert, DEEP, exposure],
         [DEEP, adobe_convert, exposure], 40),
        ("Image > Mode > RGB Color with Adobe RGB, then Exposure +1", [adobe_mode, DEEP, exposure],
         [DEEP, adobe_mode, exposure], 40),
        ("Image > Mode > RGB Color with the sRGB it has, then Exposure +1", [srgb_mode, DEEP, exposure],
         [DEEP, srgb_mode, exposure], 60),
        ("Image > Mode > Grayscale, then Gaussian Blur 4",
         [("image.mode.grayscale", None), DEEP, ("filter.blur.gaussianBlur", {"radius": 4})],
         [DEEP, ("image.mode.grayscale", None), ("filter.blur.gaussianBlur", {"radius": 4})], 40),
    ]
    for name, before, inside, least in cases:
        stem = "".join(c if c.isalnum() else "_" for c in name)
        first, deep = path(f"{stem}_before.png"), path(f"{stem}_inside.png")
        run(photo, before, first)
        run(photo, inside, deep)
        figure = decibels(shown_in_srgb(first), shown_in_srgb(deep))
        check(figure >= least, f"{name} at 32 bits: {figure:.1f} dB from the picture made before 32 bits, "
                               f"less than {least}")
        check(profile(deep) == profile(first), f"{name} at 32 bits: its PNG carries another profile than the "
                                               f"one made before 32 bits")
    # The OpenEXR of the converted document says whose light it holds.
    exr = path("converted_at_32.exr")
    run(photo, [DEEP, adobe_convert], exr)
    header = subprocess.run(["exrheader", exr], capture_output=True, text=True, timeout=300).stdout
    primaries = [tuple(float(v) for v in line.split("(")[1].rstrip(")").split())
                 for line in header.splitlines() if line.strip().startswith(("red ", "green ", "blue ", "white "))]
    adobe_xy = [(0.64, 0.33), (0.21, 0.71), (0.15, 0.06), (0.3127, 0.329)]
    check(len(primaries) == 4 and all(abs(a - b) < 1e-3 for p, q in zip(primaries, adobe_xy) for a, b in zip(p, q)),
          f"converted to Adobe RGB at 32 bits, the OpenEXR's chromaticities are {primaries}")
    # Assign: the samples kept, in the light the files hold.
    assign = ("edit.assignProfile", {"profile": adobe_icc})
    eight, deep = path("assigned_8.png"), path("assigned_32.png")
    run(photo, [assign], eight)
    run(photo, [DEEP, assign], deep)
    figure = decibels(shown_in_srgb(eight), shown_in_srgb(deep))
    check(figure >= 35, f"Assign Profile Adobe RGB at 32 bits: {figure:.1f} dB from the 8-bit Assign, less than 35")
    check(profile(deep) == profile(eight), "Assign Profile Adobe RGB at 32 bits: its PNG carries another profile")


def read_back_at_32_bits(photo, adobe_icc):
    """A colour sampler reads what Sample Color reads; Profile Info and `info` name the profile."""
    adobe_convert = ("edit.convertToProfile", {"profile": adobe_icc})
    exr = path("named_at_32.exr")
    run(photo, [DEEP, adobe_convert], exr)
    fill = ("edit.fill", {"contents": "color", "color": HEX})
    sampler = cli_result(photo, [DEEP, fill, ("view.colorSamplers.add", {"x": 40, "y": 40})])
    check(tuple(sampler["point"]["rgb"]) == RGB, f"a colour sampler of a 32-bit {HEX} reads {sampler['point']['rgb']}")
    check(tuple(sampler["point"]["cmyk"]) == tuple(cli_result(photo, [fill, ("view.colorSamplers.add",
                                                                             {"x": 40, "y": 40})])["point"]["cmyk"]),
          f"a colour sampler of a 32-bit {HEX} reads cmyk {sampler['point']['cmyk']}")
    adobe_name = cli_result(photo, [adobe_convert, ("edit.profileInfo", None)])["profile"]["description"]
    named = cli_result(photo, [adobe_convert, DEEP, ("edit.profileInfo", None)])["profile"]["description"]
    check(adobe_name in named, f"edit.profileInfo of a 32-bit Adobe RGB document names {named!r}")
    shown = json.loads(subprocess.run([CLI, "info", exr], capture_output=True, text=True, timeout=300).stdout)
    check(adobe_name in (shown.get("profile") or ""), f"info of the 32-bit Adobe RGB OpenEXR names "
                                                      f"{shown.get('profile')!r}")


def exact_levels(file):
    """The colour samples of an 8- or 16-bit file in levels of 255, unrounded (Pillow takes a 16-bit
    RGB file down to 8 bits)."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    scale = 257.0 if x.dtype == np.uint16 else 1.0
    return x[..., 2::-1].astype(np.float64) / scale


def merged_image(file):
    """The merged image a PSD stores, as psd-tools reads it (linear light for a 32-bit file)."""
    return PSDImage.open(file).numpy()[..., :3].astype(np.float64)


def first_stop(file):
    """The first colour stop of the file's first gradient fill layer: its 'Rd  ', 'Grn ', 'Bl  '."""
    layer = next(l for l in PSDImage.open(file).descendants() if l.kind == "gradientfill")
    colour = layer.tagged_blocks.get_data(Tag.GRADIENT_FILL_SETTING)[b"Grad"][b"Clrs"][0][b"Clr "]
    return np.array([float(colour[key]) for key in (b"Rd  ", b"Grn ", b"Bl  ")])


def stored_file_colours(psd):
    """The 32-bit PSD as PNG is its merged image through the sRGB curve, and saved as PSD it is the
    original again for psd-tools, on every road."""
    merged = merged_image(psd)
    # A dithered gradient moves a sample by up to half a level of the picture, as at 8 bits.
    noise = 0.5
    slack = 2 + noise
    name = os.path.basename(psd)
    files = {road: {kind: path(f"stored_{road}.{kind}") for kind in ("png", "psd")} for road in ("run", "serve", "mcp")}
    for kind in ("png", "psd"):
        run(psd, [], files["run"][kind])
    serve([("doc.open", {"path": name})] + [("doc.save", {"path": os.path.basename(files["serve"][k])}) for k in ("png", "psd")])
    mcp([("doc_open", {"path": name})] + [("doc_save", {"path": os.path.basename(files["mcp"][k])}) for k in ("png", "psd")])
    for road, out in files.items():
        got = exact_levels(out["png"])
        off = float((np.abs(got - encoded(merged)) - slack).max())
        check(off <= 0, f"{name} as PNG on {road}: {off:.1f} levels beyond its merged image through the curve")
        again = merged_image(out["psd"])
        check(again.shape == merged.shape and float(np.abs(encoded(again) - encoded(merged)).max()) <= noise + 0.05,
              f"{name} saved again on {road}: its merged image is not the original's")
        check(float(np.abs(first_stop(out["psd"]) - first_stop(psd)).max()) <= 0.01,
              f"{name} saved again on {road}: its first stop is {first_stop(out['psd'])}, the original's {first_stop(psd)}")


def overlay_blue(file):
    """The blue of the file's first colour overlay, 0..1."""
    layer = next(l for l in PSDImage.open(file).descendants() if len(l.effects))
    overlay = next(e for e in layer.effects if type(e).__name__ == "ColorOverlay")
    return float(overlay.value[b"Clr "][b"Bl  "]) / 255


def text_grey(file):
    """The red of the fill colour of the file's first type run, 0..1."""
    layer = next(l for l in PSDImage.open(file).descendants() if l.kind == "type")
    return float(layer.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]["FillColor"]["Values"][1])


# The colours the layers of a sample PSD keep, saved again at 32 bits and back at 8.
KEPT_COLOURS = [("fx_color_overlay.psd", overlay_blue), ("text_on_path.psd", text_grey)]


def kept_colours_through_32_bits(folder):
    """Saved at 32 bits a PSD's layers keep their colours in its linear light; back at 8 they are the
    file's own again."""
    for name, read in KEPT_COLOURS:
        source = path(name)
        shutil.copy(os.path.join(folder, name), source)
        run(source, [DEEP], path("deep_" + name))
        run(source, [DEEP, ("image.mode.bits8", None)], path("back_" + name))
        given = read(source)
        deep, back = read(path("deep_" + name)), read(path("back_" + name))
        check(abs(deep - float(decoded(np.float64(given)))) <= 2e-3,
              f"{name} saved at 32 bits: its colour {deep:.4f}, where {given:.4f} means {float(decoded(np.float64(given))):.4f}")
        check(abs(back - given) <= 1 / 255, f"{name} back at 8 bits: its colour {back:.4f}, the file's {given:.4f}")


DEPTH_STEPS = [("select.rect", {"x": 20, "y": 10, "width": 40, "height": 50}),
               ("layer.newFillLayer.solidColor", {"color": HEX}), ("select.deselect", None),
               ("layer.newAdjustmentLayer.photoFilter", {"filter": "cooling80", "density": 40,
                                                         "preserveLuminosity": False})]


def depth_round_trip(photo):
    """The photo with its layers shows one picture at 8 bits, at 32 and back at 8, on every road."""
    stem = path("depth")
    run(photo, DEPTH_STEPS, stem + "_8.png")
    steps = {"32": [DEPTH_STEPS, [DEEP]], "back": [DEPTH_STEPS, [DEEP, ("image.mode.bits8", None)]]}
    name = os.path.basename(photo)
    requests, calls = [], []
    for step, (made, then) in steps.items():
        run(photo, made + then, f"{stem}_{step}_run.png")
        more = session_of(name, made + then, f"depth_{step}")
        requests += more[0]
        calls += more[1]
    serve(requests)
    mcp(calls)
    eight = levels(stem + "_8.png")
    check(bool(np.any(eight != levels(photo))), "the fill and the filter change nothing at 8 bits")
    for step in steps:
        for road in ("run", "serve", "mcp"):
            got = exact_levels(f"{stem}_{step}_{road}.png")
            worst = float(np.abs(got - eight).max()) if got.shape == eight.shape else float("inf")
            check(worst <= 1.0 + 1e-9, f"the photo with its layers {'at 32 bits' if step == '32' else 'back at 8 bits'} "
                                       f"on {road} is {worst:.1f} levels from the 8-bit picture")


def ora_layers(photo):
    """An OpenRaster file's gradient fill layer is the 8-bit layer at 32 bits, the fill made before the
    depth change or after it: its layers are rendered alone as the document ramps them."""
    fill = ("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080", "angle": 0, "style": "linear"})
    made = {"8": [fill], "32 after": [fill, DEEP], "32 before": [DEEP, fill]}
    layers = {}
    for name, steps in made.items():
        out = path(f"ora_{name.replace(' ', '_')}.ora")
        run(photo, steps, out)
        with zipfile.ZipFile(out) as ora:
            layers[name] = levels(io.BytesIO(ora.read("data/layer0.png")))
    for name in ("32 after", "32 before"):
        worst = float(np.abs(layers[name] - layers["8"]).max())
        check(worst <= 1.0 + 1e-9, f"the OpenRaster gradient fill layer made {name} the depth change is {worst:.1f} "
                                   "levels from its 8-bit layer")


def main():
    global CLI, SCRATCH, SRGB_ICC
    CLI, SCRATCH, astronaut, adobe_icc, stored_psd = (os.path.abspath(a) for a in sys.argv[1:6])
    # The sRGB a managed reader shows files in.
    SRGB_ICC = "/usr/share/color/icc/sRGB.icc"
    peers.require(("convert", "imagemagick"), ("exrheader", "openexr"), (astronaut, "python3-skimage"),
                  (SRGB_ICC, "icc-profiles-free"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    shutil.copy(stored_psd, path(os.path.basename(stored_psd)))
    stored_psd = path(os.path.basename(stored_psd))
    ROOTS.extend(["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH])
    photo = path("photo.png")
    subprocess.run(["convert", astronaut, "-resize", "96x96", "-strip", photo], check=True, timeout=300)
    # The whole photo, its samples tagged Adobe RGB: its saturated colours lie outside sRGB's gamut.
    plain = path("plain.png")
    subprocess.run(["convert", astronaut, "-strip", plain], check=True, timeout=300)
    adobe = path("adobe.png")
    subprocess.run(["convert", plain, "-profile", adobe_icc, adobe], check=True, timeout=300)
    check(profile(adobe) == open(adobe_icc, "rb").read(), "ImageMagick did not tag the photo with the profile")
    table(photo)
    # The photo in black and white, and a transparent picture of its size.
    inked, clear = path("inked.png"), path("clear.png")
    subprocess.run(["convert", photo, "-colorspace", "gray", "-threshold", "50%", "-colorspace", "sRGB",
                    "-type", "truecolor", f"PNG24:{inked}"], check=True, timeout=300)
    subprocess.run(["convert", "-size", "96x96", "xc:none", f"PNG32:{clear}"], check=True, timeout=300)
    mixes(inked)
    lit_inks(inked)
    renders(clear)
    lights(photo)
    parameters(photo)
    sampled_colours_read_back(photo)
    servers(photo)
    adobe_round_trip(adobe, adobe_icc)
    web_files_of_layers(plain)
    profiles_set_at_32_bits(photo, adobe_icc)
    read_back_at_32_bits(photo, adobe_icc)
    stored_file_colours(stored_psd)
    kept_colours_through_32_bits(os.path.dirname(os.path.abspath(sys.argv[5])))
    depth_round_trip(photo)
    ora_layers(photo)
    for failure in FAILURES:
        print("FAIL:", failure)
    if FAILURES:
        sys.exit(1)
    print("float_colour_roads: every colour means at 32 bits what it means at 8, Adobe RGB comes back whole, and a "
          "32-bit file's colours are what it stores")


if __name__ == "__main__":
    main()
