#!/usr/bin/python3
"""Ruvedozavi's time on grids of crops of one photo, on one core: run it pinned, as
`taskset -c 3 bench/panorama_grid_speed.py BUILD [OLD_BUILD]`.

The grids are 160 x 160 crops 120 pixels apart (a third of each crop shared with the next, across
and down) cut from testdata's jpeg/orientation/Landscape_1.jpg scaled to 1480 pixels high and saved
as JPEG 92: 3 x 3, 4 x 5, 5 x 10 and 7 x 12 crops, stitched with the default layout. Every pair of
crops is matched and all placements are solved together, so the work grows with the square of the
crop count. Each grid runs REPS (3) times, the builds alternated, and the medians of the whole
process and of the command's own "ms.register" are printed; with OLD_BUILD beside it, the ratio of
the two and whether the panoramas' pixels are the same. GRIDS (say "3x3,5x10") keeps some of them.

Pillow and numpy are Debian's python3-pil and python3-numpy, beside the system interpreter.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

REPS = int(os.environ.get("REPS", "3"))
PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "jpeg", "orientation",
                     "Landscape_1.jpg")
GRIDS = [(3, 3), (4, 5), (5, 10), (7, 12)]


def crops(photo, rows, columns, folder):
    paths = []
    for r in range(rows):
        for c in range(columns):
            paths.append(os.path.join(folder, f"{rows}x{columns}_{r}_{c}.jpg"))
            Image.fromarray(photo[120 * r:120 * r + 160, 120 * c:120 * c + 160]).save(paths[-1], quality=92)
    return paths


def stitch(program, paths, out):
    start = time.perf_counter()
    done = subprocess.run([program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi",
                           "--params", json.dumps({"paths": paths}), "--out", out], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{program}: {done.stderr.strip()}")
    result = json.loads(done.stdout.splitlines()[0])["result"]
    pixels = np.asarray(Image.open(out).convert("RGBA"))
    digest = hashlib.sha256(pixels.tobytes()).hexdigest()[:16]
    return seconds, result["ms"]["register"] / 1000, f"{result['width']} x {result['height']} {digest}"


def main():
    builds = [os.path.join(b, "apps", "ostrel-cli", "ostrel-cli") for b in sys.argv[1:3]]
    wanted = os.environ.get("GRIDS")
    grids = [g for g in GRIDS if not wanted or f"{g[0]}x{g[1]}" in wanted.split(",")]
    photo = Image.open(PHOTO).convert("RGB")
    photo = np.asarray(photo.resize((round(photo.width * 1480 / photo.height), 1480), Image.LANCZOS))
    print(f"cores allowed: {sorted(os.sched_getaffinity(0))}")
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-grid-") as work:
        for rows, columns in grids:
            paths = crops(photo, rows, columns, work)
            runs = {b: [] for b in builds}
            answers = {}
            for _ in range(REPS):
                for b in builds:
                    seconds, register, answer = stitch(b, paths, os.path.join(work, "out.png"))
                    runs[b].append((seconds, register))
                    answers.setdefault(b, set()).add(answer)
            medians = {b: (statistics.median(s for s, _ in runs[b]), statistics.median(r for _, r in runs[b]))
                       for b in builds}
            for label, b in zip(("new", "old"), builds):
                print(f"{rows} x {columns} crops, {label}: {medians[b][0]:.2f} s the whole process, "
                      f"{medians[b][1]:.2f} s registering; {', '.join(sorted(answers[b]))}")
            if len(builds) == 2:
                same = answers[builds[0]] == answers[builds[1]]
                print(f"{rows} x {columns} crops: new / old {medians[builds[0]][0] / medians[builds[1]][0]:.3f}, "
                      f"{'the same pixels' if same else 'DIFFERENT PIXELS'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
