#!/usr/bin/python3
"""Layered CMYK and Lab documents saved flat, read back by peers: ImageMagick and tiffinfo read the
TIFF and JPEG files, psd-tools the PSD's merged image.

skimage's astronaut made CMYK: with an empty layer on top, each file holds the very samples the
one-layer document's file holds, and the PSD's merged image holds the document's inks; with a
shifted copy at half opacity on top, every plate is the mean of the two layers' inks. A stack the
native compositor declines (a Multiply layer) saves what Flatten Image then the same save gives.
Made Lab, the layered document saves as Lab (TIFF and PSD) the values Flatten Image then the same
save holds, which are the one-layer document's.

Usage: layered_cmyk_lab_peers.py <ostrel-cli> <scratch folder>
Fails when the astronaut, numpy, psd-tools, ImageMagick or tiffinfo is missing.
"""
import os
import shutil
import subprocess
import sys

import peers

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"

try:
    import numpy as np
    from psd_tools import PSDImage
except ImportError as e:
    peers.missing_module(e)
peers.require((ASTRONAUT, "python3-skimage"), ("/usr/bin/convert", "imagemagick"),
              ("/usr/bin/tiffinfo", "libtiff-tools"))

FAILURES = []
PASSED = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    (PASSED if ok else FAILURES).append(what)


def save(cli, scratch, name, mode, steps):
    """Runs the astronaut through the mode command and the steps, saved as `name` in scratch."""
    out = os.path.join(scratch, name)
    words = [cli, "run", ASTRONAUT, "--cmd", mode]
    for step in steps:
        words += ["--cmd", step[0]] + (["--params", step[1]] if len(step) > 1 else [])
    done = subprocess.run(words + ["--out", out], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit(f"{name}: ostrel-cli failed: {done.stderr}")
    return out


def magick_samples(path, channels):
    """The samples ImageMagick decodes, 8 bits each: CMYK for a CMYK file, else as it stores them."""
    raw = subprocess.run(["convert", path, "-depth", "8", f"{channels}:-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).astype(int)


def magick_text(path):
    """Every pixel as ImageMagick's text listing gives it (its own reading of a Lab file)."""
    return subprocess.run(["convert", path, "-depth", "8", "txt:-"], capture_output=True, text=True,
                          check=True).stdout


def photometric(path):
    for line in subprocess.run(["tiffinfo", path], capture_output=True, text=True, check=True).stdout.splitlines():
        if "Photometric Interpretation" in line:
            return line.split(":", 1)[1].strip()
    return None


def merged(path):
    """The PSD's colour mode and its merged image as stored levels (CMYK stored inverted)."""
    psd = PSDImage.open(path)
    return psd.color_mode, np.rint(psd.numpy() * 255).astype(int)


def changed(a, b):
    if a.shape != b.shape:
        return f"shapes {a.shape} and {b.shape}"
    d = np.abs(a - b)
    return int((d > 0).sum()), int(d.max()) if d.size else 0


SHIFTED_HALF = [("layer.duplicate",), ("layer.translate", '{"dx":37,"dy":11}'), ("layer.setProps", '{"opacity":0.5}')]
MULTIPLY = [("layer.duplicate",), ("layer.setProps", '{"blend":"Multiply"}')]


def cmyk(cli, scratch):
    for ext, peer in (("tif", "tiffinfo and ImageMagick"), ("jpg", "ImageMagick")):
        one = save(cli, scratch, f"cmyk_one.{ext}", "image.mode.cmyk", [])
        two = save(cli, scratch, f"cmyk_empty_on_top.{ext}", "image.mode.cmyk", [("layer.new.layer",)])
        if ext == "tif":
            check(photometric(one) == "separated" and photometric(two) == "separated",
                  "CMYK TIFFs are separated (tiffinfo)")
        a, b = magick_samples(one, "cmyk"), magick_samples(two, "cmyk")
        check(a.size == 512 * 512 * 4 and changed(a, b) == (0, 0),
              f"{ext}: the layered save holds the one-layer save's inks ({peer}: {changed(a, b)} changed)")

    inks = magick_samples(os.path.join(scratch, "cmyk_one.tif"), "cmyk").reshape(512, 512, 4)
    for name, steps in (("cmyk_one", []), ("cmyk_empty_on_top", [("layer.new.layer",)])):
        mode, planes = merged(save(cli, scratch, f"{name}.psd", "image.mode.cmyk", steps))
        check(int(mode) == 4 and changed(255 - planes, inks) == (0, 0),
              f"{name}.psd: the merged image is the document's inks (psd-tools: {changed(255 - planes, inks)} changed)")

    # A shifted copy at half opacity: each plate is the mean of the two layers' inks (to the level).
    mixed = magick_samples(save(cli, scratch, "cmyk_mixed.tif", "image.mode.cmyk", SHIFTED_HALF), "cmyk")
    expected = inks.astype(float)
    expected[11:, 37:] = 0.5 * inks[:-11, :-37] + 0.5 * inks[11:, 37:]
    worst = float(np.abs(mixed.reshape(512, 512, 4) - expected).max())
    check(worst <= 0.5, f"half a shifted copy mixes each plate by the over formula (worst {worst} levels)")

    for name, steps in (("mixed", SHIFTED_HALF), ("multiply", MULTIPLY)):
        for ext in ("tif", "psd"):
            layered = save(cli, scratch, f"cmyk_{name}.{ext}", "image.mode.cmyk", steps)
            flat = save(cli, scratch, f"cmyk_{name}_flattened.{ext}", "image.mode.cmyk",
                        steps + [("layer.flattenImage",)])
            if ext == "tif":
                a, b = magick_samples(layered, "cmyk"), magick_samples(flat, "cmyk")
            else:
                a, b = merged(layered)[1], merged(flat)[1]
            check(changed(a, b) == (0, 0),
                  f"cmyk {name}.{ext}: the layered save is Flatten Image then save ({changed(a, b)} changed)")


def lab(cli, scratch):
    one = save(cli, scratch, "lab_one.tif", "image.mode.lab", [])
    for name, steps in (("empty_on_top", [("layer.new.layer",)]), ("mixed", SHIFTED_HALF)):
        layered = save(cli, scratch, f"lab_{name}.tif", "image.mode.lab", steps)
        flat = save(cli, scratch, f"lab_{name}_flattened.tif", "image.mode.lab", steps + [("layer.flattenImage",)])
        check(photometric(layered) == "CIE L*a*b*", f"lab {name}.tif is CIE L*a*b* (tiffinfo: {photometric(layered)})")
        check(magick_text(layered) == magick_text(flat),
              f"lab {name}.tif: the layered save is Flatten Image then save (ImageMagick)")
        if name == "empty_on_top":
            check(magick_text(layered) == magick_text(one), "lab: the layered save holds the one-layer save's values")

        layered_psd = save(cli, scratch, f"lab_{name}.psd", "image.mode.lab", steps)
        flat_psd = save(cli, scratch, f"lab_{name}_flattened.psd", "image.mode.lab",
                        steps + [("layer.flattenImage",)])
        (mode, a), (_, b) = merged(layered_psd), merged(flat_psd)
        check(int(mode) == 9 and changed(a, b) == (0, 0),
              f"lab {name}.psd: a Lab merged image, as Flatten Image then save gives it ({changed(a, b)} changed)")


def main():
    cli, scratch = sys.argv[1:3]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    cmyk(cli, scratch)
    lab(cli, scratch)
    print(f"checks: {len(PASSED)} passed, {len(FAILURES)} failed")
    if FAILURES:
        sys.exit(1)
    shutil.rmtree(scratch, ignore_errors=True)


main()
