#!/usr/bin/python3
"""JPEG files of a photo, as users write them: convert's file is libjpeg's optimised file of the
same picture, quality and sampling to the byte (Pillow's optimize=True), whether the writer keeps
its strips' symbols in memory or in the temporary folder (TMPDIR), which it leaves as it found it,
or in memory when the folder takes no file; and Save for Web's JPEG, whose quality picks its
sampling, is the file convert writes with that sampling.

Usage: jpeg_optimised_peers.py <ostrel-cli> <scratch folder> <photo>
Fails when Pillow is not installed.
"""
import os
import shutil
import subprocess
import sys

import peers

try:
    from PIL import Image
except ImportError as error:
    peers.missing_module(error)


def run(program, *args, env=None):
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, f"{args}: {done.stderr}"


def same(a, b, label):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        assert fa.read() == fb.read(), f"{label}: {a} differs from {b}"


def main():
    program, scratch, photo = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # The photo without its metadata, two megapixels: past the symbols the writer holds in memory.
    png = os.path.join(scratch, "photo.png")
    Image.open(photo).convert("RGB").save(png, dpi=(300, 300))
    picture = Image.open(png)
    spill = os.path.join(scratch, "tmp")
    os.makedirs(spill)
    for quality, sampling in ((85, 420), (90, 444), (100, 444)):
        reference = os.path.join(scratch, f"ref-{quality}-{sampling}.jpg")
        picture.save(reference, "JPEG", quality=quality, subsampling=2 if sampling == 420 else 0, optimize=True,
                     dpi=(300, 300))
        for folder in (spill, os.path.join(scratch, "missing")):
            env = dict(os.environ, TMPDIR=folder)
            out = os.path.join(scratch, f"convert-{quality}-{sampling}.jpg")
            run(program, "convert", png, out, "--quality", str(quality), "--jpeg-subsampling", str(sampling), env=env)
            same(out, reference, f"convert at {quality} {sampling}, TMPDIR {folder}")
        assert os.listdir(spill) == [], f"left in the temporary folder: {os.listdir(spill)}"

    # Save for Web: 4:4:4 above quality 50, 4:2:0 at 50 and below.
    for quality, sampling in ((90, 444), (40, 420)):
        web = os.path.join(scratch, f"web-{quality}.jpg")
        run(program, "run", png, "--cmd", "file.export.saveForWebLegacy",
            "--params", f'{{"format":"jpeg","quality":{quality},"path":"{web}"}}')
        out = os.path.join(scratch, f"convert-web-{quality}.jpg")
        run(program, "convert", png, out, "--quality", str(quality), "--jpeg-subsampling", str(sampling))
        same(web, out, f"Save for Web at {quality}")
    print("ok")


if __name__ == "__main__":
    main()
