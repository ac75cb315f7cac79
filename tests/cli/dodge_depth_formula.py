#!/usr/bin/python3
"""Color Dodge at 8, 16 and 32 bits, on every road that blends in it, against the formula that road
takes. The compositor's roads (a pixel layer set to Color Dodge, a fill layer set to it and a Color
Overlay effect in it) keep bases at or below 1e-4 black; Edit > Fill in that mode takes the shared
channel formula, which has no threshold and lifts every base above black. Ramps hold the deepest
shadows each depth can store (16-bit values 1 to 6 lie below 1e-4).

The formulas, per channel, base b and blend s: the compositor's 0 where b <= 1e-4, the shared one 0
where b is 0; then 1 where s is 1, else min(b / (1 - s), 1); on the document's samples: the file's own
at 8 and 16 bits, in linear light at 32 bits (where the result goes back through the sRGB curve to a
16-bit PNG). Each picture is within a level of its formula. The table ends with the rows a user
meets: a 4 x 4 16-bit picture of 6 under #c0c0c0 and white, and a 32-bit ramp of bases 1e-9 to 1e-1
under a white dodge fill layer.

Usage: dodge_depth_formula.py <ostrel-cli> <scratch folder>
Fails when numpy or OpenCV is not installed.
"""
import os
import shutil
import sys

# The 32-bit ramp goes in and out as OpenEXR.
os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"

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


def dodge(b, s, threshold):
    safe = np.where(s >= 1, 0.5, s)
    return np.where(b <= threshold, 0.0, np.where(s >= 1, 1.0, np.minimum(b / (1 - safe), 1.0)))


COMPOSITOR, SHARED = 0.0001, 0.0


def expected(ramp, top, colour, linear, threshold):
    """The formula over the ramp's samples (0..top) under the grey `colour` (0..255), in the file's scale."""
    b, s = ramp.astype(np.float64) / top, np.float64(colour) / 255
    if linear:
        return encode(dodge(decode(b), decode(s), threshold)) * top
    return dodge(b, s, threshold) * top


def roads(colour):
    """Each road that blends in Color Dodge: its name, its steps and the threshold of its formula."""
    hex_colour = "#" + f"{colour:02x}" * 3
    return [
        ("layer", [("layer.new.layer", None), ("edit.fill", {"contents": "color", "color": hex_colour}),
                   ("layer.setProps", {"blend": "ColorDodge"})], COMPOSITOR),
        ("fill layer", [("layer.newFillLayer.solidColor", {"color": hex_colour}),
                        ("layer.setProps", {"blend": "ColorDodge"})], COMPOSITOR),
        ("Color Overlay", [("layer.duplicate", None),
                           ("layer.layerStyle.colorOverlay", {"color": hex_colour, "blend": "colorDodge"})],
         COMPOSITOR),
        ("Edit > Fill", [("edit.fill", {"contents": "color", "color": hex_colour, "mode": "colorDodge"})], SHARED),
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
            for road, steps, threshold in roads(colour):
                want = expected(ramp, top, colour, linear, threshold)
                out = os.path.join(scratch, f"{depth}-{colour:x}-{road.replace(' ', '_').replace('>', '')}.png")
                cli_runs.run_saved(cli, source, before + steps, out)
                got = cv2.imread(out, cv2.IMREAD_UNCHANGED)[..., 0].astype(np.float64)
                off = np.abs(got - want)
                if off.max() > 1:
                    worst = np.unravel_index(off.argmax(), off.shape)
                    failures.append(f"{road} #{colour:02x} at {depth} bits: base {ramp[worst]} gives "
                                    f"{got[worst]:.0f}, the formula {want[worst]:.1f} ({int((off > 1).sum())} pixels off)")

    # A 16-bit shadow of 6: black through the compositor's roads, 24 and white through Edit > Fill.
    six = os.path.join(scratch, "six.png")
    cv2.imwrite(six, np.full((4, 4, 3), 6, np.uint16))
    for colour, through_fill in ((0xC0, 24), (0xFF, 65535)):
        for road, steps, threshold in roads(colour):
            out = os.path.join(scratch, f"six-{colour:x}-{road.replace(' ', '_').replace('>', '')}.png")
            cli_runs.run_saved(cli, six, steps, out)
            got = cv2.imread(out, cv2.IMREAD_UNCHANGED)
            want = 0 if threshold == COMPOSITOR else through_fill
            if not (got == want).all():
                failures.append(f"6 of 65535 under {road} #{colour:02x}: {sorted(set(got.ravel().tolist()))}, "
                                f"not {want}")

    # Bases 1e-9 to 1e-1 (linear light) under a white dodge fill layer: those above 1e-4 turn white, the
    # others stay black.
    bases = np.geomspace(1e-9, 1e-1, 4096, dtype=np.float32).reshape(64, 64)
    ramp32 = os.path.join(scratch, "ramp32.exr")
    cv2.imwrite(ramp32, np.dstack([bases] * 3))
    out = os.path.join(scratch, "ramp32-white.exr")
    cli_runs.run_saved(cli, ramp32, roads(0xFF)[1][1], out)
    got = cv2.imread(out, cv2.IMREAD_UNCHANGED)[..., 0]
    white, black = int((got >= 1).sum()), int((got == 0).sum())
    if white != int((bases > 0.0001).sum()) or white + black != bases.size:
        failures.append(f"32-bit ramp under a white dodge fill layer: {white} white, {black} black of 4096, "
                        f"not {int((bases > 0.0001).sum())} white and the rest black")

    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("Color Dodge: 4 roads at 8, 16 and 32 bits give their formulas")


if __name__ == "__main__":
    main()
