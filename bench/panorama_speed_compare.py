#!/usr/bin/python3
"""Ruvedozavi's time beside OpenCV's Stitcher (one thread) on four crops of a photograph, on one
core: run it pinned, as `taskset -c 3 bench/panorama_speed_compare.py BUILD [OLD_BUILD]`.

Two sets of crops of testdata's jpeg/orientation/Landscape_1.jpg (1800 x 1200), saved as JPEG 92:
four 600 x 1000 crops 400 pixels apart, and four 450 x 1000 crops at 30 % overlap. Each program
runs REPS (7) times, the programs alternated, and the medians are compared: ostrel-cli's whole
process (open, register, warp, blend, write the PNG) and its stitch alone (the command's own
"ms.total": register, warp and blend, as the Stitcher is timed), with the two parts beside the
registration and warp on their own rows: the blend (the stitch less "ms.register" and "ms.warp") and
the rest of the process (starting, reading the crops, writing the PNG), against cv2.Stitcher in PANORAMA
mode (the default) and in SCANS mode, each stitching the decoded crops with cv2.setNumThreads(1). With
OLD_BUILD, an earlier build's ostrel-cli runs alternated with this one. Each panorama's size is
printed beside its time: the first set covers the photo's 1800 x 1000 top, the second its left
1395 x 1000.

OpenCV is Debian's python3-opencv, beside the system interpreter.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image

REPS = int(os.environ.get("REPS", "7"))
PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "jpeg", "orientation",
                     "Landscape_1.jpg")
# (label, crop width, left edges)
SETS = [("four 600 x 1000 crops", 600, (0, 400, 800, 1200)),
        ("four 450 x 1000 crops at 30 %", 450, (0, 315, 630, 945))]


def ostrel(program, paths, out):
    params = json.dumps({"paths": paths})
    start = time.perf_counter()
    done = subprocess.run([program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi",
                           "--params", params, "--out", out], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        return seconds, None, done.stderr.strip().splitlines()[-1]
    result = json.loads(done.stdout.splitlines()[0])["result"]
    ms = result["ms"]
    parts = {"its stitch": ms["total"] / 1000,
             "  its blend": (ms["total"] - ms["register"] - ms["warp"]) / 1000,
             "  open, write": seconds - ms["total"] / 1000}
    return seconds, parts, f"{result['width']} x {result['height']}, {len(result['failed'])} left out"


def opencv(images, mode):
    start = time.perf_counter()
    status, pano = cv2.Stitcher.create(mode).stitch(images)
    seconds = time.perf_counter() - start
    return seconds, None, f"status {status}" if status != cv2.Stitcher_OK else f"{pano.shape[1]} x {pano.shape[0]}"


def main():
    build = sys.argv[1]
    old = sys.argv[2] if len(sys.argv) > 2 else None
    program = os.path.join(build, "apps", "ostrel-cli", "ostrel-cli")
    cv2.setNumThreads(1)
    photo = np.asarray(Image.open(PHOTO).convert("RGB"))
    print(f"cores allowed: {sorted(os.sched_getaffinity(0))}")
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-speed-") as work:
        for label, width, lefts in SETS:
            paths = []
            for k, x in enumerate(lefts):
                paths.append(os.path.join(work, f"{width}_{k}.jpg"))
                Image.fromarray(photo[:1000, x:x + width]).save(paths[-1], quality=92)
            images = [cv2.imread(p) for p in paths]
            runs = {"ostrel": lambda: ostrel(program, paths, os.path.join(work, "new.png")),
                    "OpenCV PANORAMA": lambda: opencv(images, cv2.Stitcher_PANORAMA),
                    "OpenCV SCANS": lambda: opencv(images, cv2.Stitcher_SCANS)}
            if old:
                old_program = os.path.join(old, "apps", "ostrel-cli", "ostrel-cli")
                runs["ostrel (old)"] = lambda: ostrel(old_program, paths, os.path.join(work, "old.png"))
            times = {name: [] for name in runs}
            part_times = {name: {} for name in runs}
            said = {}
            for _ in range(REPS):
                for name, run in runs.items():
                    seconds, parts, said[name] = run()
                    times[name].append(seconds)
                    for part, t in (parts or {}).items():
                        part_times[name].setdefault(part, []).append(t)
            medians = {name: statistics.median(t) for name, t in times.items()}
            print(label)
            for name, m in medians.items():
                print(f"  {name:16} {m:6.3f} s  {m / medians['OpenCV PANORAMA']:5.2f}x PANORAMA  {said[name]}")
                for part, t in part_times[name].items():
                    alone = statistics.median(t)
                    print(f"  {'  ' + part:16} {alone:6.3f} s  {alone / medians['OpenCV PANORAMA']:5.2f}x PANORAMA")
            if old:
                print(f"  this build / old build: {medians['ostrel'] / medians['ostrel (old)']:.2f}x")
            # With RESULTS naming a file, the medians and the panorama's width go there too.
            if os.environ.get("RESULTS"):
                key = f"pano{width}"
                with open(os.environ["RESULTS"], "a") as results:
                    for name, m in medians.items():
                        results.write(f"{key}/{name}/s\t{m:.4f}\n")
                    results.write(f"{key}/ostrel/width\t{said['ostrel'].split(' x ')[0]}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
