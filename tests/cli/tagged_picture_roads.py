#!/usr/bin/python3
"""A file tagged with another profile enters a document the same way at every depth and on every road:
converted into the document's profile, as a paste converts it. A crop of the astronaut tagged ROMM
(ProPhoto) or Adobe RGB is placed embedded and linked, replaces a smart object's contents and a data
set's pixels in 8-, 16- and 32-bit sRGB documents, is the top layer of a stack whose first file is
such a document's, and fills the cell of 8- and 16-bit contact sheets. Each picture is within a level
of the file as lcms's tificc converts it into sRGB (a contact sheet against the sheet of that converted
file), so within a level of the other depths' too.

Merge to HDR Pro of ROMM brackets labels its radiance linear sRGB: the merge of the tagged brackets is
held at 45 dB or more from the merge of the brackets tificc converted into sRGB.

Usage: tagged_picture_roads.py <ostrel-cli> <scratch folder> <astronaut.png> <ROMM profile> <Adobe RGB profile>
Fails when numpy, OpenCV, Pillow or tificc (liblcms2-utils) is missing.
"""
import json
import os
import shutil
import subprocess
import sys

# The 32-bit stack's first file and the HDR merges are OpenEXR.
os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"

import cli_runs
import peers

try:
    import cv2
    import numpy as np
    from PIL import Image
except ImportError as error:
    peers.missing_module(error)

CLI = SCRATCH = ""
FAILURES = []
SIDE = 128


def path(name):
    return os.path.join(SCRATCH, name)


def tificc(source, out, *flags):
    done = subprocess.run(["tificc", "-t1", *flags, source, out], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"tificc {flags} {source}: {done.stderr.strip()}")
    return out


def levels(file):
    """The file's colour samples in 8-bit levels (floats): 16-bit files divided by 257, OpenEXR's light
    through the sRGB curve."""
    a = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    if a is None:
        raise AssertionError(f"OpenCV cannot read {file}")
    sixteen = a.dtype == np.uint16
    a = a[..., :3][..., ::-1].astype(np.float64)
    if file.endswith(".exr"):
        a = np.clip(a, 0, 1)
        return np.where(a <= 0.0031308, 12.92 * a, 1.055 * a ** (1 / 2.4) - 0.055) * 255
    return a / 257 if sixteen else a


def held(label, got, want):
    off = np.abs(levels(got) - levels(want))
    if off.max() > 1 + 1e-6:
        FAILURES.append(f"{label}: {int((off > 1 + 1e-6).sum())} samples more than a level off "
                        f"(at most {off.max():.2f})")


def run(source, steps, out):
    return cli_runs.run_saved(CLI, source, steps, out)


def roads(file):
    """The roads that take `file` into the open document: name and steps."""
    return [
        ("file.placeEmbedded", [("file.placeEmbedded", {"path": file})]),
        ("file.placeLinked", [("file.placeLinked", {"path": file})]),
        ("file.placeEmbedded as pixels", [("file.placeEmbedded", {"path": file, "smartObject": False})]),
        ("layer.smartObjects.replaceContents",
         [("file.placeEmbedded", {"path": path("grey8.png")}),
          ("layer.smartObjects.replaceContents", {"path": file})]),
        ("image.applyDataSet", [
            ("image.variables.define",
             {"defs": [{"name": "picture", "layer": 2, "type": "pixelReplacement", "method": "asIs"}]}),
            ("image.variables.dataSets",
             {"dataSets": [{"name": "one", "values": [{"variable": "picture", "kind": "pixels", "value": file}]}]}),
            ("image.applyDataSet", {"name": "one"})]),
    ]


DEPTHS = [(8, "grey8.png", []), (16, "grey16.png", [("image.mode.bits16", None)]),
          (32, "grey32.exr", [("image.mode.bits32", None)])]


def tagged_files(astronaut, profiles):
    crop = np.asarray(Image.open(astronaut).convert("RGB"))[100:100 + SIDE, 180:180 + SIDE]
    grey = np.full((SIDE, SIDE, 3), 128, np.uint8)
    cv2.imwrite(path("grey8.png"), grey)
    cv2.imwrite(path("grey16.png"), grey.astype(np.uint16) * 257)
    cv2.imwrite(path("grey32.exr"), np.full((SIDE, SIDE, 3), (128 / 255 + 0.055) / 1.055, np.float32) ** 2.4)
    files = {}
    for name, profile in profiles.items():
        tagged = path(f"{name}.tif")
        with open(profile, "rb") as f:
            Image.fromarray(crop).save(tagged, icc_profile=f.read())
        files[name] = (tagged, tificc(tagged, path(f"{name}_lcms.tif"), "-w16"))
    return files


def check_roads(files):
    for name, (tagged, converted) in files.items():
        for depth, own, before in DEPTHS:
            for road, steps in roads(tagged):
                out = run(path("grey8.png"), before + steps, path(f"{name}-{depth}-{road}.png"))
                held(f"{name} through {road} at {depth} bits", out, converted)
            # A stack whose first file is a document of this depth: the tagged file is its top layer.
            out = run(path("grey8.png"), [("file.scripts.loadFilesIntoStack", {"paths": [path(own), tagged]})],
                      path(f"{name}-{depth}-stack.png"))
            held(f"{name} as the top of a {depth}-bit stack", out, converted)
        # Against the sheet of the converted file; the cells are made as large as the picture, whose
        # resampling would take a level of difference to two.
        for depth in (8, 16):
            sheet = {"units": "pixels", "width": SIDE + 4, "height": SIDE + 44, "resolution": 72, "columns": 1,
                     "rows": 1, "caption": False, "depth": depth}
            made = [run(path("grey8.png"), [("file.automate.contactSheetII", dict(sheet, input=[f]))],
                        path(f"{name}-{depth}-sheet-{k}.png")) for k, f in (("tagged", tagged), ("lcms", converted))]
            held(f"{name} on a {depth}-bit contact sheet", made[0], made[1])


def check_hdr(romm):
    """Brackets of one scene at -1, 0 and +1 EV, tagged ROMM, merged; and the same brackets converted
    into sRGB by tificc, merged."""
    crop = np.asarray(Image.open(ASTRONAUT).convert("RGB"))[100:100 + SIDE, 180:180 + SIDE].astype(np.float64) / 255
    light = np.where(crop <= 0.04045, crop / 12.92, ((crop + 0.055) / 1.055) ** 2.4) * 2
    tagged, converted = [], []
    for ev in (-1, 0, 1):
        v = np.clip(light * 2.0 ** ev, 0, 1)
        encoded = np.where(v <= 0.0031308, 12.92 * v, 1.055 * v ** (1 / 2.4) - 0.055)
        plain = path(f"bracket{ev}.tif")
        cv2.imwrite(plain, np.round(encoded[..., ::-1] * 65535).astype(np.uint16))
        tagged.append(tificc(plain, path(f"bracket{ev}_romm.tif"), f"-o{romm}", "-w16", "-e"))
        converted.append(tificc(tagged[-1], path(f"bracket{ev}_back.tif"), "-w16"))
    merged = {}
    for kind, files in (("tagged", tagged), ("lcms", converted)):
        out = path(f"hdr_{kind}.exr")
        run(path("grey8.png"), [("file.automate.mergeToHdrPro",
                                 {"paths": files, "exposures": [-1, 0, 1], "align": False, "mode": "32"})], out)
        merged[kind] = cv2.imread(out, cv2.IMREAD_UNCHANGED)[..., :3].astype(np.float64)
    reference = merged["lcms"]
    mse = ((merged["tagged"] - reference) ** 2).mean()
    psnr = 10 * np.log10(reference.max() ** 2 / mse) if mse > 0 else float("inf")
    if psnr < 45:
        FAILURES.append(f"Merge to HDR Pro of ROMM brackets: {psnr:.1f} dB from the merge of tificc's sRGB brackets")
    return psnr


def main():
    global CLI, SCRATCH, ASTRONAUT
    CLI, SCRATCH, ASTRONAUT, romm, adobe = sys.argv[1:6]
    peers.require(("tificc", "liblcms2-utils"), (ASTRONAUT, "python3-skimage"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    files = tagged_files(ASTRONAUT, {"romm": romm, "adobe": adobe})
    check_roads(files)
    psnr = check_hdr(romm)
    for f in FAILURES:
        print("FAIL:", f)
    if FAILURES:
        sys.exit(1)
    print(f"tagged pictures: 7 roads at 8, 16 and 32 bits within a level of tificc; HDR merge {psnr:.1f} dB")


if __name__ == "__main__":
    main()
