#!/usr/bin/python3
"""A PNG holds the layout of the document's picture, on run, serve and MCP: RGB and grey documents of
8, 16 and 32 bits, opaque or transparent, with a black square on white (two colours, which a writer
that reduces colour types stores as a palette or at one bit), a few words of text, or nothing but
their background, carry colour type 2, 6, 0 or 4 at 8 or 16 bits. pngcheck finds each file sound, and
Pillow opens it in the mode of that layout, so that numpy.asarray of it gives the samples (not
palette indices or booleans). serve's doc.render, an RGBA picture by its design, is colour type 6.

Usage: png_layout_roads.py <ostrel-cli> <scratch folder>
Fails when pngcheck, numpy or Pillow is not installed.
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


def main():
    program, scratch = sys.argv[1:3]
    peers.require(("pngcheck", "pngcheck"))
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
    print("png_layout_roads: every PNG keeps its document's layout")


if __name__ == "__main__":
    main()
