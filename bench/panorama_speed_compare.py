#!/usr/bin/python3
"""Ruvedozavi's time beside OpenCV's Stitcher (one thread) on four crops of a photograph, on one
core: run it pinned, as `taskset -c 3 bench/panorama_speed_compare.py BUILD [OLD_BUILD]`.

Two sets of crops of testdata's jpeg/orientation/Landscape_1.jpg (1800 x 1200), saved as JPEG 92:
four 600 x 1000 crops 400 pixels apart, and four 450 x 1000 crops at 30 %. Each program runs REPS
(7) times, the programs alternated, and the medians of their user CPU are compared, each run a
process of its own doing the same job:

  ostrel           ostrel-cli run … file.automate.ruvedozavi --out pano.png: start, open the JPEGs,
                   register, warp, blend, write the PNG (its default deflate, zlib level 6)
  OpenCV SCANS     python3 starting and importing cv2, cv2.imread of the JPEGs, cv2.Stitcher in
                   SCANS mode with cv2.setNumThreads(1), cv2.imwrite of the panorama as PNG at zlib
                   level 6, the level ostrel writes: the same job
  OpenCV SCANS, PNG level 1
                   the same with cv2.imwrite at its own default (level 1): a larger file, and most
                   of the difference in the writing
  OpenCV PANORAMA  the same job as OpenCV SCANS in PANORAMA mode (the default)
  ostrel (old)     with OLD_BUILD, an earlier build's ostrel-cli in the same rounds

and, under each, "read + stitch": for ostrel the same command without --out (start, open the JPEGs,
register, warp, blend), for OpenCV the user CPU of cv2.imread and Stitcher.stitch alone, measured
inside the process, which leaves out the interpreter's start and the import of cv2 (about 0.2 s).
Each panorama's size is printed beside its time: the first set covers the photo's 1800 x 1000 top,
the second its left 1395 x 1000. With RESULTS naming a file, each row's median in seconds goes there
as `pano{WIDTH}/{row}/s` (its read + stitch as `pano{WIDTH}/{row}/read+stitch/s`) and ostrel's
panorama width as `pano{WIDTH}/ostrel/width`.

OpenCV is Debian's python3-opencv, beside the system interpreter.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

from PIL import Image

REPS = int(os.environ.get("REPS", "7"))
PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "jpeg", "orientation",
                     "Landscape_1.jpg")
# (label, crop width, left edges)
SETS = [("four 600 x 1000 crops", 600, (0, 400, 800, 1200)),
        ("four 450 x 1000 crops at 30 %", 450, (0, 315, 630, 945))]
# ostrel-cli's PNG deflate when nothing asks for another: zlib level 6.
OSTREL_PNG_LEVEL = 6

# The peer's whole job in a process of its own: argv is the mode, the PNG level, the output and the
# crops. Prints the CPU of reading and stitching and the panorama's size.
PEER = """
import sys, time
import cv2
cv2.setNumThreads(1)
mode, level, out, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
start = time.process_time()
images = [cv2.imread(p) for p in paths]
status, pano = cv2.Stitcher.create(cv2.Stitcher_SCANS if mode == "scans" else cv2.Stitcher_PANORAMA).stitch(images)
stitch = time.process_time() - start
if status != cv2.Stitcher_OK:
    print(stitch, f"status {status}")
else:
    cv2.imwrite(out, pano, [cv2.IMWRITE_PNG_COMPRESSION, level])
    print(stitch, f"{pano.shape[1]} x {pano.shape[0]}")
"""


def user_cpu(args):
    """Runs args; its user CPU in seconds, its standard output and error and its exit status."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(args, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return usage.ru_utime, out.read().decode(), err.read().decode(), child.returncode


def ostrel(program, paths, out):
    """The whole command writing `out`, then the same command without writing."""
    args = [program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi", "--params",
            json.dumps({"paths": paths})]
    seconds, stdout, stderr, rc = user_cpu(args + ["--out", out])
    if rc != 0:
        return seconds, {}, (stderr.strip().splitlines() or ["failed"])[-1]
    result = json.loads(stdout.splitlines()[0])["result"]
    unwritten = user_cpu(args)[0]
    return seconds, {"read+stitch": unwritten}, f"{result['width']} x {result['height']}, {len(result['failed'])} left out"


def opencv(mode, level, paths, out):
    seconds, stdout, stderr, rc = user_cpu(["/usr/bin/python3", "-c", PEER, mode, str(level), out] + paths)
    if rc != 0:
        return seconds, {}, (stderr.strip().splitlines() or ["failed"])[-1]
    stitch, said = stdout.strip().split(" ", 1)
    return seconds, {"read+stitch": float(stitch)}, said


def main():
    build = sys.argv[1]
    old = sys.argv[2] if len(sys.argv) > 2 else None
    program = os.path.join(build, "apps", "ostrel-cli", "ostrel-cli")
    photo = Image.open(PHOTO).convert("RGB")
    print(f"cores allowed: {sorted(os.sched_getaffinity(0))}; load {os.getloadavg()[0]:.1f} at the start")
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-speed-") as work:
        for label, width, lefts in SETS:
            paths = []
            for k, x in enumerate(lefts):
                paths.append(os.path.join(work, f"{width}_{k}.jpg"))
                photo.crop((x, 0, x + width, 1000)).save(paths[-1], quality=92)
            png = os.path.join(work, "pano.png")
            runs = {"ostrel": lambda: ostrel(program, paths, png),
                    "OpenCV SCANS": lambda: opencv("scans", OSTREL_PNG_LEVEL, paths, png),
                    "OpenCV SCANS, PNG level 1": lambda: opencv("scans", 1, paths, png),
                    "OpenCV PANORAMA": lambda: opencv("panorama", OSTREL_PNG_LEVEL, paths, png)}
            if old:
                old_program = os.path.join(old, "apps", "ostrel-cli", "ostrel-cli")
                runs["ostrel (old)"] = lambda: ostrel(old_program, paths, png)
            times = {name: [] for name in runs}
            part_times = {name: {} for name in runs}
            said = {}
            for _ in range(REPS):
                for name, run in runs.items():
                    seconds, parts, said[name] = run()
                    times[name].append(seconds)
                    for part, t in parts.items():
                        part_times[name].setdefault(part, []).append(t)
            medians = {name: statistics.median(t) for name, t in times.items()}
            part_medians = {name: {part: statistics.median(t) for part, t in parts.items()}
                            for name, parts in part_times.items()}
            scans = medians["OpenCV SCANS"]
            scans_part = part_medians["OpenCV SCANS"].get("read+stitch", float("nan"))
            print(label)
            for name, m in medians.items():
                print(f"  {name:26} {m:6.3f} s  {m / scans:5.2f}x SCANS  {said[name]}")
                if name == "OpenCV SCANS, PNG level 1":
                    continue
                for part, alone in part_medians[name].items():
                    print(f"    {part:24} {alone:6.3f} s  {alone / scans_part:5.2f}x SCANS's")
            if old:
                print(f"  this build / old build: {medians['ostrel'] / medians['ostrel (old)']:.2f}x")
            # With RESULTS naming a file, the medians and the panorama's width go there too.
            if os.environ.get("RESULTS"):
                key = f"pano{width}"
                with open(os.environ["RESULTS"], "a") as results:
                    for name, m in medians.items():
                        results.write(f"{key}/{name}/s\t{m:.4f}\n")
                        for part, alone in part_medians[name].items():
                            results.write(f"{key}/{name}/{part}/s\t{alone:.4f}\n")
                    results.write(f"{key}/ostrel/width\t{said['ostrel'].split(' x ')[0]}\n")
    print(f"load {os.getloadavg()[0]:.1f} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
