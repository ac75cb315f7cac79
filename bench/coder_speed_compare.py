#!/usr/bin/python3
"""Lossless WebP and lossy AVIF saves on one core beside their coders' own tools and a baseline
build: whole processes pinned to one CPU, every side run in turn within a round, ROUNDS rounds;
the median user + system CPU time of each side (from the kernel's count for the child, to the
microsecond), the median of the pair ratios ours / peer and ours / baseline, and whether the files
are the peer's (lossless WebP: the same bytes as cwebp's).

Rows (ROWS picks them, "webp4000 checker1000 avif24"):
  webp4000     `ostrel-cli convert p.png p.webp` of a 4000² crop of the savers' 6000 × 4000 photo
               (bench/photo_mosaic.py) beside `cwebp -lossless`
  checker1000  the same of a 1000² one-pixel checkerboard of two greys (30 and 200)
  avif24       `ostrel-cli convert photo.png a.avif --quality 60` of the 6000 × 4000 photo beside
               `heif-enc -q 60 -p speed=6 -p threads=1`, both reading the same PNG

  bench/coder_speed_compare.py BUILD [WORK_DIR]
      (BUILD holds apps/ostrel-cli; BASELINE=other build to hold it against; CPU=3; ROUNDS=5)

Prints a line a row and side, then `RESULT row/side/cpu_s value` and `RESULT row/ratio/peer value`
lines for a script that gathers them. Needs cwebp (webp), heif-enc (libheif-examples) and the
system's python3 with numpy, Pillow and OpenCV."""
import os
import resource
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="coder-speed-")
os.makedirs(work, exist_ok=True)
cli = os.path.join(build, "apps/ostrel-cli/ostrel-cli")
baseline = os.environ.get("BASELINE")
base_cli = os.path.join(os.path.abspath(baseline), "apps/ostrel-cli/ostrel-cli") if baseline else None
cpu = os.environ.get("CPU", "3")
rounds = int(os.environ.get("ROUNDS", "5"))
rows = os.environ.get("ROWS", "webp4000 checker1000 avif24").split()

photo = os.path.join(work, "photo.png")
crop = os.path.join(work, "webp4000.png")
checker = os.path.join(work, "checker1000.png")
if not os.path.exists(photo) or not os.path.exists(crop):
    subprocess.run(["/usr/bin/python3", os.path.join(here, "photo_mosaic.py"),
                    os.path.join(here, "../testdata/jpeg/orientation/Landscape_1.jpg"), photo, "4000", crop],
                   check=True)
if not os.path.exists(checker):
    import numpy as np
    from PIL import Image
    y, x = np.mgrid[0:1000, 0:1000]
    grey = np.where((x + y) % 2 == 0, 30, 200).astype(np.uint8)
    Image.fromarray(np.stack([grey] * 3, -1)).save(checker)


def cpu_seconds(words):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["taskset", "-c", cpu] + words, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{' '.join(words)}: {done.stderr.decode(errors='replace')}")
    return after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def sides(row):
    out = lambda name: os.path.join(work, name)
    if row in ("webp4000", "checker1000"):
        src = crop if row == "webp4000" else checker
        made = {"ours": [cli, "convert", src, out(row + "-ours.webp")],
                "peer": ["cwebp", "-quiet", "-lossless", src, "-o", out(row + "-peer.webp")]}
        if base_cli:
            made["base"] = [base_cli, "convert", src, out(row + "-base.webp")]
        return made
    made = {"ours": [cli, "convert", photo, out("avif24-ours.avif"), "--quality", "60"],
            "peer": ["heif-enc", "-q", "60", "-p", "speed=6", "-p", "threads=1", "-o", out("avif24-peer.avif"), photo]}
    if base_cli:
        made["base"] = [base_cli, "convert", photo, out("avif24-base.avif"), "--quality", "60"]
    return made


print(f"load: {open('/proc/loadavg').read().strip()}", flush=True)
for row in rows:
    words = sides(row)
    # Small files are timed over several runs a turn, so that a turn is long enough to count.
    repeat = 20 if row == "checker1000" else 1
    times = {name: [] for name in words}
    system = {name: [] for name in words}
    for _ in range(rounds):
        for name, w in words.items():
            turns = [cpu_seconds(w) for _ in range(repeat)]
            times[name].append(sum(u for u, _ in turns) / repeat)
            system[name].append(sum(s for _, s in turns) / repeat)
    for name in words:
        print(f"{row:12} {name:5} user {statistics.median(times[name]):8.4f} s  system "
              f"{statistics.median(system[name]):8.4f} s", flush=True)
        print(f"RESULT {row}/{name}/user_s {statistics.median(times[name]):.4f}")
    for other in [n for n in ("peer", "base") if n in words]:
        ratio = statistics.median(o / p for o, p in zip(times["ours"], times[other]))
        print(f"{row:12} ours / {other}: {ratio:5.3f}")
        print(f"RESULT {row}/ratio/{other} {ratio:.3f}")
    if row != "avif24":
        ours, peer = (open(os.path.join(work, f"{row}-{n}.webp"), "rb").read() for n in ("ours", "peer"))
        print(f"{row:12} {'the same bytes as cwebp' if ours == peer else 'other bytes than cwebp'}")
print(f"load: {open('/proc/loadavg').read().strip()}", flush=True)
