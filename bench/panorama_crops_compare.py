#!/usr/bin/python3
"""Ruvedozavi beside OpenCV's Stitcher in SCANS mode on the shifted crops of tests/cli/panorama
(three 280-pixel columns of skimage's rocket sharing 100 pixels): the size each gives, its PSNR
against the 640 x 427 source (top-left corners laid together) and its wall time, the best of REPS
(3) runs.

    bench/panorama_crops_compare.py BUILD   (BUILD holds apps/ostrel-cli/ostrel-cli)

OpenCV and skimage are Debian's python3-opencv and python3-skimage, beside the system interpreter.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image
from skimage import data

REPS = int(os.environ.get("REPS", "3"))
CROPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli", "panorama")


def psnr(picture, source):
    h, w = min(picture.shape[0], source.shape[0]), min(picture.shape[1], source.shape[1])
    mse = np.mean((picture[:h, :w].astype(np.float64) - source[:h, :w].astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def best_time(run):
    times, out = [], None
    for _ in range(REPS):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times), out


def main():
    program = os.path.join(sys.argv[1], "apps", "ostrel-cli", "ostrel-cli")
    source = data.rocket()
    crops = [os.path.join(CROPS, f"rocket_{i}.jpg") for i in range(3)]
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-crops-") as work:
        for layout in ("auto", "perspective", "reposition"):
            out = os.path.join(work, f"{layout}.png")
            params = json.dumps({"paths": crops, "layout": layout})
            seconds, _ = best_time(lambda: subprocess.run(
                [program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi",
                 "--params", params, "--out", out], check=True, capture_output=True))
            picture = np.asarray(Image.open(out).convert("RGB"))
            print(f"ostrel {layout:12} {picture.shape[1]} x {picture.shape[0]}  {psnr(picture, source):5.1f} dB"
                  f"  {seconds:.2f} s (the whole process)")
        images = [cv2.imread(c) for c in crops]
        for confidence in (1.0, 0.5, 0.3):
            def stitch():
                stitcher = cv2.Stitcher.create(cv2.Stitcher_SCANS)
                stitcher.setPanoConfidenceThresh(confidence)
                return stitcher.stitch(images)
            seconds, (status, pano) = best_time(stitch)
            label = f"OpenCV SCANS, confidence {confidence}"
            if status != cv2.Stitcher_OK:
                print(f"{label}: status {status} (no panorama)  {seconds:.2f} s")
                continue
            picture = pano[:, :, ::-1]
            print(f"{label}: {picture.shape[1]} x {picture.shape[0]}  {psnr(picture, source):5.1f} dB  {seconds:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
