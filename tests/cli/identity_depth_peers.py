#!/usr/bin/python3
"""An identity adjustment changes no sample, run the way users run it: on noise in RGB, Gray, CMYK
and Lab at 8, 16 and 32 bits, the destructive command, the adjustment layer saved flat and the
adjustment layer flattened then saved each give a TIFF whose samples, as libvips reads them, are
bit for bit those of the document saved without it. Noise holds odd 16-bit values, which tables of
32768 steps cannot keep, and float fractions, which a formula of rounded constants moves.

The kinds stand for the roads an identity can take: Levels and Curves (tone tables: the RGB stack,
the ink tables, the stored Lab form), Exposure and Photo Filter (formulas, the ink and Lab round
trips), Hue/Saturation (the inverted-ink evaluation) and Color Lookup (a table given as data).

Usage: identity_depth_peers.py <ostrel-cli> <scratch folder> [mode]
With a mode (RGB, Gray, CMYK or Lab) only its documents are tried, so that the modes can run side
by side. Fails when ImageMagick, libvips or numpy is missing.
"""
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
except ImportError as e:
    peers.missing_module(e)

CUBE = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"
KINDS = [
    ("levels", {}),
    ("curves", {}),
    ("exposure", {}),
    ("photoFilter", {"density": 0}),
    ("hueSaturation", {}),
    ("colorLookup", {"data": CUBE, "fileName": "identity.cube"}),
]
MODES = {"RGB": [], "Gray": ["image.mode.grayscale"], "CMYK": ["image.mode.cmyk"], "Lab": ["image.mode.lab"]}
DEPTHS = {"8-bit": ["image.mode.bits8"], "16-bit": [], "32-bit": ["image.mode.bits32"]}
VIPS_TYPES = {"uchar": np.uint8, "char": np.int8, "ushort": np.uint16, "short": np.int16, "float": np.float32}


class Runner:
    def __init__(self, cli, scratch):
        self.cli, self.scratch, self.count = cli, scratch, 0

    def save(self, source, steps):
        """ostrel-cli run on a file with (command, params) steps, saved as TIFF: its path."""
        self.count += 1
        return cli_runs.run_saved(self.cli, source, steps, os.path.join(self.scratch, f"out{self.count}.tif"))


def samples(path):
    """The samples libvips reads, with their band format."""
    fmt = subprocess.run(["vipsheader", "-f", "format", path], capture_output=True, text=True,
                         check=True).stdout.strip()
    fmt = fmt.rsplit("_", 1)[-1].rstrip(")").lower()
    raw = path + ".raw"
    subprocess.run(["vips", "rawsave", path, raw], check=True, timeout=300)
    return fmt, np.fromfile(raw, dtype=VIPS_TYPES[fmt])


def main():
    cli, scratch = sys.argv[1], sys.argv[2]
    modes = {m: MODES[m] for m in sys.argv[3:]} if len(sys.argv) > 3 else MODES
    peers.require(("convert", "imagemagick"), ("vips", "libvips-tools"), ("vipsheader", "libvips-tools"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    noise = os.path.join(scratch, "noise.png")
    subprocess.run(["convert", "-size", "48x32", "-seed", "95", "xc:", "+noise", "Random", "-depth", "16", noise],
                   check=True, timeout=300)
    runner = Runner(cli, scratch)
    failures, checked = [], 0
    for mode, to_mode in modes.items():
        for depth, to_depth in DEPTHS.items():
            base = runner.save(noise, [(c, None) for c in to_mode + to_depth])
            fmt, want = samples(base)
            for kind, params in KINDS:
                roads = {
                    "command": [(f"image.adjustments.{kind}", params)],
                    "layer saved flat": [(f"layer.newAdjustmentLayer.{kind}", params)],
                    "layer flattened": [(f"layer.newAdjustmentLayer.{kind}", params), ("layer.flattenImage", None)],
                }
                for road, steps in roads.items():
                    got_fmt, got = samples(runner.save(base, steps))
                    checked += 1
                    what = f"{kind} at identity, {mode} {depth}, {road}"
                    if got_fmt != fmt or got.shape != want.shape:
                        failures.append(f"{what}: read as {got_fmt} {got.shape}, not {fmt} {want.shape}")
                        continue
                    moved = got.view(np.uint8).reshape(got.size, -1) != want.view(np.uint8).reshape(want.size, -1)
                    n = int(moved.any(axis=1).sum())
                    if n:
                        most = float(np.abs(got.astype(np.float64) - want.astype(np.float64)).max())
                        failures.append(f"{what}: {n} of {want.size} samples moved, up to {most:g}")
    for f in failures:
        print("FAIL:", f)
    print(f"{checked} roads checked, {len(failures)} with moved samples")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
