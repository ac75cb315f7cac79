#!/usr/bin/python3
"""A PNG holds the layout of the document's picture, on run, serve and MCP: RGB and grey documents of
8, 16 and 32 bits, opaque or transparent, with a black square on white (two colours, which a writer
that reduces colour types stores as a palette or at one bit), a few words of text, or nothing but
their background, carry colour type 2, 6, 0 or 4 at 8 or 16 bits. pngcheck finds each file sound, and
Pillow opens it in the mode of that layout, so that numpy.asarray of it gives the samples (not
palette indices or booleans). serve's doc.render, an RGBA picture by its design, is colour type 6.

A photo stays opaque through Image Size with every method, up and down, and through Free Transform,
Warp, Perspective Warp and Liquify, at 8, 16 and 32 bits: its PNG is colour type 2 and its TIFF holds
three samples a pixel (tiffinfo), where the float sums of a 32-bit layer's alpha once came out a hair
short of one; so does a photo's layer blurred (Gaussian Blur by its kernel and by boxes, Box Blur),
as a pixel layer and as a smart object's filter, whose kernel's taps and boxes' means once summed ones
to a hair below one. A picture that is a little transparent everywhere keeps its alpha through the
resamples and warps. So does a mesh warp over part of the photo whose frame stays put while its
inside moves, where the warped box's edge once faded into the cleared box, a light frame in the photo.

Usage: png_layout_roads.py <ostrel-cli> <scratch folder> <an opaque RGB photo (skimage's astronaut)>
Fails when pngcheck, tiffinfo, numpy, Pillow or the photo is not installed.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image
except ImportError as error:
    peers.missing_module(error)

SQUARE = [("select.rect", {"x": 8, "y": 6, "width": 20, "height": 14, "antiAlias": False}),
          ("edit.fill", {"contents": "color", "color": "#000000"}), ("select.deselect", None)]
TEXT = [("type.create", {"box": [4, 4, 90, 40], "font": "DejaVu Sans", "size": 9, "text": "Lorem ipsum"})]

# name, the new document, its steps, the IHDR's colour type and depth, Pillow's mode, and the shape
# and type numpy gives of it.
CASES = [
    ("RGB, a black square", {"mode": "rgb", "depth": 8}, SQUARE, 2, 8, "RGB", 3, np.uint8),
    ("RGB, a black square on clear", {"mode": "rgb", "depth": 8, "background": "transparent"}, SQUARE, 6, 8, "RGBA", 4,
     np.uint8),
    ("RGB, text", {"mode": "rgb", "depth": 8}, TEXT, 2, 8, "RGB", 3, np.uint8),
    ("RGB, white", {"mode": "rgb", "depth": 8}, [], 2, 8, "RGB", 3, np.uint8),
    ("RGB 16-bit, a black square", {"mode": "rgb", "depth": 16}, SQUARE, 2, 16, None, None, None),
    ("RGB 32-bit, a black square on clear", {"mode": "rgb", "depth": 32, "background": "transparent"}, SQUARE, 6, 16,
     None, None, None),
    ("grey, a black square", {"mode": "gray", "depth": 8}, SQUARE, 0, 8, "L", 0, np.uint8),
    ("grey, a black square on clear", {"mode": "gray", "depth": 8, "background": "transparent"}, SQUARE, 4, 8, "LA", 2,
     np.uint8),
    ("grey, white", {"mode": "gray", "depth": 8}, [], 0, 8, "L", 0, np.uint8),
    # Pillow's versions open 16-bit grey as I;16 or as I.
    ("grey 16-bit, a black square", {"mode": "gray", "depth": 16}, SQUARE, 0, 16, ("I;16", "I"), 0, None),
]
SIZE = {"width": 96, "height": 48}

RESAMPLES = ["nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper", "bicubicAutomatic", "lanczos",
             "preserveDetails"]
PERCENTS = [200, 50, 37]

BLURS = [(f"Gaussian Blur {r}", "filter.blur.gaussianBlur", {"radius": r}) for r in (0.3, 2, 4, 20)] + \
        [(f"Box Blur {r}", "filter.blur.boxBlur", {"radius": r}) for r in (3, 20)]


def framed_mesh(rect, first, second):
    """A custom warp over `rect` whose 12 boundary control points stay on its frame and whose 4 inner
    ones move: the first column and row by `first`, the second by `second`."""
    x0, y0, x1, y1 = rect
    points = []
    for j in range(4):
        for i in range(4):
            x, y = x0 + (x1 - x0) * i / 3, y0 + (y1 - y0) * j / 3
            if 0 < i < 3 and 0 < j < 3:
                x += (first if i == 1 else second)[0]
                y += (first if j == 1 else second)[1]
            points.append([x, y])
    return {"style": "custom", "rect": rect, "mesh": {"us": [0, 1], "vs": [0, 1], "points": points}}


# Geometry that leaves the canvas covered: what a photo was opaque over stays opaque.
WARPS = [
    ("Free Transform", "edit.transform", {"scaleX": 130, "scaleY": 125, "rotate": 4}),
    ("Warp", "edit.transform.warp", {"style": "bulge", "bend": 20}),
    ("Mesh Warp keeping its frame", "edit.transform.warp", framed_mesh([20, 20, 140, 100], (14, -9), (-11, 7))),
    ("Perspective Warp", "edit.perspectiveWarp", {"planes": [{"src": [[0, 0], [160, 0], [160, 120], [0, 120]],
                                                              "dst": [[-12, -9], [170, -3], [176, 128], [-4, 126]]}]}),
    ("Liquify", "filter.liquify", {"strokes": [{"tool": "forwardWarp", "size": 60, "points": [[60, 50], [90, 70]]}]}),
]


def ihdr(path):
    with open(path, "rb") as f:
        data = f.read(33)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path}: not a PNG"
    depth, colour = struct.unpack(">BB", data[24:26])
    return colour, depth


def holds_layout(label, path, colour, depth, mode, channels, dtype):
    got = ihdr(path)
    assert got == (colour, depth), f"{label}: colour type {got[0]} at {got[1]} bits, not {colour} at {depth}"
    done = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"{label}: pngcheck: {done.stdout}{done.stderr}"
    if mode:
        image = Image.open(path)
        assert image.mode in (mode if isinstance(mode, tuple) else (mode,)), \
            f"{label}: Pillow opens it as {image.mode}, not {mode}"
        samples = np.asarray(image)
        shape = (SIZE["height"], SIZE["width"]) + ((channels,) if channels else ())
        assert samples.shape == shape, f"{label}: numpy gives {samples.shape}, not {shape}"
        if dtype:
            assert samples.dtype == dtype, f"{label}: numpy gives {samples.dtype}"
        # The square is black and its surroundings white (or clear) in the samples themselves.
        if channels in (0, 3):
            corner = samples[10, 12] if channels == 0 else samples[10, 12, 0]
            outside = samples[40, 80] if channels == 0 else samples[40, 80, 0]
            if "square" in label:
                assert int(corner) == 0 and int(outside) == samples.max(), f"{label}: the square is not in the samples"
    print(f"ok: {label}: colour type {colour} at {depth} bits")


def tiff_samples(path):
    """Samples per pixel of a TIFF file, as tiffinfo reads them."""
    done = subprocess.run(["tiffinfo", path], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"{path}: tiffinfo: {done.stderr}"
    for line in done.stdout.splitlines():
        if "Samples/Pixel:" in line:
            return int(line.split("Samples/Pixel:")[1].split()[0])
    raise AssertionError(f"{path}: tiffinfo gives no Samples/Pixel")


def geometry_keeps_opacity(program, scratch, photo):
    """The table of resamples and warps at each depth, through one serve session, and the issue's own
    run: an opaque photo's files hold no alpha, a translucent picture's hold it."""
    shutil.copy(photo, os.path.join(scratch, "photo.png"))
    steps = [(f"Image Size {method} {percent} %", "image.imageSize", {"percent": percent, "resample": method})
             for method in RESAMPLES for percent in PERCENTS] + WARPS
    requests, files = [], []
    for depth in (8, 16, 32):
        for opaque in (True, False):
            if opaque:
                requests += [("doc.open", {"path": "photo.png"}),
                             ("engine.execute", {"command": "image.crop", "params": {"x": 180, "y": 40, "width": 160,
                                                                                      "height": 120}})]
            else:
                requests += [("doc.new", {"width": 160, "height": 120, "background": "transparent"}),
                             ("engine.execute", {"command": "edit.fill", "params": {"color": "#4080c0", "opacity": 60}})]
            if depth != 8:
                requests.append(("engine.execute", {"command": f"image.mode.bits{depth}", "params": {}}))
            for n, (name, command, params) in enumerate(steps):
                # Translucent pictures: a sample of the rows is enough.
                if not opaque and n % 5:
                    continue
                stem = f"geometry_{depth}_{'opaque' if opaque else 'translucent'}_{n}"
                requests += [("engine.execute", {"command": command, "params": params}),
                             ("doc.save", {"path": stem + ".png"}), ("doc.save", {"path": stem + ".tif"}),
                             ("engine.execute", {"command": "edit.undo", "params": {}})]
                files.append((f"{name} at {depth} bits, {'opaque' if opaque else 'translucent'}", stem, depth, opaque))
            requests.append(("doc.close", {}))
    # Blurs of an opaque layer (not the Background) and of a smart object's filter, by the exact
    # kernel and by the box passes (Box Blur 20 and Gaussian 20 have widths whose reciprocal times the
    # width rounds below 1).
    for depth in (8, 16, 32):
        requests += [("doc.open", {"path": "photo.png"}),
                     ("engine.execute", {"command": "image.crop", "params": {"x": 180, "y": 40, "width": 160,
                                                                              "height": 120}})]
        if depth != 8:
            requests.append(("engine.execute", {"command": f"image.mode.bits{depth}", "params": {}}))
        for road, first in (("a layer", "layer.new.layerFromBackground"),
                            ("a smart filter", "layer.smartObjects.convertToSmartObject")):
            for name, command, params in BLURS:
                stem = f"blur_{depth}_{first.split('.')[-1]}_{command.split('.')[-1]}_{params['radius']}"
                requests += [("engine.execute", {"command": first, "params": {}}),
                             ("engine.execute", {"command": command, "params": params}),
                             ("doc.save", {"path": stem + ".png"}), ("doc.save", {"path": stem + ".tif"}),
                             ("engine.execute", {"command": "edit.undo", "params": {}}),
                             ("engine.execute", {"command": "edit.undo", "params": {}})]
                files.append((f"{name} as {road} at {depth} bits", stem, depth, True))
        requests.append(("doc.close", {}))
    cli_runs.serve(program, requests, "--automation-read-root", scratch, "--automation-write-root", scratch,
                   cwd=scratch)
    # The issue's own command line: Lanczos at 200 % of the whole photo at 32 bits.
    for suffix in ("png", "tif"):
        cli_runs.run_saved(program, photo, [("image.mode.bits32", None),
                                            ("image.imageSize", {"percent": 200, "resample": "lanczos"})],
                           os.path.join(scratch, f"issue_run.{suffix}"))
    files.append(("run: 32 bits, Lanczos 200 %", "issue_run", 32, True))
    for suffix in ("png", "tif"):
        cli_runs.run_saved(program, photo, [("image.mode.bits32", None),
                                            ("layer.smartObjects.convertToSmartObject", None),
                                            ("filter.blur.gaussianBlur", {"radius": 2})],
                           os.path.join(scratch, f"blur_run.{suffix}"))
    files.append(("run: 32 bits, a smart object's Gaussian Blur 2", "blur_run", 32, True))
    # A mesh warp over the middle of the whole photo that keeps its frame: no light rectangle.
    for suffix in ("png", "tif"):
        cli_runs.run_saved(program, photo, [("edit.transform.warp", framed_mesh([100, 100, 400, 400], (30, 25),
                                                                                (-20, -15)))],
                           os.path.join(scratch, f"framed_mesh_run.{suffix}"))
    files.append(("run: a mesh warp keeping its frame", "framed_mesh_run", 8, True))
    for label, stem, depth, opaque in files:
        colour, bits = ihdr(os.path.join(scratch, stem + ".png"))
        expected = (2 if opaque else 6, 8 if depth == 8 else 16)
        assert (colour, bits) == expected, f"{label}: PNG colour type {colour} at {bits} bits, not {expected}"
        samples = tiff_samples(os.path.join(scratch, stem + ".tif"))
        assert samples == (3 if opaque else 4), f"{label}: the TIFF holds {samples} samples a pixel"
    print(f"ok: {len(files)} resampled, warped and transformed pictures keep their opacity in PNG and TIFF")


def main():
    program, scratch, photo = sys.argv[1:4]
    peers.require(("pngcheck", "pngcheck"), ("tiffinfo", "libtiff-tools"), (photo, "python3-skimage"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    roots = ["--automation-read-root", scratch, "--automation-write-root", scratch]
    requests, calls = [], []
    for n, (name, new, steps, *_) in enumerate(CASES):
        document = {**SIZE, **new}
        args = [program, "run", "--new", json.dumps(document)]
        for command, params in steps:
            args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
        out = os.path.join(scratch, f"case{n}_run.png")
        done = subprocess.run(args + ["--out", out], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"{name}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}"
        requests.append(("doc.new", document))
        calls.append(("doc_new", document))
        for command, params in steps:
            requests.append(("engine.execute", {"command": command, "params": params or {}}))
            calls.append(("command_run", {"id": command, "params": params or {}}))
        requests.append(("doc.save", {"path": f"case{n}_serve.png"}))
        calls.append(("doc_save", {"path": f"case{n}_mcp.png"}))
        requests.append(("doc.close", {}))
        calls.append(("doc_close", {}))
    requests += [("doc.new", {**SIZE, "mode": "gray", "depth": 8}), *[
        ("engine.execute", {"command": c, "params": p or {}}) for c, p in SQUARE],
                 ("doc.render", {"path": "render.png", "maxSide": 0})]
    cli_runs.serve(program, requests, *roots, cwd=scratch)
    with cli_runs.mcp(program, *roots, cwd=scratch) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        for name, arguments in calls:
            cli_runs.tool(ask, name, arguments)
    for n, (name, _, _, colour, depth, mode, channels, dtype) in enumerate(CASES):
        for road in ("run", "serve", "mcp"):
            holds_layout(f"{name} on {road}", os.path.join(scratch, f"case{n}_{road}.png"), colour, depth, mode,
                         channels, dtype)
    holds_layout("doc.render of a grey square", os.path.join(scratch, "render.png"), 6, 8, "RGBA", 4, np.uint8)
    geometry_keeps_opacity(program, scratch, photo)
    print("png_layout_roads: every PNG keeps its document's layout")


if __name__ == "__main__":
    main()
