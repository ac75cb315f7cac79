#!/usr/bin/python3
"""Every float writer holds the picture of noisy float documents, as a peer reads it back. A crop of
the astronaut in linear float (an untagged float TIFF) through Image Size 50 % (bicubic) and through Smart Sharpen, and 24
noisy crops at 32 bits through Add Noise, are each saved in one run as OpenEXR, float TIFF and 32-bit
PSD beside the float PFM. OpenCV reads the OpenEXR, PFM and TIFF files, psd-tools the PSD: the OpenEXR
file holds the PFM's samples exactly (a chunk whose compressed stream saves nothing is stored raw,
which is how every reader takes a chunk as long as its raw samples), the TIFF and the PSD the same
samples as each other, and every sample of every file is a finite number.

Usage: float_writers_peers.py <ostrel-cli> <scratch folder> <astronaut.png>
Fails when numpy, OpenCV or psd-tools is missing.
"""
import json
import logging
import os
import shutil
import struct
import subprocess
import sys

import peers

try:
    import numpy as np
    from psd_tools import PSDImage
except ImportError as e:
    peers.missing_module(e)
os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
try:
    import cv2
except ImportError as e:
    peers.missing_module(e)
logging.getLogger("psd_tools").setLevel(logging.ERROR)

CLI = SCRATCH = ""
FAILURES = []


def path(name):
    return os.path.join(SCRATCH, name)


def saved(source, steps, stem):
    """Runs the steps on the source and saves the result as OpenEXR, TIFF, PSD and PFM in that run:
    the four pictures as float32 RGB arrays, OpenCV's (and psd-tools') readings."""
    args = [CLI, "run", source]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    for ext in ("exr", "tif", "psd"):
        args += ["--cmd", "file.saveACopy", "--params", json.dumps({"path": path(f"{stem}.{ext}")})]
    args += ["--out", path(f"{stem}.pfm")]
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"{stem}: ostrel-cli exited {done.returncode}: {done.stderr.strip()}")
    pictures = {}
    for ext in ("exr", "tif", "pfm"):
        x = cv2.imread(path(f"{stem}.{ext}"), cv2.IMREAD_UNCHANGED)
        if x is None:
            raise AssertionError(f"OpenCV reads no picture from {stem}.{ext}")
        pictures[ext] = x[..., ::-1].astype(np.float32)
    pictures["psd"] = PSDImage.open(path(f"{stem}.psd")).numpy()[..., :3].astype(np.float32)
    return pictures


def float_tiff(file, rgb):
    """An uncompressed, untagged float32 RGB TIFF of the picture, in one strip."""
    h, w, _ = rgb.shape
    data = rgb.astype("<f4").tobytes()
    # The header, the three-value arrays (bits and sample formats), the samples, then the directory.
    bits_at, format_at, data_at = 8, 14, 20
    ifd_at = data_at + len(data)
    tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, 1, data_at), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
            (339, 3, 3, format_at)]
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<3H", 32, 32, 32) + struct.pack("<3H", 3, 3, 3)
    out += data + struct.pack("<H", len(tags))
    for tag, kind, count, value in tags:
        out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 and count == 1
                                                        else struct.pack("<I", value))
    out += struct.pack("<I", 0)
    with open(file, "wb") as f:
        f.write(out)


def check(stem, pictures, encoded=False):
    for ext, x in pictures.items():
        if not np.isfinite(x).all():
            rows = np.unique(np.argwhere(~np.isfinite(x))[:, 0])
            FAILURES.append(f"{stem}.{ext}: samples that are not finite numbers in rows {rows.min()}-{rows.max()}")
    shapes = {ext: x.shape for ext, x in pictures.items()}
    if len(set(shapes.values())) != 1:
        FAILURES.append(f"{stem}: sizes differ: {shapes}")
        return
    for a, b in (("exr", "pfm"), ("tif", "psd")):
        differ = np.argwhere(pictures[a] != pictures[b])
        if len(differ):
            rows = np.unique(differ[:, 0])
            FAILURES.append(f"{stem}: the {a} file differs from the {b} file in {len(rows)} rows from row {rows[0]}")
    if not encoded:
        if not np.array_equal(pictures["tif"], pictures["pfm"]):
            FAILURES.append(f"{stem}: the TIFF's samples are not the PFM's")
        return
    # A document of an untagged float file holds sRGB-encoded samples, which the TIFF and the PSD keep
    # and the PFM holds as linear light: the curve between them moves no sample by more than rounding,
    # where a garbled picture lies far off.
    tif = pictures["tif"].astype(np.float64)
    light = np.where(tif <= 0.04045, tif / 12.92, ((np.maximum(tif, 0.04045) + 0.055) / 1.055) ** 2.4)
    worst = float(np.nanmax(np.abs(light - pictures["pfm"]) / np.maximum(np.abs(pictures["pfm"]), 1)))
    if not worst <= 1e-4:
        FAILURES.append(f"{stem}: the TIFF's light lies {worst:.3g} from the PFM's")


def main():
    global CLI, SCRATCH
    CLI, SCRATCH, astronaut = sys.argv[1:4]
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    photo = cv2.imread(astronaut, cv2.IMREAD_UNCHANGED)
    if photo is None:
        raise AssertionError(f"OpenCV reads no picture from {astronaut}")
    # Rows and columns 128-255 in linear float: the picture whose halved chunks once came out garbled.
    level = photo[128:256, 128:256].astype(np.float64) / 255
    linear = np.where(level <= 0.04045, level / 12.92, ((level + 0.055) / 1.055) ** 2.4).astype(np.float32)
    crop = path("c.tif")
    float_tiff(crop, linear[..., ::-1])
    check("half", saved(crop, [("image.imageSize", {"percent": 50, "resample": "bicubic"})], "half"), True)
    check("sharpened", saved(crop, [("filter.sharpen.smartSharpen", None)], "sharpened"), True)
    # Noisy 8-bit crops of several sizes and places, entering 32 bits before the noise.
    for i in range(24):
        x, y = 37 * i % 300, 53 * i % 280
        w, h = 40 + 9 * i, 33 + 7 * (i % 9)
        source = path(f"noisy{i}.png")
        cv2.imwrite(source, photo[y:y + h, x:x + w])
        check(f"noisy{i}", saved(source, [("image.mode.bits32", None),
                                          ("filter.noise.addNoise", {"amount": 10 + 4 * i, "seed": i})],
                                 f"noisy{i}"))
    for failure in FAILURES:
        print("FAIL:", failure)
    if FAILURES:
        sys.exit(1)
    shutil.rmtree(SCRATCH, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
