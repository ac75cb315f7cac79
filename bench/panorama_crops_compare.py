#!/usr/bin/python3
"""Ruvedozavi beside OpenCV's Stitcher in SCANS mode on the shifted crops of tests/cli/panorama
(three 280-pixel columns of skimage's rocket sharing 100 pixels): the size each gives, its PSNR
against the 640 x 427 source (top-left corners laid together) and its wall time, the best of REPS
(3) runs.

    bench/panorama_crops_compare.py BUILD   (BUILD holds apps/ostrel-cli/ostrel-cli)
    bench/panorama_crops_compare.py BUILD sweep [quick]
    bench/panorama_crops_compare.py BUILD formats [quick]
    bench/panorama_crops_compare.py BUILD harsh

The sweep cuts five skimage photos into sets of JPEG crops and counts how each set comes out: 375
rows of 3, 4 or 5 crops (overlaps of 20 to 30 %, qualities 95 to 75) and 60 grids of 2 x 2 (overlaps
of 15 to 30 %, qualities 95, 92 and 85); quick keeps the qualities 95 and 85 of the rows and 92 of
the grids. A set is right when the panorama is the photo's size and within 1 dB of the crops' own
distance from it; named when the command refuses it, or leaves an input out with a warning and
gives an unbent part of the photo (no wider and no taller than it); wrong when it exits 0 with
every input placed and is not the photo, or bends what it placed past the photo's size. The sets
that are wrong are listed.

The formats comparison cuts the same five photos into 125 sets, rows of 2, 3, 4 and 5 crops and
grids of 2 x 2 at overlaps of 15, 21.25, 27.5, 33.75 and 40 %, and saves each set as PNG and as JPEG
of qualities 92 and 85 (quick keeps the rocket and the astronaut: 50 sets). It counts the sets of
each kind that come out right (a lossless crop counts as 41 dB from its photo), lists the sets the
PNG crops do not give and those a JPEG quality loses that the PNG crops give, and says how many sets
fewer than the PNG crops the JPEG ones give at most.

The harsh sweep cuts the same five photos into rows of 3, 4 and 5 crops at overlaps of 8 to 40 % and
grids of 2 x 2 at 8 to 40 %, each saved as JPEG 60 and 75 (220 sets), and counts them as the sweep
does; a set that comes out a pixel or two narrower or wider than the photo counts as wrong, and is
listed with its size.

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
    return 10 * np.log10(255.0 ** 2 / mse) if mse else float("inf")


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
    the fixtures' mk_pano_crops.py cuts a row, saved as JPEG of `quality` (None: PNG); the crops'
    names and their (x, y, width, height)."""
    height, width = photo.shape[:2]
    cw = round(width / (columns - (columns - 1) * overlap))
    ch = round(height / (rows - (rows - 1) * overlap))
    sx = (width - cw) / max(columns - 1, 1)
    sy = (height - ch) / max(rows - 1, 1)
    out = []
    for r in range(rows):
        for c in range(columns):
            x, y = round(c * sx), round(r * sy)
            crop = photo[y:y + ch, x:x + cw, ::-1]
            if quality is None:
                name = f"{prefix}_{len(out)}.png"
                cv2.imwrite(name, crop)
            else:
                name = f"{prefix}_{len(out)}.jpg"
                cv2.imwrite(name, crop, [cv2.IMWRITE_JPEG_QUALITY, quality])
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


def harsh_sets():
    for photo in SWEEP_PHOTOS:
        for overlap in (0.08, 0.15, 0.20, 0.275, 0.34, 0.40):
            for count in (3, 4, 5):
                for quality in (60, 75):
                    yield photo, overlap, count, 1, quality
        for overlap in (0.08, 0.15, 0.25, 0.40):
            for quality in (60, 75):
                yield photo, overlap, 2, 2, quality


# A lossless crop is the photo itself: it counts as this distance from it.
LOSSLESS_DB = 41


def judge(program, work, case, sources):
    photo, overlap, columns, rows, quality = case
    label = f"{photo} {columns}x{rows} {overlap:.3f} {'png' if quality is None else f'q{quality}'}"
    source = sources[photo]
    prefix = os.path.join(work, label.replace(" ", "_"))
    crops = cut(source, overlap, columns, rows, prefix, quality)
    own = min(min(psnr(np.asarray(Image.open(n).convert("RGB")), source[y:y + h, x:x + w]), LOSSLESS_DB)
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


# The crop sets of the format comparison: rows of 2 to 5 crops and grids of 2 x 2, at five overlaps
# from 15 to 40 %, of each sweep photo.
FORMAT_LAYOUTS = [(2, 1), (3, 1), (4, 1), (5, 1), (2, 2)]
FORMAT_OVERLAPS = (0.15, 0.2125, 0.275, 0.3375, 0.40)
FORMAT_QUALITIES = (None, 92, 85)


def formats(program, quick):
    """The same crop sets as PNG and as JPEG of qualities 92 and 85: how many come out right of each,
    and the sets a JPEG quality loses that the PNG crops give."""
    sources = {name: load() for name, load in SWEEP_PHOTOS.items()}
    photos = list(SWEEP_PHOTOS)[:2] if quick else list(SWEEP_PHOTOS)
    sets = [(photo, overlap, columns, rows) for photo in photos for columns, rows in FORMAT_LAYOUTS
            for overlap in FORMAT_OVERLAPS]
    verdicts = {}
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-formats-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = {(s, q): pool.submit(judge, program, work, (*s, q), sources)
                       for s in sets for q in FORMAT_QUALITIES}
            for key, future in futures.items():
                verdicts[key] = future.result()
    counts = {}
    for quality in FORMAT_QUALITIES:
        name = "png" if quality is None else f"q{quality}"
        c = {"right": 0, "named": 0, "wrong": 0}
        for s in sets:
            c[verdicts[(s, quality)][1]] += 1
        counts[name] = c
        print(f"{name}: {c['right']} right, {c['named']} named, {c['wrong']} wrong, of {len(sets)}")
    for s in sets:
        if verdicts[(s, None)][1] != "right":
            label, verdict, said = verdicts[(s, None)]
            print(f"{verdict} from the PNG crops: {label}: {(said or [''])[0]}")
            continue
        for quality in FORMAT_QUALITIES[1:]:
            label, verdict, said = verdicts[(s, quality)]
            if verdict != "right":
                print(f"{verdict} where the PNG crops are right: {label}: {(said or [''])[0]}")
    lost = max(counts["png"]["right"] - c["right"] for c in counts.values())
    print(f"the JPEG crops give at most {lost} sets fewer right than the PNG crops")
    return 0


def sweep(program, quick, cases=None):
    sources = {name: load() for name, load in SWEEP_PHOTOS.items()}
    counts = {"rows": {"right": 0, "named": 0, "wrong": 0}, "grids": {"right": 0, "named": 0, "wrong": 0}}
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-sweep-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = [(case, pool.submit(judge, program, work, case, sources))
                       for case in (cases if cases is not None else sweep_sets(quick))]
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
    if len(sys.argv) > 2 and sys.argv[2] == "harsh":
        return sweep(program, False, list(harsh_sets()))
    if len(sys.argv) > 2 and sys.argv[2] in ("sweep", "formats"):
        return (sweep if sys.argv[2] == "sweep" else formats)(program, len(sys.argv) > 3 and sys.argv[3] == "quick")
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
