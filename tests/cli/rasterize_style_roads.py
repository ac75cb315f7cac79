#!/usr/bin/python3
"""Rasterize Layer Style on a type, a shape and a fill layer with a stroke, on run and serve: the layer
becomes a pixel layer, and the picture is the live one, sample for sample (the type's glyph edges
blend over its stroke with the text gamma, as they did live). One undo gives the live layer back.

Usage: rasterize_style_roads.py <ostrel-cli> <scratch folder>
Fails when numpy or Pillow is not installed.
"""
import json
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image
except ImportError as error:
    peers.missing_module(error)

NEW = {"width": 200, "height": 120, "mode": "rgb", "depth": 8}
STROKE = ("layer.layerStyle.stroke", {"size": 4, "color": "#ff0000"})
# A name for each kind of layer, the steps that make it, and the kind layer.list gives it.
KINDS = [
    ("type", [("type.create", {"x": 20, "y": 70, "text": "Hello", "size": 40, "font": "DejaVu Sans",
                               "color": "#2050c0"})], "Type"),
    ("shape", [("shape.create", {"kind": "ellipse", "rect": [30, 20, 120, 80], "fill": "#20a040"})], "Shape"),
    ("fill", [("select.rect", {"x": 30, "y": 20, "width": 100, "height": 60}),
              ("layer.newFillLayer.solidColor", {"color": "#a02080"})], "Fill"),
]


def run_new(program, steps, out):
    """ostrel-cli run on a new document with the (command, params) steps, saved to `out`."""
    args = [program, "run", "--new", json.dumps(NEW)]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args + ["--out", out], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{steps}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}"


def samples(path):
    return np.asarray(Image.open(path).convert("RGBA")).astype(int)


def same_picture(label, live, baked):
    a, b = samples(live), samples(baked)
    differ = int((np.abs(a - b).max(axis=2) > 0).sum())
    assert differ == 0, f"{label}: {differ} pixels differ from the live picture, by up to {np.abs(a - b).max()}"
    red = (a[..., 0] > 200) & (a[..., 1] < 60) & (a[..., 2] < 60)
    assert red.sum() > 100, f"{label}: the stroke is not in the picture"


def kind_of(listing):
    return next(l["kind"] for l in listing["layers"] if l["active"])


def main():
    program, scratch = sys.argv[1:3]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    requests = []
    for name, make, _ in KINDS:
        live, baked = os.path.join(scratch, f"{name}_live.png"), os.path.join(scratch, f"{name}_run.png")
        args = make + [STROKE]
        run_new(program, args, live)
        run_new(program, args + [("layer.rasterize.layerStyle", None)], baked)
        same_picture(f"{name} on run", live, baked)
        requests += [("doc.new", NEW)] + [("engine.execute", {"command": c, "params": p}) for c, p in args]
        requests += [("doc.save", {"path": f"{name}_serve_live.png"}),
                     ("engine.execute", {"command": "layer.rasterize.layerStyle", "params": {}}),
                     ("doc.save", {"path": f"{name}_serve.png"}),
                     ("engine.execute", {"command": "layer.list", "params": {}}),
                     ("engine.execute", {"command": "edit.undo", "params": {}}),
                     ("engine.execute", {"command": "layer.list", "params": {}}),
                     ("doc.close", {})]
    replies = cli_runs.serve(program, requests, "--automation-read-root", scratch, "--automation-write-root", scratch,
                             cwd=scratch)
    listings = [r for (method, params), r in zip(requests, replies)
                if method == "engine.execute" and params["command"] == "layer.list"]
    for n, (name, _, kind) in enumerate(KINDS):
        same_picture(f"{name} on serve", os.path.join(scratch, f"{name}_serve_live.png"),
                     os.path.join(scratch, f"{name}_serve.png"))
        baked, undone = kind_of(listings[2 * n]), kind_of(listings[2 * n + 1])
        assert baked == "Pixel", f"{name} on serve: rasterized, the layer is a {baked} layer"
        assert undone == kind, f"{name} on serve: one undo gives a {undone} layer, not the {kind} layer"
    print("ok: type, shape and fill layers' styles rasterize to their live pictures on run and serve")


if __name__ == "__main__":
    main()
