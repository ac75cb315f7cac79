#!/usr/bin/python3
"""Ruvedozavi beside OpenCV's Stitcher in SCANS mode on the shifted crops of tests/cli/panorama
(three 280-pixel columns of skimage's rocket sharing 100 pixels): the size each gives, its PSNR
against the 640 x 427 source (top-left corners laid together) and its wall time, the best of REPS
(3) runs.

    bench/panorama_crops_compare.py BUILD   (BUILD holds apps/ostrel-cli/ostrel-cli)
    bench/panorama_crops_compare.py BUILD sweep [quick]

The sweep cuts five skimage photos into sets of JPEG crops and counts how each set comes out: 375
rows of 3, 4 or 5 crops (overlaps of 20 to 30 %, qualities 95 to 75) and 60 grids of 2 x 2 (overlaps
of 15 to 30 %, qualities 95, 92 and 85); quick keeps the qualities 95 and 85 of the rows and 92 of
the grids. A set is right when the panorama is the photo's size and within 1 dB of the crops' own
distance from it; named when the command refuses it, or leaves an input out with a warning and
gives an unbent part of the photo (no wider and no taller than it); wrong when it exits 0 with
every input placed and is not the photo, or bends what it placed past the photo's size. The sets
that are wrong are listed.

OpenCV and skimage are Debian's python3-opencv and python3-skimage, beside the system interpreter.
"""
import concurrent.futures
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


SWEEP_PHOTOS = {"rocket": data.rocket, "astronaut": data.astronaut, "coffee": data.coffee, "chelsea": data.chelsea,
                "motorcycle": lambda: data.stereo_motorcycle()[0]}


def cut(photo, overlap, columns, rows, prefix, quality):
    """Crops of `photo` (RGB) in a grid overlapping by `overlap` of a crop's side, row by row, as
    the fixtures' mk_pano_crops.py cuts a row; the crops' names and their (x, y, width, height)."""
    height, width = photo.shape[:2]
    cw = round(width / (columns - (columns - 1) * overlap))
    ch = round(height / (rows - (rows - 1) * overlap))
    sx = (width - cw) / max(columns - 1, 1)
    sy = (height - ch) / max(rows - 1, 1)
    out = []
    for r in range(rows):
        for c in range(columns):
            x, y = round(c * sx), round(r * sy)
            name = f"{prefix}_{len(out)}.jpg"
            cv2.imwrite(name, photo[y:y + ch, x:x + cw, ::-1], [cv2.IMWRITE_JPEG_QUALITY, quality])
            out.append((name, (x, y, cw, ch)))
    return out


def sweep_sets(quick):
    rows_q = (95, 85) if quick else (95, 90, 85, 80, 75)
    grid_q = (92,) if quick else (95, 92, 85)
    for photo in SWEEP_PHOTOS:
        for overlap in (0.20, 0.225, 0.25, 0.275, 0.30):
            for count in (3, 4, 5):
                for quality in rows_q:
                    yield photo, overlap, count, 1, quality
        for overlap in (0.15, 0.20, 0.25, 0.30):
            for quality in grid_q:
                yield photo, overlap, 2, 2, quality


def judge(program, work, case, sources):
    photo, overlap, columns, rows, quality = case
    label = f"{photo} {columns}x{rows} {overlap:.3f} q{quality}"
    source = sources[photo]
    prefix = os.path.join(work, label.replace(" ", "_"))
    crops = cut(source, overlap, columns, rows, prefix, quality)
    own = min(psnr(np.asarray(Image.open(n).convert("RGB")), source[y:y + h, x:x + w])
              for n, (x, y, w, h) in crops)
    out = prefix + ".png"
    params = json.dumps({"paths": [n for n, _ in crops]})
    done = subprocess.run([program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi",
                           "--params", params, "--out", out], capture_output=True, text=True)
    if done.returncode != 0:
        return label, "named", done.stderr.strip().splitlines()[-1:]
    result = json.loads(done.stdout.splitlines()[0])["result"]
    picture = np.asarray(Image.open(out).convert("RGB"))
    if result["failed"]:
        warnings = result.get("warnings", [])
        unbent = picture.shape[0] <= source.shape[0] and picture.shape[1] <= source.shape[1]
        if unbent and len(warnings) >= len(result["failed"]):
            return label, "named", warnings
        return label, "wrong", [f"{picture.shape[1]} x {picture.shape[0]} of {len(result['placed'])} crops, "
                                f"{len(warnings)} warnings for {len(result['failed'])} left out, {result['layout']}, "
                                f"pairs {result['pairs']}"]
    if picture.shape == source.shape and psnr(picture, source) >= own - 1:
        return label, "right", None
    return label, "wrong", [f"{picture.shape[1]} x {picture.shape[0]}, {psnr(picture, source):.1f} dB "
                            f"({own:.1f} dB crops), {result['layout']}, pairs {result['pairs']}"]


def sweep(program, quick):
    sources = {name: load() for name, load in SWEEP_PHOTOS.items()}
    counts = {"rows": {"right": 0, "named": 0, "wrong": 0}, "grids": {"right": 0, "named": 0, "wrong": 0}}
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-sweep-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = [(case, pool.submit(judge, program, work, case, sources)) for case in sweep_sets(quick)]
            for case, future in futures:
                label, verdict, said = future.result()
                counts["grids" if case[3] > 1 else "rows"][verdict] += 1
                if verdict == "wrong":
                    print(f"wrong: {label}: {said[0]}")
    for kind, c in counts.items():
        print(f"{kind}: {c['right']} right, {c['named']} named, {c['wrong']} wrong, of {sum(c.values())}")
    return 0


def main():
    program = os.path.join(sys.argv[1], "apps", "ostrel-cli", "ostrel-cli")
    if len(sys.argv) > 2 and sys.argv[2] == "sweep":
        return sweep(program, len(sys.argv) > 3 and sys.argv[3] == "quick")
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
