#!/usr/bin/python3
"""Color Dodge gives the mode's formula at 8, 16 and 32 bits, on every road that blends in it: a fill
layer set to Color Dodge, a Color Overlay effect in Color Dodge and Edit > Fill in that mode, over
ramps that hold the deepest shadows each depth can store (16-bit values 1 to 6 lie below 1e-4).

The formula, per channel, base b and blend s: 0 where b is 0, 1 where s is 1, else min(b / (1 - s), 1),
on the document's samples: the file's own at 8 and 16 bits, in linear light at 32 bits (where the
result goes back through the sRGB curve to a 16-bit PNG). Each picture is within a level of it, and
under white no base above black stays black.

Usage: dodge_depth_formula.py <ostrel-cli> <scratch folder>
Fails when numpy or OpenCV is not installed.
"""
import os
import shutil
import sys

import cli_runs
import peers

try:
    import cv2
    import numpy as np
except ImportError as error:
    peers.missing_module(error)


def decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def encode(v):
    return np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(np.maximum(v, 0), 1 / 2.4) - 0.055)


def dodge(b, s):
    safe = np.where(s >= 1, 0.5, s)
    return np.where(b <= 0, 0.0, np.where(s >= 1, 1.0, np.minimum(b / (1 - safe), 1.0)))


def expected(ramp, top, colour, linear):
    """The formula over the ramp's samples (0..top) under the grey `colour` (0..255), in the file's scale."""
    b, s = ramp.astype(np.float64) / top, np.float64(colour) / 255
    if linear:
        return encode(dodge(decode(b), decode(s))) * top
    return dodge(b, s) * top


def roads(colour):
    hex_colour = "#" + f"{colour:02x}" * 3
    return [
        ("fill layer", [("layer.newFillLayer.solidColor", {"color": hex_colour}),
                        ("layer.setProps", {"blend": "ColorDodge"})]),
        ("Color Overlay", [("layer.duplicate", None),
                           ("layer.layerStyle.colorOverlay", {"color": hex_colour, "blend": "colorDodge"})]),
        ("Edit > Fill", [("edit.fill", {"contents": "color", "color": hex_colour, "mode": "colorDodge"})]),
    ]


def main():
    cli, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    ramp8 = np.arange(256, dtype=np.uint8).reshape(16, 16)
    ramp16 = np.arange(32 * 32, dtype=np.uint16).reshape(32, 32)
    files = {}
    for name, ramp in (("ramp8.png", ramp8), ("ramp16.png", ramp16)):
        files[name] = os.path.join(scratch, name)
        cv2.imwrite(files[name], np.dstack([ramp] * 3))
    # Depth, source ramp, its top value, steps before the road, blending in linear light.
    depths = [(8, ramp8, 255, files["ramp8.png"], [], False),
              (16, ramp16, 65535, files["ramp16.png"], [], False),
              (32, ramp16, 65535, files["ramp16.png"], [("image.mode.bits32", None)], True)]
    failures = []
    for depth, ramp, top, source, before, linear in depths:
        for colour in (0xC0, 0xFF):
            want = expected(ramp, top, colour, linear)
            for road, steps in roads(colour):
                out = os.path.join(scratch, f"{depth}-{colour:x}-{road.replace(' ', '_').replace('>', '')}.png")
                cli_runs.run_saved(cli, source, before + steps, out)
                got = cv2.imread(out, cv2.IMREAD_UNCHANGED)[..., 0].astype(np.float64)
                label = f"{road} #{colour:02x} at {depth} bits"
                off = np.abs(got - want)
                if off.max() > 1:
                    worst = np.unravel_index(off.argmax(), off.shape)
                    failures.append(f"{label}: base {ramp[worst]} gives {got[worst]:.0f}, the formula "
                                    f"{want[worst]:.1f} ({int((off > 1).sum())} pixels off)")
                black = int(((got == 0) & (ramp > 0)).sum())
                if black:
                    failures.append(f"{label}: {black} pixels above black came out black")
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("Color Dodge: 3 roads at 8, 16 and 32 bits give the formula")


if __name__ == "__main__":
    main()
