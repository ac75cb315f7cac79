#!/usr/bin/python3
"""Every colour road at every depth: one table of the commands that take a colour and the layers and
effects that keep one, each row run on the same 64 × 48 crop of a photo at 8, 16 and 32 bits and
made at 8 bits then taken to 32, all of them shown as PNG through the sRGB curve.

A row is one line: its name, its steps, and where its pictures are held together, over the whole
picture or where the 8-bit picture shows one of the row's colours all around a pixel (where a colour
lies over the photo in part, a 32-bit document mixes the two in linear light). There every picture
is the 8-bit one within a level, colour and coverage alike, and each file has the 8-bit file's
channels: a picture that is opaque at 8 bits is opaque at every depth, through Image Size's Lanczos
and a Warp too, which take no colour but mix neighbouring samples. Most rows work on the photo; the
Filter Gallery's inks on the photo in black and white, whose samples are the same in linear light,
and the generators of Render on a transparent picture. The rows whose pictures differ as their
rules say, most of them mixing their colours in linear light at 32 bits as a 32-bit document holds its
samples, are listed in OTHERWISE with the reason and the figure they give (dB from the 8-bit picture
over the compared pixels), which they must keep; at the other depths they are the 8-bit picture
within a level too.

The same table holds every road that brings pixels into a document from another depth or mode: a
paste, a copy of layers, smart-object contents re-rendered or placed, Apply Image, Calculations and
Match Color with a source of another depth, Fill with History and the History Brush from a state
before the depth change, every pattern road, and Indexed Color. Their pictures are the 8-bit one
within half a level; where the picture is made in another mode (a paste into a Grayscale or Lab
document, a grey document's pixels pasted into an RGB one), it is held at 8 bits against the row that
makes it the mode's own way (Image > Mode, or Copy Layers to Document). A row's "@other" step takes
the document to the other side of 32 bits (8-bit rows to 32, 32-bit rows to 8) and "@depth" brings it
back, so that one row crosses the boundary both ways; rows of their own documents close them once
saved. 8 bits taken to 32 and back are the photo itself.

And it holds every road that writes a file of a document or fills a document from files: Save for
Web's four formats, Quick Export, Image Assets, a layer's Quick Export and Export As, Export Layers,
Artboards to Files, Render Video, Layer Comps to Files, data-set exports (and a data set's pixels
taken from a file of another depth), Duplicate Layer, Refine Edge and Crop and Straighten Photos into
new documents, the PDF file, print and Artboards to PDF of a photo tagged sRGB and of its grey at 8,
16 and 32 bits, and Image Processor, Contact Sheet II, Load Files into Stack and Statistics of their
8-bit PNG, 16-bit PNG and 32-bit OpenEXR or TIFF, each against the same road at 8 bits
(check_file_roads).

Each depth runs the rows of each picture in one `run` (each row from a history snapshot of the
picture, saved with file.saveACopy; a row that reads the opened state runs alone); the rows marked
served run the same way in one serve session and in one MCP session, held against run's 8-bit files.

Left out of the table, with their reasons:
- the colours of guides, notes, count groups, channels' overlays, layer labels, menus, actions and
  slices: they are no part of the picture;
- Indexed Color's table and Duotone's inks: those modes exist at 8 bits only;
- Bevel & Emboss: its command takes no colour, and its default white and black are the same light at
  every depth;
- document.sampleColor, a colour read back rather than shown: held by float_colour_roads.

Usage: depth_colour_table.py <ostrel-cli> <scratch folder> <astronaut.png>
Fails when numpy, Pillow, OpenCV or pdfimages (poppler-utils) is missing.
"""
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import cv2
    import numpy as np
    from PIL import Image
except ImportError as e:
    peers.missing_module(e)

CLI = SCRATCH = ASTRONAUT = ""
FAILURES = []
ROOTS = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def path(name):
    return os.path.join(SCRATCH, name)


def hex_levels(text):
    return tuple(int(text[k:k + 2], 16) for k in (1, 3, 5))


HEX, GREEN, BLUE, WARM = "#c04000", "#20a040", "#3366cc", "#336699"
PAIR = [[0, "#ff2000"], [1, "#0030c0"]]
THREE = [[0, "#200040"], [0.5, "#e04020"], [1, "#ffe080"]]
GRADIENT = {"gradient": {"stops": PAIR, "angle": 30}}
STROKE = [[8, 10], [30, 22], [56, 40]]
BOX = ("shape.create", {"rect": [12, 10, 40, 28], "fill": "#ffffff"})
GREY_FILL = ("layer.newFillLayer.solidColor", {"color": "#808080"})
SMART = ("filter.convertForSmartFilters", {})
PATCH = ("select.rect", {"x": 8, "y": 8, "width": 40, "height": 28})
# A colour the Levels and Curves pickers are given, as its levels, and a patch of it.
PICKED = (230, 204, 178)
PICKED_PATCH = [PATCH, ("edit.fill", {"contents": "color", "color": "#e6ccb2"}), ("select.deselect", None)]
INK, PAPER = "#c04000", "#40a0e0"
INKS = ("tools.setColors", {"foreground": INK, "background": PAPER})
DEEP = ("image.mode.bits32", None)
# Every row starts from the same toolbox colours.
TOOLBOX = ("tools.setColors", {"foreground": "#000000", "background": "#ffffff"})
# The other side of 32 bits, and back to the row's own depth (row_steps).
OTHER, BACK = ("@other", None), ("@depth", None)
# A second document: the photo flipped, so that what it brings in shows.
FLIPPED = [("image.duplicate", {}), ("image.imageRotation.flipCanvasHorizontal", {})]
FIRST, SECOND = ("document.activate", {"document": 0}), ("document.activate", {"document": 1})
TO_SMART = ("filter.convertForSmartFilters", {})
OFFSET = ("filter.other.offset", {"horizontal": 10, "vertical": 6, "undefinedAreas": "wrap"})
GREY, LAB = ("image.mode.grayscale", {}), ("image.mode.lab", {})
# The flipped photo as files: 8-bit PNG and the 32-bit OpenEXR made of it (main).
FLIPPED_PNG, FLIPPED_EXR = "flipped.png", "flipped.exr"


class Row:
    """A row: `where` None holds the whole picture together, "source" the pixels the 8-bit picture
    shows as the source picture all around, else the pixels the 8-bit picture shows in one of these
    colours all around (at least `least` of them). `new` makes the row's own
    document of those settings at the depth instead of working on the photo. `served` rows run on
    serve and MCP too. `against` names, for a depth, the depth whose picture it is held against in
    place of the 8-bit one. `source` is the picture the row works on: the photo, the photo in black
    and white (whose samples are the same in linear light), in grey, or a transparent one."""

    def __init__(self, name, steps, where=None, least=0, new=None, served=False, against=None, source="photo",
                 within=1.0, same_as=None, alone=False, closes=(), bits=None, as_within=0.5):
        self.name, self.steps, self.where, self.least, self.new, self.served = name, steps, where, least, new, served
        self.against, self.source = against or {}, source
        # `within` levels of the picture it is held against; at 8 bits the picture of row `same_as`
        # too, within `as_within`; `alone` in a run of its own (it reads the opened state); `closes` the documents it
        # opened, once saved; `bits` the depth of its files at every depth (a palette picture's).
        self.within, self.same_as, self.alone, self.closes, self.bits = within, same_as, alone, closes, bits
        self.as_within = as_within

    def stem(self):
        return "".join(c if c.isalnum() else "_" for c in self.name)


ROWS = [
    # Fills and painting.
    Row("edit.fill color", [("edit.fill", {"contents": "color", "color": HEX})], served=True),
    Row("edit.fill foreground", [("tools.setColors", {"foreground": BLUE}), ("edit.fill", {"contents": "foreground"})]),
    Row("edit.fill background", [("tools.setColors", {"background": WARM}), ("edit.fill", {"contents": "background"})]),
    Row("edit.fill gray", [("edit.fill", {"contents": "gray"})]),
    Row("edit.fillForeground", [("tools.setColors", {"foreground": BLUE}), ("edit.fillForeground", {})]),
    Row("edit.fillBackground", [("tools.setColors", {"background": WARM}), ("edit.fillBackground", {})]),
    Row("edit.clear on the Background", [("tools.setColors", {"background": WARM}), ("edit.clear", {})]),
    Row("edit.stroke", [PATCH, ("edit.stroke", {"width": 4, "color": HEX, "location": "inside"})], [HEX], 200),
    Row("image.canvasSize extension colour",
        [("image.canvasSize", {"width": 80, "height": 60, "extensionColor": HEX})], [HEX], 900),
    Row("paint.bucket", [("paint.bucket", {"x": 2, "y": 2, "tolerance": 255, "contiguous": False, "color": HEX})]),
    Row("paint.stroke", [("paint.stroke", {"points": STROKE, "color": HEX, "size": 9, "hardness": 1})], [HEX], 60,
        served=True),
    Row("paint.pencil", [("paint.pencil", {"points": STROKE, "color": HEX, "size": 6})], [HEX], 60),
    Row("paint.mixerBrush", [("paint.mixerBrush", {"points": STROKE, "color": HEX, "size": 9, "hardness": 1,
                                                   "wet": 0, "load": 100})], [HEX], 60),
    Row("paint.gradient", [("paint.gradient", {"from": [0, 0], "to": [63, 30], "colors": ["#ff2000", "#0030c0"],
                                               "dither": False})]),
    Row("paint.gradient radial", [("paint.gradient", {"from": [32, 24], "to": [60, 40], "style": "radial",
                                                      "colors": ["#ff2000", "#0030c0"]})]),
    Row("path.fill", [PATCH, ("select.toWorkPath", {}), ("select.deselect", None),
                      ("path.fill", {"color": HEX, "antiAlias": False})], [HEX], 600),
    Row("path.stroke", [PATCH, ("select.toWorkPath", {}), ("select.deselect", None),
                        ("tools.setColors", {"foreground": HEX}), ("path.stroke", {"tool": "pencil"})], [HEX], 100),
    Row("select.float leaves the background colour", [("select.rect", {"x": 8, "y": 8, "width": 20, "height": 20}),
                                                      ("tools.setColors", {"background": WARM}),
                                                      ("select.float", {"dx": 20})], [WARM], 200),
    Row("layer.new.backgroundFromLayer", [PATCH, ("edit.fill", {"contents": "color", "color": HEX}),
                                          ("select.deselect", None), ("tools.setColors", {"background": WARM}),
                                          ("layer.new.backgroundFromLayer", {})], source="clear"),
    Row("paint.colorReplacement", [("tools.setColors", {"foreground": HEX}),
                                   ("paint.colorReplacement", {"points": STROKE, "size": 12})]),
    Row("image.analysis.placeScaleMarker", [("image.analysis.placeScaleMarker", {"color": "white", "length": 20})],
        ["#ffffff"], 12),
    Row("swatches.use", [("swatches.add", {"color": HEX, "name": "table"}), ("swatches.use", {"swatch": "table"}),
                         ("edit.fill", {"contents": "foreground"})]),
    Row("file.new background colour", [], new={"width": 64, "height": 48, "background": HEX}),
    # Fill layers and their gradients.
    Row("layer.newFillLayer.solidColor", [("layer.newFillLayer.solidColor", {"color": HEX})], served=True),
    Row("layer.fill.solidColor.set", [GREY_FILL, ("layer.fill.solidColor.set", {"color": HEX})]),
] + [
    Row(f"layer.newFillLayer.gradient {style}",
        [("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080", "angle": 30, "style": style})],
        served=style == "linear")
    for style in ("linear", "radial", "angle", "reflected", "diamond")
] + [
    Row("gradient.fill.create", [("gradient.fill.create", {"from": [0, 0], "to": [63, 47], "stops": PAIR,
                                                           "dither": False})]),
    Row("gradient.fill.set", [("layer.newFillLayer.gradient", {"from": "#ff8000", "to": "#0040ff"}),
                              ("gradient.fill.set", {"stops": THREE, "style": "reflected"})]),
    Row("gradient.fill.stop add", [("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080"}),
                                   ("gradient.fill.stop", {"action": "add", "location": 0.3})]),
    Row("gradient.fill.stop color", [("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080"}),
                                     ("gradient.fill.stop", {"action": "color", "index": 1, "color": HEX})]),
    Row("gradient.presets.apply", [("gradient.presets.apply", {"stops": PAIR, "angle": 20})]),
    Row("gradient.presets.select on the layer", [("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080"}),
                                                 ("gradient.presets.select", {"stops": PAIR, "applyToLayer": True})]),
    Row("layer.rasterize.fillContent", [("layer.newFillLayer.gradient", {"from": "#ff8000", "to": "#0040ff"}),
                                        ("layer.rasterize.fillContent", {})]),
    # Shapes.
    Row("shape.create fill and stroke", [("shape.create", {"rect": [6, 6, 40, 30], "fill": HEX,
                                                           "stroke": {"width": 4, "color": GREEN}})], [HEX, GREEN],
        400),
    Row("shape.create gradient fill", [("shape.create", {"rect": [4, 4, 56, 40], "fill": GRADIENT})], served=True),
    Row("shape.create radial gradient fill",
        [("shape.create", {"rect": [4, 4, 56, 40], "fill": {"gradient": {"stops": THREE, "style": "radial"}}})]),
    Row("shape.create gradient stroke",
        [("shape.create", {"rect": [8, 8, 48, 32], "fill": None,
                           "stroke": {"width": 6, "align": "inside", "color": GRADIENT}})]),
    Row("shape.edit fill", [("shape.create", {"rect": [4, 4, 56, 40], "fill": "#808080"}),
                            ("shape.edit", {"fill": HEX})]),
    # Type.
    Row("type.create colour", [("type.create", {"x": 2, "y": 42, "text": "HW", "size": 44, "color": HEX})], [HEX], 60),
    Row("type.setStyle colour", [("type.create", {"x": 2, "y": 42, "text": "HW", "size": 44, "color": "#808080"}),
                                 ("type.setStyle", {"color": HEX})], [HEX], 60),
    Row("type.characterStyle.apply",
        [("type.create", {"x": 2, "y": 42, "text": "HW", "size": 44, "color": "#808080"}),
         ("type.characterStyle.new", {"attrs": {"color": HEX, "size": 44}, "fromSelection": False}),
         ("type.characterStyle.apply", {"id": 1, "clearOverrides": True})], [HEX], 60),
    # A grey document's gradients ramp as its colours are given too.
    Row("grey layer.newFillLayer.gradient", [("layer.newFillLayer.gradient", {"from": "#200040", "to": "#ffc080",
                                                                              "angle": 30})], source="grey"),
    Row("grey layer.layerStyle.gradientOverlay", [GREY_FILL, ("layer.layerStyle.gradientOverlay", {
        "from": "#200040", "to": "#ffc080", "angle": 0})], source="grey"),
    Row("grey shape.create gradient fill", [("shape.create", {"rect": [4, 4, 56, 40], "fill": GRADIENT})],
        source="grey"),
    Row("grey edit.fill color", [("edit.fill", {"contents": "color", "color": HEX})], source="grey"),
    # On a transparent picture a glyph's edge keeps the overlay's colour with its coverage.
    Row("type with a gradient overlay", [("type.create", {"x": 2, "y": 42, "text": "HW", "size": 44}),
                                         ("layer.layerStyle.gradientOverlay", {"from": "#200040", "to": "#ffc080",
                                                                               "angle": 0})], source="clear"),
    # Layer effects.
    Row("layer.layerStyle.dropShadow", [BOX, ("layer.layerStyle.dropShadow", {
        "color": HEX, "opacity": 100, "blend": "normal", "distance": 6, "size": 0})], [HEX], 60),
    Row("layer.layerStyle.innerShadow", [BOX, ("layer.layerStyle.innerShadow", {
        "color": HEX, "opacity": 100, "blend": "normal", "distance": 4, "size": 0})], [HEX], 30),
    Row("layer.layerStyle.outerGlow", [BOX, ("layer.layerStyle.outerGlow", {
        "color": HEX, "opacity": 100, "blend": "normal", "technique": "precise", "spread": 100, "size": 4})],
        [HEX], 100),
    Row("layer.layerStyle.innerGlow", [BOX, ("layer.layerStyle.innerGlow", {
        "color": HEX, "opacity": 100, "blend": "normal", "technique": "precise", "choke": 100, "size": 4})],
        [HEX], 100),
    Row("layer.layerStyle.stroke colour", [BOX, ("layer.layerStyle.stroke", {
        "size": 3, "position": "inside", "color": HEX})], [HEX], 100),
    Row("layer.layerStyle.stroke gradient", [BOX, ("layer.layerStyle.stroke", {
        "size": 4, "position": "inside", "from": "#ff2000", "to": "#0030c0"})]),
    Row("layer.layerStyle.colorOverlay", [GREY_FILL, ("layer.layerStyle.colorOverlay", {"color": HEX})]),
    Row("layer.layerStyle.satin", [BOX, ("layer.layerStyle.satin", {
        "color": HEX, "opacity": 100, "blend": "normal", "distance": 4, "size": 0})], [HEX], 20),
    Row("layer.layerStyle.makeDefault colour overlay", [
        ("layer.layerStyle.makeDefault", {"kind": "colorOverlay", "params": {"color": HEX}}), GREY_FILL,
        ("layer.layerStyle.colorOverlay", {})]),
] + [
    Row(f"layer.layerStyle.gradientOverlay {style}", [GREY_FILL, ("layer.layerStyle.gradientOverlay", {
        "from": "#200040", "to": "#ffc080", "angle": 0, "style": style})], served=style == "linear")
    for style in ("linear", "radial", "angle", "reflected", "diamond")
] + [
    Row("layer.rasterize.layerStyle", [("layer.duplicate", {}), ("layer.layerStyle.colorOverlay", {"color": HEX}),
                                       ("layer.rasterize.layerStyle", {})]),
    Row("file.scripts.flattenAllLayerEffects", [GREY_FILL, ("layer.layerStyle.gradientOverlay", {
        "from": "#200040", "to": "#ffc080"}), ("file.scripts.flattenAllLayerEffects", {})]),
    # Artboards.
    Row("layer.new.artboard colour", [("layer.new.artboard", {"rect": [0, 0, 64, 48], "background": "custom",
                                                              "color": HEX})]),
    Row("layer.artboard.set colour", [("layer.new.artboard", {"rect": [0, 0, 64, 48]}),
                                      ("layer.artboard.set", {"background": "custom", "color": HEX})]),
    Row("layer.new.artboardFromLayers colour", [GREY_FILL, ("layer.new.artboardFromLayers", {
        "background": "custom", "color": HEX})]),
    Row("artboard with a gradient overlay", [("layer.new.artboard", {"rect": [0, 0, 64, 48]}), GREY_FILL,
                                             ("layer.layerStyle.gradientOverlay", {"from": "#200040",
                                                                                   "to": "#ffc080"})]),
    # Adjustments that take a colour.
    Row("image.adjustments.photoFilter colour",
        [("image.adjustments.photoFilter", {"color": HEX, "density": 60, "preserveLuminosity": False})]),
    Row("layer.newAdjustmentLayer.photoFilter colour",
        [("layer.newAdjustmentLayer.photoFilter", {"color": HEX, "density": 60, "preserveLuminosity": False})]),
    Row("image.adjustments.photoFilter colour keeping luminosity",
        [("image.adjustments.photoFilter", {"color": HEX, "density": 60, "preserveLuminosity": True})]),
    Row("layer.newAdjustmentLayer.photoFilter colour keeping luminosity",
        [("layer.newAdjustmentLayer.photoFilter", {"color": HEX, "density": 60, "preserveLuminosity": True})]),
    Row("image.adjustments.gradientMap", [("image.adjustments.gradientMap", {"stops": THREE})], served=True),
    Row("layer.newAdjustmentLayer.gradientMap", [("layer.newAdjustmentLayer.gradientMap", {"stops": THREE})],
        served=True),
    Row("image.adjustments.blackWhite tint", [("image.adjustments.blackWhite", {"tint": True, "tintColor": HEX})]),
    Row("layer.newAdjustmentLayer.blackWhite tint",
        [("layer.newAdjustmentLayer.blackWhite", {"tint": True, "tintColor": HEX})], served=True),
    Row("image.adjustments.replaceColor", [("image.adjustments.replaceColor", {"color": "#e0b090", "fuzziness": 60,
                                                                               "hue": 120})]),
    # The colour given to the picker is the one the patch shows: it becomes white, or black.
    Row("image.adjustments.levels white point colour", PICKED_PATCH + [("image.adjustments.levels", {
        "eyedropper": {"point": "white", "color": [v / 255 for v in PICKED]}})], ["#ffffff"], 900),
    Row("image.adjustments.curves black point colour", PICKED_PATCH + [("image.adjustments.curves", {
        "eyedropper": {"point": "black", "color": [v / 255 for v in PICKED]}})], ["#000000"], 900),
    Row("layer.newAdjustmentLayer.levels white point colour", PICKED_PATCH + [("layer.newAdjustmentLayer.levels", {
        "eyedropper": {"point": "white", "color": [v / 255 for v in PICKED]}})], ["#ffffff"], 900),
    # The selection's weights, as the alpha of the pixels it copies: at 32 bits those of a 16-bit
    # document, whose Lab is not rounded to whole levels.
    Row("select.colorRange colours", [("select.colorRange", {"colors": ["#604020", "#f0d0b0"], "fuzziness": 40}),
                                      ("layer.new.layerViaCopy", {}), ("layer.showOnly", {})], against={"32": "16"}),
    # Resampling and warps take no colour, but mix neighbours at every depth: the photo stays opaque
    # through them as it is at 8 bits.
    Row("image.imageSize lanczos", [("image.imageSize", {"percent": 200, "resample": "lanczos"})]),
    Row("edit.transform.warp bulge", [("edit.transform.warp", {"style": "bulge", "bend": 50})]),
    # Filters that take a colour, as commands and as smart filters.
    Row("filter.lensCorrection edge colour",
        [("filter.lensCorrection", {"distortion": -60, "edge": "color", "edgeColor": HEX})], [HEX], 100, served=True),
    Row("filter.lensCorrection edge colour as a smart filter",
        [SMART, ("filter.lensCorrection", {"distortion": -60, "edge": "color", "edgeColor": HEX})], [HEX], 100,
        served=True),
    Row("filter.pixelate.pointillize background",
        [("filter.pixelate.pointillize", {"cellSize": 12, "background": HEX})], [HEX], 20),
    Row("filter.pixelate.pointillize background as a smart filter",
        [SMART, ("filter.pixelate.pointillize", {"cellSize": 12, "background": HEX})], [HEX], 20),
    Row("filter.stylize.tiles foreground", [("tools.setColors", {"foreground": HEX}),
                                            ("filter.stylize.tiles", {"count": 3, "maxOffset": 40, "fill": "foreground"})], [HEX], 40),
    Row("filter.stylize.tiles foreground as a smart filter",
        [("tools.setColors", {"foreground": HEX}), SMART, ("filter.stylize.tiles", {"count": 3, "maxOffset": 40, "fill": "foreground"})],
        [HEX], 40),
    Row("filter.other.colorToAlpha", [PATCH, ("edit.fill", {"contents": "color", "color": "#808080"}),
                                      ("select.deselect", None), ("filter.other.colorToAlpha", {"color": "#808080"})]),
    Row("filter.render.clouds", [INKS, ("filter.render.clouds", {"seed": 3})]),
    Row("filter.render.differenceClouds", [INKS, ("filter.render.differenceClouds", {"seed": 3})]),
    Row("filter.render.fibers", [("filter.render.fibers", {"foreground": INK, "background": PAPER, "seed": 3})]),
    Row("filter.render.fibers as a smart filter",
        [SMART, ("filter.render.fibers", {"foreground": INK, "background": PAPER, "seed": 3})]),
    Row("filter.render.lightingEffects", [("filter.render.lightingEffects", {})]),
    Row("filter.render.lightingEffects colour",
        [("filter.render.lightingEffects", {"ambience": 0, "gloss": -100, "lightType": "point", "intensity": 60,
                                            "color": [0.75, 0.5, 0.25]})]),
    # The generators on a transparent picture, whose ramps, soft edges and overlaps they make among
    # themselves in the colours as given.
    Row("filter.render.tree", [("filter.render.tree", {"leavesColor": INK, "branchesColor": PAPER,
                                                       "customBranchColor": True, "size": 1})], source="clear"),
    Row("filter.render.pictureFrame", [("filter.render.pictureFrame", {"frame": "roses", "vineColor": PAPER,
                                                                       "flowerColor": INK, "leafColor": GREEN})],
        source="clear"),
    Row("filter.render.flame", [("filter.render.flame", {"useCustomColor": True, "color": INK,
                                                         "flameType": "candleLight"})], source="clear"),
    # The Filter Gallery on the black-and-white photo: where an effect lays its ink or its paper whole
    # (between them it mixes the two in linear light at 32 bits).
    Row("filter.filterGallery photocopy", [INKS, ("filter.filterGallery", {"effects": [{"filter": "photocopy"}]})],
        [INK, PAPER], 300, source="inked"),
    Row("filter.gallery.stamp given colours", [("filter.gallery.stamp", {"foreground": INK, "background": PAPER})],
        [INK, PAPER], 300, source="inked", served=True),
    Row("filter.gallery.stamp as a smart filter", [INKS, SMART, ("filter.gallery.stamp", {})], [INK, PAPER], 300,
        source="inked"),
    Row("filter.gallery.neonGlow glow colour", [("filter.gallery.neonGlow", {"glowColor": INK})], [INK, "#ffffff"],
        100, source="inked"),
    Row("filter.gallery.grain sprinkles", [INKS, ("filter.gallery.grain", {"grainType": "sprinkles"})],
        source="inked"),
] + [
    Row(f"filter.gallery.{e} toolbox colours", [INKS, (f"filter.gallery.{e}", {})], [INK, PAPER], 200, source="inked")
    for e in ("basRelief", "charcoal", "graphicPen", "halftonePattern", "photocopy", "stamp", "tornEdges")
] + [
    Row(f"filter.gallery.{e} toolbox colours", [INKS, (f"filter.gallery.{e}", {})], source="inked")
    for e in ("chalkCharcoal", "reticulation", "conteCrayon", "notePaper", "plaster", "stainedGlass", "diffuseGlow")
]

# The roads that bring pixels of another depth or mode in: each within half a level, but where the
# 8-bit picture rounds its samples twice: a grey document's Dot Gain levels rounded again in sRGB
# (a level of grey is up to 1.25 of sRGB), and an 8-bit Lab document's a and b rounded to whole units
# (one is up to two levels of sRGB). Made another mode's way, they are that picture within half a
# level at 8 bits; a pattern drawn in Lab goes once more through the plain conversion the compositor
# paints Lab with, which can move an 8-bit a or b across a rounding.
HALF, GREY_LEVELS, LAB_LEVELS = 0.5, 1.25, 2.0
PASTED_8 = "edit.paste of an 8-bit copy"
PLACED = "file.placeEmbedded then a smart filter at another depth"
ROWS += [
    # The clipboard, and layers copied between documents.
    Row(PASTED_8, FLIPPED + [("image.mode.bits8", None), ("edit.copy", {}), FIRST, ("edit.paste", {})], closes=(1,),
        within=HALF, served=True),
    Row("edit.paste of a 32-bit copy", FLIPPED + [DEEP, ("edit.copy", {}), FIRST, ("edit.paste", {})], closes=(1,),
        within=HALF, served=True),
    Row("edit.copyMerged at another depth", FLIPPED + [OTHER, ("edit.copyMerged", {}), FIRST, ("edit.paste", {})],
        closes=(1,), within=HALF),
    Row("edit.copy of a whole layer at another depth",
        FLIPPED + [("layer.new.groupFromLayers", {}), OTHER, ("edit.copy", {}), FIRST, ("edit.paste", {})],
        closes=(1,), within=HALF),
    Row("edit.paste after a depth change of the document",
        [PATCH, ("edit.copy", {}), ("select.deselect", None), OTHER, ("edit.paste", {"center": [40, 30]}), BACK],
        within=HALF, served=True),
    Row("layer.copyToDocument from another depth",
        FLIPPED + [OTHER, ("layer.copyToDocument", {"document": 0, "source": 1}), FIRST], closes=(1,), within=HALF),
    # Smart objects made at one depth, shown at another, and contents of another depth.
    Row("smart object transformed at another depth", [TO_SMART, OTHER, ("edit.transform.flipHorizontal", {}), BACK],
        within=HALF, served=True),
    Row("smart filter at another depth", [TO_SMART, OTHER, OFFSET, BACK], within=HALF, served=True),
    Row("layer.smartObjects.replaceContents at another depth",
        [TO_SMART, OTHER, ("layer.smartObjects.replaceContents", {"path": FLIPPED_PNG}), BACK], within=HALF),
    Row("layer.smartObjects.replaceContents with a 32-bit file",
        [TO_SMART, ("layer.smartObjects.replaceContents", {"path": FLIPPED_EXR})], within=HALF, same_as=PASTED_8),
    Row("layer.smartObjects.editContents saved at another depth",
        [TO_SMART, OTHER, ("layer.smartObjects.editContents", {}), ("image.imageRotation.flipCanvasHorizontal", {}),
         ("layer.smartObjects.saveContents", {}), ("file.close", {"document": 1}), FIRST, BACK], within=HALF),
    Row(PLACED, [("file.placeEmbedded", {"path": FLIPPED_PNG}), OTHER, OFFSET, BACK], within=HALF, served=True),
    Row("file.placeEmbedded of a 32-bit file then a smart filter",
        [("file.placeEmbedded", {"path": FLIPPED_EXR}), OFFSET], within=HALF, same_as=PLACED, served=True),
    # Sources of another depth.
    Row("image.applyImage from another depth",
        FLIPPED + [OTHER, FIRST, ("image.applyImage", {"source": {"document": 1}, "blending": "normal"})],
        closes=(1,), within=HALF),
    Row("image.calculations from another depth",
        FLIPPED + [OTHER, FIRST, ("image.calculations", {
            "source1": {"document": 1, "channel": "red"}, "source2": {"document": 1, "channel": "green"},
            "blending": "lighten", "result": "newChannel"}),
                   ("image.applyImage", {"source": {"document": 0, "channel": 0}, "blending": "normal"})],
        closes=(1,), within=HALF),
    Row("image.adjustments.matchColor from another depth",
        [("image.duplicate", {}), PATCH, ("edit.fill", {"contents": "color", "color": HEX}), ("select.deselect", None),
         OTHER, FIRST, ("image.adjustments.matchColor", {"source": 1})], closes=(1,), within=HALF),
    # The opened state, before the depth change.
    Row("edit.fill history from before the depth change",
        [PATCH, ("edit.fill", {"contents": "color", "color": HEX}), ("select.rect", {"x": 16, "y": 12, "width": 16,
                                                                                      "height": 12}),
         ("edit.fill", {"contents": "history"}), ("select.deselect", None)], within=HALF, alone=True),
    Row("paint.historyBrush from before the depth change",
        [PATCH, ("edit.fill", {"contents": "color", "color": HEX}), ("select.deselect", None),
         ("paint.historyBrush", {"points": STROKE, "size": 9, "hardness": 100})], "source", 1000, within=HALF,
        alone=True),
    # Patterns, whatever depth they were made at.
    Row("layer.newFillLayer.pattern", [("layer.newFillLayer.pattern", {})], within=HALF),
    Row("layer.layerStyle.patternOverlay", [GREY_FILL, ("layer.layerStyle.patternOverlay", {})], within=HALF),
    Row("paint.bucket pattern", [("paint.bucket", {"x": 2, "y": 2, "tolerance": 255, "contiguous": False,
                                                   "contents": "pattern"})], within=HALF),
    Row("edit.fill pattern", [("edit.fill", {"contents": "pattern"})], within=HALF),
    Row("paint.patternStamp", [("paint.patternStamp", {"points": STROKE, "size": 9, "hardness": 100})],
        "source", 1000, within=HALF),
    Row("edit.definePattern at another depth",
        [("edit.definePattern", {"name": "depth table", "rect": [8, 8, 40, 32]}), OTHER,
         ("edit.fill", {"contents": "pattern", "pattern": "depth table"}), BACK], within=HALF),
    # A palette of 8-bit colours.
    Row("image.mode.indexedColor web", [("image.mode.indexedColor", {"palette": "web", "dither": "none",
                                                                     "forced": "none"})], within=HALF, bits=8),
    # Into another mode, as the mode makes it.
    Row("image.mode.grayscale", [GREY], within=HALF),
    Row("edit.paste into a Grayscale document", [("image.duplicate", {}), GREY, FIRST, ("edit.copy", {}), SECOND,
                                                 ("edit.paste", {})], closes=(1,), within=HALF,
        same_as="image.mode.grayscale"),
    Row("edit.fill history into a Grayscale document", [GREY, ("edit.fill", {"contents": "history"})], within=HALF,
        alone=True, same_as="image.mode.grayscale"),
    Row("edit.fill pattern into a Grayscale document",
        [("edit.definePattern", {"name": "grey table"}), GREY, ("edit.fill", {"contents": "pattern",
                                                                          "pattern": "grey table"})],
        within=HALF, same_as="image.mode.grayscale"),
    Row("layer.copyToDocument of Grayscale layers into RGB",
        [("image.duplicate", {}), GREY, ("layer.copyToDocument", {"document": 0, "source": 1}), FIRST], closes=(1,),
        within=GREY_LEVELS),
    Row("edit.paste of Grayscale pixels into RGB", [("image.duplicate", {}), GREY, ("edit.copy", {}), FIRST,
                                                    ("edit.paste", {})], closes=(1,), within=GREY_LEVELS,
        same_as="layer.copyToDocument of Grayscale layers into RGB"),
    Row("image.mode.lab", [LAB], within=LAB_LEVELS),
    Row("edit.paste into a Lab document", [("image.duplicate", {}), LAB, FIRST, ("edit.copy", {}), SECOND,
                                           ("edit.paste", {})], closes=(1,), within=LAB_LEVELS,
        same_as="image.mode.lab"),
    Row("edit.fill history into a Lab document", [LAB, ("edit.fill", {"contents": "history"})], within=LAB_LEVELS,
        alone=True, same_as="image.mode.lab"),
    Row("edit.fill pattern into a Lab document",
        [("edit.definePattern", {"name": "lab table"}), LAB, ("edit.fill", {"contents": "pattern",
                                                                        "pattern": "lab table"})],
        within=LAB_LEVELS, same_as="image.mode.lab", as_within=LAB_LEVELS),
]

# The rows whose pictures differ from the 8-bit one as their rules say, most of them because they mix
# their colours in a 32-bit document's linear light: why, and the figure each gives (dB from the
# picture it is held against, over the pixels it compares) at the depths it differs at: at 32 bits,
# and made at 8 bits then taken to 32 where a layer mixes them again whenever it is shown.
IN_LIGHT = "in linear light at 32 bits"
OTHERWISE = {
    "image.adjustments.photoFilter colour keeping luminosity": (
        "at 32 bits the filter keeps the luminosity within its matrix, in linear light; at 8 and 16 bits the "
        "filtered colour is given the luminosity it had", {"32": 29.5}),
    "layer.newAdjustmentLayer.photoFilter colour keeping luminosity": (
        "the layer keeps the luminosity within its matrix in linear light at 32 bits", {"32": 29.5, "8to32": 29.5}),
    "image.adjustments.blackWhite tint": (
        "the tint is the Color blend over the grey with no upper limit, " + IN_LIGHT, {"32": 22.6}),
    "layer.newAdjustmentLayer.blackWhite tint": (
        "the layer's tint is the Color blend over the grey with no upper limit, " + IN_LIGHT,
        {"32": 22.6, "8to32": 22.6}),
    "image.adjustments.replaceColor": (
        "the same pixels are replaced, their hue, saturation and lightness shifted " + IN_LIGHT, {"32": 49.6}),
    "layer.newAdjustmentLayer.levels white point colour": (
        "a Levels layer acts on the document's samples, which it takes to be linear light once the document is "
        "at 32 bits", {"8to32": 19.3}),
    "select.colorRange colours": ("an 8-bit document rounds the Lab it compares to whole levels", {"16": 27.9}),
    "paint.colorReplacement": ("the Color mode gives the colour the pixel's luminosity " + IN_LIGHT, {"32": 28.4}),
    "image.imageSize lanczos": ("the kernel mixes neighbouring samples " + IN_LIGHT, {"32": 47.4}),
    "edit.transform.warp bulge": ("the warp's interpolation mixes neighbouring samples " + IN_LIGHT, {"32": 49.9}),
    "filter.other.colorToAlpha": ("the colour is taken out of the samples " + IN_LIGHT, {"32": 21.4}),
    "filter.render.clouds": ("the noise mixes the two colours " + IN_LIGHT, {"32": 20.1}),
    "filter.render.differenceClouds": ("the noise mixes the two colours and differs from the picture " + IN_LIGHT,
                                       {"32": 12.5}),
    "filter.render.fibers": ("the fibres mix the two colours " + IN_LIGHT, {"32": 19.9}),
    "filter.render.fibers as a smart filter": ("the fibres mix the two colours " + IN_LIGHT, {"32": 19.9}),
    "filter.render.lightingEffects": ("the white light lights the samples " + IN_LIGHT, {"32": 22.2}),
    "filter.render.lightingEffects colour": ("the light lights the samples " + IN_LIGHT, {"32": 29.6}),
    "filter.gallery.chalkCharcoal toolbox colours": ("its chalk and charcoal mix " + IN_LIGHT, {"32": 25.8}),
    "filter.gallery.reticulation toolbox colours": ("its grain mixes the inks " + IN_LIGHT, {"32": 21.5}),
    "filter.gallery.conteCrayon toolbox colours": ("its paper texture shades the inks " + IN_LIGHT, {"32": 31.1}),
    "filter.gallery.notePaper toolbox colours": ("its relief shades the inks and its grain is added to them " +
                                                 IN_LIGHT, {"32": 21.3}),
    "filter.gallery.plaster toolbox colours": ("its relief shades the mix of the inks " + IN_LIGHT, {"32": 21.3}),
    "filter.gallery.stainedGlass toolbox colours": ("its light brightens the cells and its borders mix them with "
                                                    "the ink " + IN_LIGHT, {"32": 28.8}),
    "filter.gallery.diffuseGlow toolbox colours": ("its glow mixes the background colour into the light areas " +
                                                   IN_LIGHT, {"32": 26.2}),
}

VARIANTS = ("8", "16", "32", "8to32")
DEPTH_OF = {"8": 8, "16": 16, "32": 32, "8to32": 8}
SAID = {"8": "at 8 bits", "16": "at 16 bits", "32": "at 32 bits", "8to32": "made at 8 bits, then at 32"}


MODE_OF = {8: "image.mode.bits8", 16: "image.mode.bits16", 32: "image.mode.bits32"}


def row_steps(row, variant, out):
    """The steps of one row at one depth, from the snapshot of the photo back to it."""
    steps = [TOOLBOX]
    if row.new is not None:
        steps.append(("file.new", dict(row.new, depth=DEPTH_OF[variant])))
    base = DEPTH_OF[variant]
    other = {"@other": 8 if base == 32 else 32, "@depth": base}
    steps += [(MODE_OF[other[command]], None) if command in other else (command, params)
              for command, params in row.steps]
    if variant == "8to32":
        steps.append(DEEP)
    steps.append(("file.saveACopy", {"path": out}))
    if row.new is not None:
        steps.append(("file.close", {}))
    if row.closes:
        steps += [("file.close", {"document": index}) for index in sorted(row.closes, reverse=True)] + [FIRST]
    steps.append(("history.selectSnapshot", {"snapshot": 1}))
    return steps


def session_steps(rows, variant, road):
    """The source taken to the depth, a snapshot of it, then every row."""
    steps = {"16": [("image.mode.bits16", None)], "32": [DEEP]}.get(variant, [])
    steps.append(("history.newSnapshot", {"name": "photo"}))
    for row in rows:
        steps += row_steps(row, variant, path(f"{row.stem()}_{road}_{variant}.png"))
    return steps


SOURCES = ("photo", "inked", "grey", "clear")


def groups():
    """The rows each run holds: those of one picture, and every row that runs alone."""
    out = [(source, [row for row in ROWS if row.source == source and not row.alone]) for source in SOURCES]
    return out + [(row.source, [row]) for row in ROWS if row.alone]


def run_variant(source, rows, variant):
    args = [CLI, "run", path(f"{source}.png")]
    for command, params in session_steps(rows, variant, "run"):
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, cwd=SCRATCH)
    if done.returncode != 0:
        raise AssertionError(f"run on the {source} {SAID[variant]} exited {done.returncode}: {done.stderr.strip()[-2000:]}")


def servers():
    """The served rows at 32 bits and from 8 to 32 in one serve session and one MCP session each,
    saved by the servers' own document methods."""
    served = [row for row in ROWS if row.served]
    for road in ("serve", "mcp"):
        requests = []
        for variant, (source, rows) in ((v, g) for v in ("32", "8to32") for g in groups()):
            rows = [row for row in rows if row.served]
            if not rows:
                continue
            requests.append(("open", f"{source}.png"))
            for command, params in session_steps(rows, variant, road):
                if command == "file.saveACopy":
                    requests.append(("save", os.path.basename(params["path"])))
                elif command == "file.placeEmbedded":
                    # The servers place files through their own document method.
                    requests.append(("place", params["path"]))
                else:
                    requests.append(("execute", (command, params or {})))
        if road == "serve":
            methods = {"open": lambda p: ("doc.open", {"path": p}), "save": lambda p: ("doc.save", {"path": p}),
                       "place": lambda p: ("doc.place", {"path": p}),
                       "execute": lambda c: ("engine.execute", {"command": c[0], "params": c[1]})}
            cli_runs.serve(CLI, [methods[kind](what) for kind, what in requests], *ROOTS, cwd=SCRATCH)
            continue
        tools = {"open": lambda p: ("doc_open", {"path": p}), "save": lambda p: ("doc_save", {"path": p}),
                 "place": lambda p: ("doc_place", {"path": p}),
                 "execute": lambda c: ("command_run", {"id": c[0], "params": c[1]})}
        with cli_runs.mcp(CLI, *ROOTS, cwd=SCRATCH) as ask:
            ask("initialize", {"protocolVersion": "2025-06-18"})
            for kind, what in requests:
                cli_runs.tool(ask, *tools[kind](what))
    return served


def png_layout(file):
    """The bit depth and colour type of a PNG file's header."""
    with open(file, "rb") as f:
        head = f.read(26)
    return head[24], head[25]


def picture(file):
    """Straight colour in levels of 255 (16-bit files unrounded) times alpha, and alpha, as floats."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    scale = 257.0 if x.dtype == np.uint16 else 1.0
    x = x.astype(np.float64) / scale
    if x.ndim == 2:
        x = np.repeat(x[..., None], 3, axis=2)
    colour = x[..., 2::-1] if x.shape[2] >= 3 else x
    alpha = x[..., 3:4] if x.shape[2] == 4 else np.full(x.shape[:2] + (1,), 255.0)
    return np.concatenate([colour * alpha / 255, alpha], axis=2)


def all_around(shown):
    """The pixels that are `shown` here and at their eight neighbours."""
    h, w = shown.shape
    padded = np.pad(shown, 1, mode="edge")
    return np.logical_and.reduce([padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
                                  for dy in (-1, 0, 1) for dx in (-1, 0, 1)])


def region(row, eight):
    """The pixels a row is held at: all of them, those the picture it is held against shows as the
    source picture, or in one of the row's colours, here and all around (an edge pixel may round to
    the colour at 8 bits)."""
    if row.where is None:
        return np.ones(eight.shape[:2], bool)
    if row.where == "source":
        source = picture(path(f"{row.source}.png"))
        return all_around(np.all(np.abs(eight - source) < 0.01, axis=2))
    where = np.zeros(eight.shape[:2], bool)
    for colour in row.where:
        where |= all_around(np.all(np.abs(eight[..., :3] - np.array(hex_levels(colour), float)) < 0.01, axis=2))
    return where


def decibels(a, b):
    mse = float(np.mean((a - b) ** 2))
    return math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def held(row, road, variant):
    """One row's picture at one depth on one road against run's 8-bit one (or the one it names)."""
    name = f"{row.name} {SAID[variant]} on {road}"
    reference = row.against.get(variant, "8")
    eight_file, file = path(f"{row.stem()}_run_{reference}.png"), path(f"{row.stem()}_{road}_{variant}.png")
    eight, got = picture(eight_file), picture(file)
    if got.shape != eight.shape:
        check(False, f"{name}: {got.shape[:2]} pixels, {eight.shape[:2]} at 8 bits")
        return None
    bits, kind = png_layout(file)
    want_bits = row.bits or (8 if variant == "8" else 16)
    check(bits == want_bits, f"{name}: a PNG of {bits} bits")
    check(kind == png_layout(eight_file)[1], f"{name}: PNG colour type {kind}, {png_layout(eight_file)[1]} "
                                             f"{SAID[reference]}")
    where = region(row, eight)
    check(int(where.sum()) >= max(row.least, 1), f"{name}: only {int(where.sum())} pixels of {row.where} "
                                                 f"{SAID[reference]}")
    if not where.any():
        return None
    figure = decibels(eight[where], got[where])
    reason, figures = OTHERWISE.get(row.name, ("", {}))
    if variant in figures:
        check(abs(figure - figures[variant]) <= 0.5, f"{name}: {figure:.1f} dB from the picture {SAID[reference]}, "
                                                     f"where it gives {figures[variant]:.1f} dB ({reason})")
        return figure
    worst = float(np.abs(eight - got)[where].max())
    # Half a level of the 8-bit picture's rounding, and one step of the 16-bit file's.
    check(worst <= row.within + (1 / 257 if row.within < 1 else 1e-9),
          f"{name}: {worst:.2f} levels from the picture {SAID[reference]} ({figure:.1f} dB)")
    return figure


def held_as(row):
    """A row's 8-bit picture against that of the row that makes it the mode's own way."""
    theirs = next(r for r in ROWS if r.name == row.same_as)
    mine, made = picture(path(f"{row.stem()}_run_8.png")), picture(path(f"{theirs.stem()}_run_8.png"))
    if mine.shape != made.shape:
        check(False, f"{row.name}: {mine.shape[:2]} pixels, {made.shape[:2]} as {row.same_as} makes it")
        return
    worst = float(np.abs(mine - made).max())
    check(worst <= row.as_within + 1e-9, f"{row.name} at 8 bits: {worst:.2f} levels from the picture {row.same_as} "
                                      f"makes ({decibels(mine, made):.1f} dB)")


def round_trip():
    """The photo taken to 32 bits and back is the photo, level for level."""
    out = path("round_trip.png")
    done = subprocess.run([CLI, "run", path("photo.png"), "--cmd", "image.mode.bits32", "--cmd", "image.mode.bits8",
                           "--cmd", "file.saveACopy", "--params", json.dumps({"path": out})],
                          capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, f"8 -> 32 -> 8 exited {done.returncode}: {done.stderr.strip()[-500:]}")
    if done.returncode == 0:
        worst = float(np.abs(picture(out) - picture(path("photo.png"))).max())
        check(worst == 0, f"8 -> 32 -> 8: {worst:.1f} levels from the photo")


# ---- Files written of a document, and documents filled from files ----
# Every road that writes a file of a document or fills one from another picture, at 8, 16 and 32
# bits against the same road at 8: of a photo tagged sRGB, and of its grey, at each depth (the
# documents' roads), and of each one's 8-bit PNG, 16-bit PNG and 32-bit file (the files' roads). A 32-bit picture leaves
# linear light as a document leaving 32 bits does, an 8-bit file enters a 32-bit document as a place
# does: each file is the 8-bit road's within its figure (dB over the picture: JPEG's coding gives
# way, GIF's and PNG-8's palettes more), and a web PNG-24 is tagged with the 8-bit one's profile.
# PDFs are read back as the samples of their images (pdfimages), the printed page through an `lp`
# first on PATH that keeps what it is sent.
# The photo in sRGB, and in the grey Image > Mode makes of it; the grey one's 32-bit file a TIFF.
PHOTOS = ("tagged", "grey")


def file_of(photo, depth):
    return {"8": f"{photo}.png", "16": f"{photo}16.png",
            "32": f"{photo}.exr" if photo == "tagged" else f"{photo}.tif"}[depth]

LOSSLESS, JPEG_DB, PALETTE_DB = 45.0, 40.0, 30.0


class Road:
    """A road: its steps on the photo at the depth (given `out`, the folder or file stem it writes
    at, and the photo's own 8-bit file) or on the files it is given (`out` and the files), the files
    it makes (those in `out`'s folder, or `out` with an extension) and the figure it keeps."""

    def __init__(self, name, steps, made, least=LOSSLESS, tagged=False, env=None):
        self.name, self.steps, self.made, self.least, self.tagged, self.env = name, steps, made, least, tagged, env

    def stem(self):
        return "".join(c if c.isalnum() else "_" for c in self.name)


def web(fmt, least, ext):
    return Road(f"file.export.saveForWebLegacy {fmt}",
                lambda out, own: [("file.export.saveForWebLegacy", {"format": fmt, "convertToSrgb": True,
                                                               "path": out + ext})],
                lambda out: [out + ext], least, tagged=fmt == "png24")


def in_folder(out, *names):
    return [os.path.join(out, n) for n in names]


def folder_files(out):
    return sorted(os.path.join(out, n) for n in os.listdir(out)) if os.path.isdir(out) else []


def replaced_by(file, out):
    """A data set whose pixel replacement fills a copy of the photo's layer with `file`, exported."""
    return [("layer.duplicate", {}), ("image.variables.define", {"defs": [
        {"name": "picture", "layer": 3, "type": "pixelReplacement", "method": "asIs"}]}),
            ("image.variables.dataSets", {"dataSets": [
                {"name": "one", "values": [{"variable": "picture", "kind": "pixels", "value": file}]}]}),
            ("file.export.dataSetsAsFiles", {"dir": out})]


def file_at(ext):
    """The one file a road writes at its stem."""
    return lambda out: [out + ext]


DOCUMENT_ROADS = [
    web("png24", LOSSLESS, ".png"), web("jpeg", JPEG_DB, ".jpg"), web("gif", PALETTE_DB, ".gif"),
    web("png8", PALETTE_DB, ".png"),
    Road("file.export.quickExport", lambda out, own: [("file.export.quickExport", {"path": out + ".png"})],
         file_at(".png")),
    Road("file.export.quickExport webp",
         lambda out, own: [("file.export.exportPreferences", {"quickExportFormat": "webp"}),
                           ("file.export.quickExport", {"path": out + ".webp"})], file_at(".webp")),
    Road("file.generate.imageAssets",
         lambda out, own: [("layer.duplicate", {}), ("layer.renameLayer", {"name": "asset.png"}),
                           ("layer.duplicate", {}), ("layer.renameLayer", {"name": "asset.webp"}),
                           ("file.generate.imageAssets", {"on": True, "dir": out}),
                           ("file.generate.imageAssets", {"on": False})],
         lambda out: in_folder(out, "asset.png", "asset.webp")),
    Road("layer.quickExportAsPng", lambda out, own: [("layer.quickExportAsPng", {"path": out + ".png"})],
         file_at(".png")),
    Road("layer.exportAs", lambda out, own: [("layer.exportAs", {"path": out + ".png"})], file_at(".png")),
    Road("file.export.artboardsToFiles",
         lambda out, own: [("layer.new.artboardFromLayers", {}), ("file.export.artboardsToFiles", {"dir": out})],
         folder_files),
    Road("file.export.renderVideo", lambda out, own: [("file.export.renderVideo", {"dir": out})], folder_files),
    Road("file.export.layersToFiles",
         lambda out, own: [("file.export.layersToFiles", {"dir": out, "format": "png"})], folder_files),
    Road("file.export.layerCompsToFiles",
         lambda out, own: [("layerComp.new", {"name": "comp"}), ("file.export.layerCompsToFiles", {"dir": out})],
         folder_files),
    Road("file.export.dataSetsAsFiles",
         lambda out, own: [("layer.duplicate", {}),
                           ("image.variables.define", {"defs": [{"name": "shown", "layer": 2, "type": "visibility"}]}),
                           ("image.variables.dataSets", {"dataSets": [{"name": "one", "values": [
                               {"variable": "shown", "kind": "visibility", "value": True}]}]}),
                           ("file.export.dataSetsAsFiles", {"dir": out})],
         folder_files),
    Road("file.export.dataSetsAsFiles replacing pixels with the photo's 8-bit file",
         lambda out, own: replaced_by(own, out), folder_files),
    # New documents made of the photo's pixels, saved.
    Road("layer.duplicate into a new document",
         lambda out, own: [("layer.duplicate", {"document": "new"}), ("file.saveACopy", {"path": out + ".png"})],
         file_at(".png")),
    Road("select.refineEdge into a new document",
         lambda out, own: [("select.all", {}), ("select.refineEdge", {"output": "newDocument"}),
                           ("file.saveACopy", {"path": out + ".png"})], file_at(".png")),
    Road("file.automate.cropAndStraightenPhotos",
         lambda out, own: [("image.canvasSize", {"width": 200, "height": 160, "extensionColor": "#ffffff"}),
                           ("file.automate.cropAndStraightenPhotos", {}), ("file.saveACopy", {"path": out + ".png"})],
         file_at(".png")),
    Road("file.saveACopy as PDF", lambda out, own: [("file.saveACopy", {"path": out + ".pdf"})], file_at(".pdf")),
    Road("file.print", lambda out, own: [("file.print", {"printer": "Office"})], file_at(".pdf"),
         env=lambda out: {"LP_PDF": out + ".pdf"}),
    Road("file.export.artboardsToPdf",
         lambda out, own: [("layer.new.artboardFromLayers", {}),
                           ("file.export.artboardsToPdf", {"path": out + ".pdf", "quality": 12})],
         file_at(".pdf"), JPEG_DB),
]


STACK = "file.scripts.loadFilesIntoStack"


def stack(order):
    """Load Files into Stack of the files at `order`'s depths ("n" the variant's), each layer shown."""
    return Road(f"{STACK} {order}",
                lambda out, files: [("file.scripts.loadFilesIntoStack", {"paths": files}),
                                    ("file.export.layersToFiles", {"dir": out, "format": "png",
                                                                   "visibleOnly": False})],
                folder_files)


def sheet(depth):
    return Road(f"file.automate.contactSheetII at {depth} bits",
                lambda out, files: [("file.automate.contactSheetII", {
                    "input": files, "units": "pixels", "width": 72, "height": 56, "resolution": 72, "columns": 1,
                    "rows": 1, "caption": False, "depth": depth}), ("file.saveACopy", {"path": out + ".png"})],
                file_at(".png"))


def statistics(order):
    """The mean of a stack of the files at `order`'s depths, saved."""
    return Road(f"file.scripts.statistics mean {order}",
                lambda out, files: [("file.scripts.statistics", {"mode": "mean", "input": files}),
                                    ("file.saveACopy", {"path": out + ".png"})],
                file_at(".png"))


# The files' roads: each given the files of its order ("n" the variant's file, "8" the 8-bit one).
FILE_ROADS = [
    (Road("file.scripts.imageProcessor",
          lambda out, files: [("file.scripts.imageProcessor", {"input": files, "output": out, "format": "png"})],
          folder_files), "n"),
    (sheet(8), "n"), (sheet(16), "n"),
    (Road("file.export.dataSetsAsFiles of an 8-bit document replacing pixels with the file",
          lambda out, files: replaced_by(os.path.basename(files[0]), out), folder_files), "n"),
    (stack("[8, n]"), "8n"), (stack("[n, 8]"), "n8"),
    (statistics("[8, 8, n]"), "88n"), (statistics("[n, 8, 8]"), "n88"),
]


def road_out(road, photo, variant):
    return path(f"road_{photo}_{road.stem()}_{variant}")


def run_steps(source, steps, env=None):
    """The steps in one run on the source; a data set's pictures are read beside it."""
    args = [CLI, "run", source, "--link-root", SCRATCH]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, cwd=SCRATCH,
                          env=dict(os.environ, **(env or {})))
    if done.returncode != 0:
        raise AssertionError(f"run exited {done.returncode}: {done.stderr.strip()[-2000:]}")


def document_roads(photo, variant, bin_folder):
    """Every document road at one depth, each in a run of its own on the photo taken to that depth
    (a print's `lp` is told where to keep the page)."""
    for road in DOCUMENT_ROADS:
        out = road_out(road, photo, variant)
        steps = {"16": [("image.mode.bits16", None)], "32": [DEEP]}.get(variant, []) + road.steps(
            out, file_of(photo, "8"))
        env = {"PATH": bin_folder + os.pathsep + os.environ.get("PATH", "")}
        if road.env:
            env.update(road.env(out))
        run_steps(path(file_of(photo, "8")), steps, env)


def file_roads(photo, variant):
    for road, order in FILE_ROADS:
        files = [path(file_of(photo, variant if k == "n" else k)) for k in order]
        run_steps(path(file_of(photo, "8")), road.steps(road_out(road, photo, variant), files))


def pdf_pictures(file):
    """The samples of the images of a PDF, as PNG files beside it."""
    stem = file[:-4] + "_image"
    subprocess.run(["pdfimages", "-png", file, stem], check=True, capture_output=True, timeout=120)
    folder = os.path.dirname(file)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                  if n.startswith(os.path.basename(stem)) and n.endswith(".png"))


def road_picture(file):
    if file.endswith(".pdf"):
        images = pdf_pictures(file)
        return [picture(f) for f in images]
    if file.endswith(".gif"):
        rgb = np.asarray(Image.open(file).convert("RGB"), np.float64)
        return [np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255.0)], axis=2)]
    return [picture(file)]


def profile_of(file):
    return Image.open(file).info.get("icc_profile")


def held_road(road, name, variant, made, against):
    name = f"{name} at {variant} bits"
    if len(made) != len(against) or not made:
        check(False, f"{name}: {len(made)} files, {len(against)} at 8 bits")
        return None
    worst = math.inf
    for got_file, eight_file in zip(made, against):
        got, eight = road_picture(got_file), road_picture(eight_file)
        if len(got) != len(eight) or any(g.shape != e.shape for g, e in zip(got, eight)):
            check(False, f"{name}: {os.path.basename(got_file)} of other pictures than at 8 bits")
            continue
        for g, e in zip(got, eight):
            worst = min(worst, decibels(g, e))
        if road.tagged:
            check(profile_of(got_file) is not None and profile_of(got_file) == profile_of(eight_file),
                  f"{name}: {os.path.basename(got_file)} not tagged with the 8-bit file's profile")
    check(worst >= road.least, f"{name}: {worst:.1f} dB from the 8-bit road, below {road.least:.0f}")
    return worst


def check_file_roads():
    """Builds the files, runs every road at every depth, and holds each against its 8-bit road."""
    tagged = path(file_of("tagged", "8"))
    Image.open(ASTRONAUT).convert("RGB").crop((150, 30, 246, 102)).save(
        tagged, icc_profile=Image.open(ASTRONAUT).info.get("icc_profile"))
    run_steps(tagged, [("image.mode.grayscale", {}), ("file.saveACopy", {"path": path(file_of("grey", "8"))})])
    for photo in PHOTOS:
        for variant, command in (("16", "image.mode.bits16"), ("32", "image.mode.bits32")):
            run_steps(path(file_of(photo, "8")),
                      [(command, None), ("file.saveACopy", {"path": path(file_of(photo, variant))})])
    bin_folder = path("bin")
    os.makedirs(bin_folder, exist_ok=True)
    lp = os.path.join(bin_folder, "lp")
    with open(lp, "w") as f:
        f.write('#!/bin/sh\ncat > "$LP_PDF"\necho "request id is Office-1 (1 file(s))"\n')
    os.chmod(lp, 0o755)
    jobs = [(document_roads, p, v, bin_folder) for p in PHOTOS for v in ("8", "16", "32")]
    jobs += [(file_roads, p, v) for p in PHOTOS for v in ("8", "16", "32")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda job: job[0](*job[1:]), jobs))
    figures = {}
    for photo in PHOTOS:
        shown = picture(path(file_of(photo, "8")))
        for road in DOCUMENT_ROADS + [r for r, _ in FILE_ROADS]:
            name = f"{road.name} of the {photo} photo"
            if road.name.startswith(STACK):
                # Every layer of a stack is the photo, whatever the depths of the files and the stack.
                for variant in ("8", "16", "32"):
                    made = road.made(road_out(road, photo, variant))
                    check(len(made) == 2, f"{name} at {variant} bits: {len(made)} layers")
                    for file in made:
                        figure = decibels(road_picture(file)[0], shown)
                        check(figure >= LOSSLESS, f"{name} at {variant} bits: {os.path.basename(file)} "
                                                  f"{figure:.1f} dB from the photo")
                        figures[(name, variant)] = min(figures.get((name, variant), math.inf), figure)
                continue
            against = road.made(road_out(road, photo, "8"))
            for variant in ("16", "32"):
                figures[(name, variant)] = held_road(road, name, variant, road.made(road_out(road, photo, variant)),
                                                     against)
    for (name, variant), figure in sorted(figures.items()):
        if figure is not None:
            print(f"road: {name} at {variant} bits: {figure:.1f} dB")
    return len(DOCUMENT_ROADS) + len(FILE_ROADS)

def main():
    global CLI, SCRATCH, ASTRONAUT
    CLI, SCRATCH, astronaut = (os.path.abspath(a) for a in sys.argv[1:4])
    ASTRONAUT = astronaut
    peers.require((astronaut, "python3-skimage"), ("pdfimages", "poppler-utils"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    ROOTS.extend(["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH])
    # Untagged: the sRGB tone curve is what their samples mean.
    photo = Image.open(astronaut).convert("RGB").crop((180, 40, 244, 88))
    photo.save(path("photo.png"), icc_profile=None)
    grey = np.asarray(photo.convert("L"))
    Image.fromarray(grey).save(path("grey.png"))
    Image.fromarray(np.repeat(np.where(grey >= 128, 255, 0).astype(np.uint8)[..., None], 3, axis=2)).save(
        path("inked.png"))
    Image.new("RGBA", photo.size, (0, 0, 0, 0)).save(path("clear.png"))
    photo.transpose(Image.Transpose.FLIP_LEFT_RIGHT).save(path(FLIPPED_PNG), icc_profile=None)
    made = subprocess.run([CLI, "convert", path(FLIPPED_PNG), path(FLIPPED_EXR)], capture_output=True, text=True,
                          timeout=300)
    if made.returncode != 0:
        raise AssertionError(f"convert to OpenEXR exited {made.returncode}: {made.stderr.strip()[-500:]}")
    sources = {source: picture(path(f"{source}.png")) for source in SOURCES}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        served = pool.submit(servers)
        list(pool.map(lambda job: run_variant(*job), [(s, rows, v) for s, rows in groups() for v in VARIANTS]))
        served = served.result()
    round_trip()
    roads = check_file_roads()
    figures = {}
    for row in ROWS:
        eight, source = picture(path(f"{row.stem()}_run_8.png")), sources[row.source]
        check(eight.shape != source.shape or bool(np.any(np.abs(eight - source) > 0.5)),
              f"{row.name}: changes nothing at 8 bits")
        for variant in VARIANTS[1:]:
            figures[(row.name, variant)] = held(row, "run", variant)
        if row.same_as:
            held_as(row)
        if row.served:
            for road in ("serve", "mcp"):
                for variant in ("32", "8to32"):
                    held(row, road, variant)
    for failure in FAILURES:
        print("FAIL:", failure)
    for name, (reason, want) in OTHERWISE.items():
        got = ", ".join(f"{figures.get((name, v)):.1f} dB {SAID[v]}" for v in want)
        print(f"otherwise: {name}: {got} ({reason})")
    if FAILURES:
        sys.exit(1)
    print(f"depth_colour_table: {len(ROWS)} rows at 8, 16 and 32 bits and from 8 to 32 on run, {len(served)} on serve "
          f"and MCP, {len(OTHERWISE)} of them as their rules say, and {roads} roads of files at every depth")


if __name__ == "__main__":
    main()
