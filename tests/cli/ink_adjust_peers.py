#!/usr/bin/python3
"""Adjustments of CMYK and Lab documents, run the way users run them, keep the document's own
channels: on a CMYK ramp without a profile and on a photo separated by image.mode.cmyk, every
adjustment at its identity changes no sample, destructively or as an adjustment layer flattened; a
per-plate Levels changes its plate alone and equals ImageMagick's
`-channel C -negate -level 0,100%,g -negate +channel` wherever the lightest tones' toe of our Levels
does not reach; the layer and the command agree at every setting. On a Lab photo, Levels and Curves
on lightness leave a and b exactly as they were, and every identity changes no sample.

Usage: ink_adjust_peers.py <ostrel-cli> <scratch folder> <photo.png>
Fails when ImageMagick, numpy, Pillow or the photo is missing.
"""
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image
except ImportError as e:
    peers.missing_module(e)

IDENTITY_CUBE = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"

# (kind, identity params or None where the kind has none, params of a setting)
KINDS = [
    ("brightnessContrast", {}, {"brightness": 20, "contrast": 10}),
    ("levels", {}, {"black": {"gamma": 1.5}}),
    ("curves", {}, {"black": [[0, 0], [128, 160], [255, 255]]}),
    ("exposure", {}, {"exposure": 0.5}),
    ("vibrance", {}, {"vibrance": 30}),
    ("hueSaturation", {}, {"hue": 20, "saturation": 10}),
    ("colorBalance", {}, {"midtones": [20, 0, -10]}),
    ("blackWhite", None, {}),
    ("photoFilter", {"density": 0}, {}),
    ("channelMixer", {}, {"red": [80, 20, 0, 0]}),
    ("colorLookup", {"data": IDENTITY_CUBE, "fileName": "identity.cube"}, {"lut": "warm"}),
    ("invert", None, {}),
    ("posterize", None, {"levels": 4}),
    ("threshold", None, {}),
    ("gradientMap", None, {}),
    ("selectiveColor", {}, {"reds": [0, -20, 10, 0]}),
]


class Runner:
    def __init__(self, cli, scratch):
        self.cli, self.scratch, self.count = cli, scratch, 0

    def run(self, source, *steps):
        """ostrel-cli run on a file with (command, params) steps, saved as TIFF; its samples."""
        self.count += 1
        return read(cli_runs.run_saved(self.cli, source, steps, os.path.join(self.scratch, f"out{self.count}.tif")))

    def roads(self, source, kind, params):
        """The destructive command and the adjustment layer flattened."""
        return {
            "command": self.run(source, (f"image.adjustments.{kind}", params)),
            "layer": self.run(source, (f"layer.newAdjustmentLayer.{kind}", params), ("layer.flattenImage", None)),
        }


def read(path):
    image = Image.open(path)
    samples = np.asarray(image).astype(int)
    if image.mode == "LAB":
        # a and b are stored signed.
        samples[..., 1:] = np.where(samples[..., 1:] > 127, samples[..., 1:] - 256, samples[..., 1:])
    return samples


def changed(a, b):
    d = np.abs(a - b)
    return int((d > 0).sum()), int(d.max())


def make_ramp(path):
    """256 × 16 CMYK without a profile: cyan 0..255 across, rows of magenta/yellow/black mixes."""
    ramp = np.zeros((16, 256, 4), np.uint8)
    for row, mix in enumerate([(0, 0, 0), (64, 32, 0), (128, 128, 64), (0, 0, 128)]):
        ramp[4 * row:4 * row + 4, :, 0] = np.arange(256)
        ramp[4 * row:4 * row + 4, :, 1:] = mix
    Image.fromarray(ramp, "CMYK").save(path)


def check_kinds(runner, source, original, name, failures):
    """Every kind: an identity keeps every stored value on each road, and the layer agrees with the
    command at a setting."""
    for kind, identity, setting in KINDS:
        if identity is not None:
            for road, got in runner.roads(source, kind, identity).items():
                n, most = changed(got, original)
                if n:
                    failures.append(f"{name}: {kind} at identity, {road}: {n} samples changed, up to {most}")
        got = runner.roads(source, kind, setting)
        n, most = changed(got["command"], got["layer"])
        if most > 1:
            failures.append(f"{name}: {kind} {setting}: command and layer differ in {n} samples, up to {most}")


def check_cmyk(runner, source, name, failures):
    original = read(source)
    check_kinds(runner, source, original, name, failures)

    # Levels on the cyan plate alone, against ImageMagick on the negated plate. Our Levels lifts the
    # darkest tenth of the tones (here: cyan above 223) by a toe that ImageMagick's has not.
    peer = os.path.join(runner.scratch, "peer.tif")
    subprocess.run(["convert", source, "-channel", "C", "-negate", "-level", "0,100%,2", "-negate", "+channel", peer],
                   check=True, timeout=300)
    expected = read(peer)
    outside_toe = original[..., 0] <= 223
    for road, got in runner.roads(source, "levels", {"cyan": {"gamma": 2}}).items():
        for plate in (1, 2, 3):
            n, most = changed(got[..., plate], original[..., plate])
            if n:
                failures.append(f"{name}: cyan Levels, {road}: plate {plate} changed in {n} samples, up to {most}")
        n, most = changed(got[..., 0][outside_toe], expected[..., 0][outside_toe])
        if most > 1:
            failures.append(f"{name}: cyan Levels, {road}: {n} cyan samples differ from ImageMagick, up to {most}")

    # A near-identity Levels on cyan keeps every ink and full cyan full.
    for road, got in runner.roads(source, "levels", {"cyan": {"gamma": 1.0001}}).items():
        n, most = changed(got, original)
        if most > 1:
            failures.append(f"{name}: near-identity cyan Levels, {road}: {n} samples changed, up to {most}")
        full = original[..., 0] == 255
        if full.any() and not (got[..., 0][full] == 255).all():
            failures.append(f"{name}: near-identity cyan Levels, {road}: full cyan became {got[full][0].tolist()}")


def check_lab(runner, source, failures):
    original = read(source)
    cases = [
        ("levels", {}, True),
        ("curves", {}, True),
        ("levels", {"lightness": {"gamma": 1.3}}, False),
        ("curves", {"lightness": [[0, 0], [128, 150], [255, 255]]}, False),
        ("brightnessContrast", {"brightness": 20}, False),
    ]
    for kind, params, identity in cases:
        for road, got in runner.roads(source, kind, params).items():
            n, most = changed(got[..., 1:], original[..., 1:])
            if n:
                failures.append(f"Lab: {kind} {params}, {road}: a or b changed in {n} samples, up to {most}")
            n, most = changed(got[..., 0], original[..., 0])
            if identity and n:
                failures.append(f"Lab: {kind} at identity, {road}: L changed in {n} samples, up to {most}")
            if not identity and not n:
                failures.append(f"Lab: {kind} {params}, {road}: lightness did not change")
    # The kinds evaluated through sRGB: an identity keeps every stored value, and the layer agrees
    # with the command.
    check_kinds(runner, source, original, "Lab", failures)


def main():
    cli, scratch, photo = sys.argv[1:4]
    peers.require(("convert", "imagemagick"), (photo, "python3-skimage"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    runner = Runner(cli, scratch)
    failures = []

    ramp = os.path.join(scratch, "ramp.tif")
    make_ramp(ramp)
    check_cmyk(runner, ramp, "ramp", failures)

    cmyk = os.path.join(scratch, "photo-cmyk.tif")
    lab = os.path.join(scratch, "photo-lab.tif")
    for mode, path in (("cmyk", cmyk), ("lab", lab)) if photo else ():
        done = subprocess.run([cli, "run", photo, "--cmd", f"image.mode.{mode}", "--out", path],
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"image.mode.{mode}: {done.stderr.strip()}")
    if photo:
        check_cmyk(runner, cmyk, "photo", failures)
        check_lab(runner, lab, failures)

    for failure in failures:
        print(failure)
    print(f"{runner.count} runs, {len(failures)} failures")
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
