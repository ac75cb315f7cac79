#!/usr/bin/python3
"""Rasterize Layer Style on a type, a shape and a fill layer with a stroke, on run and serve: the layer
becomes a pixel layer, and the picture is the live one, sample for sample (the type's glyph edges
blend over its stroke with the text gamma, as they did live). One undo gives the live layer back.
Over layers below, a style whose blending the baked layer cannot keep (an effect drawn onto those
layers in a mode of its own, an effect that takes the layer's own mode once baked) is named in a
warning, and every other keeps the live picture within a level.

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


# A layer of a blue square over a backdrop of two colours, styled: (label, steps, the warning).
# Rendered alone, an effect drawn onto the layers below has nothing to blend with, and the baked
# pixels all take the layer's own mode: the picture changes, and the command says so.
BACKDROP = [("select.rect", {"x": 0, "y": 0, "width": 100, "height": 120}),
            ("edit.fill", {"contents": "color", "color": "#406080"}),
            ("select.rect", {"x": 100, "y": 0, "width": 100, "height": 120}),
            ("edit.fill", {"contents": "color", "color": "#c08040"}),
            ("layer.new.layer", None),
            ("select.rect", {"x": 60, "y": 30, "width": 80, "height": 60}),
            ("edit.fill", {"contents": "color", "color": "#3060c0"}),
            ("select.deselect", None)]
GLOW = {"color": "#ffff00", "size": 20, "spread": 30}
SHADOW = {"color": "#ff0000", "distance": 12, "size": 4, "blend": "normal", "opacity": 90}
MULTIPLY = ("layer.setProps", {"blend": "Multiply"})
BLENDS = [
    ("a Screen Outer Glow", [("layer.layerStyle.outerGlow", {**GLOW, "blend": "screen"})],
     "Layer 1's Outer Glow is baked without its Screen blend with the layers below"),
    ("a Normal Outer Glow", [("layer.layerStyle.outerGlow", {**GLOW, "blend": "normal"})], None),
    ("a Multiply Color Overlay", [("layer.layerStyle.colorOverlay", {"color": "#ff8000", "blend": "multiply"})],
     None),
    ("a Normal Drop Shadow of a Multiply layer", [MULTIPLY, ("layer.layerStyle.dropShadow", SHADOW)],
     "Layer 1's Drop Shadow takes the layer's Multiply blend once baked"),
    ("a Color Overlay of a Multiply layer", [MULTIPLY, ("layer.layerStyle.colorOverlay", {"color": "#ff8000"})],
     "Layer 1's Color Overlay takes the layer's Multiply blend once baked"),
    ("a Color Overlay of a Multiply layer blending its interior", [
        MULTIPLY, ("layer.layerStyle.colorOverlay", {"color": "#ff8000"}),
        ("layer.layerStyle.blendingOptions", {"blendInteriorEffectsAsGroup": True})], None),
]


def blends_kept_or_told(program, scratch):
    """Each styled layer of BLENDS over the backdrop, live and baked: the picture within a level where
    no warning is given, the warning given where it changes."""
    for n, (label, styling, warning) in enumerate(BLENDS):
        live, baked = os.path.join(scratch, f"blend{n}_live.png"), os.path.join(scratch, f"blend{n}_baked.png")
        run_new(program, BACKDROP + styling, live)
        args = [program, "run", "--new", json.dumps(NEW)]
        for command, params in BACKDROP + styling + [("layer.rasterize.layerStyle", None)]:
            args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
        done = subprocess.run(args + ["--out", baked], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"{label}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}"
        result = json.loads(done.stdout.splitlines()[-1])["result"]
        told = result.get("warnings", [])
        assert told == ([warning] if warning else []), f"{label}: warnings {told}"
        assert (f"warning: {warning}" in done.stderr) == bool(warning), f"{label}: standard error {done.stderr}"
        off = int(np.abs(samples(live) - samples(baked)).max())
        if warning:
            assert off > 16, f"{label}: warned of, but the baked picture is the live one (up to {off} levels off)"
        else:
            assert off <= 1, f"{label}: the baked picture is up to {off} levels from the live one"
    print(f"ok: {len(BLENDS)} styles baked over a backdrop keep their picture or say what they lose")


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
    blends_kept_or_told(program, scratch)


if __name__ == "__main__":
    main()
