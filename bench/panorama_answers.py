#!/usr/bin/python3
"""What Ruvedozavi answers for every crop set the panorama tests make, for the harsh rows of JPEG
crops that once came out a pixel or two short, and for grids of crops of a photo: each answer's
size, layout, placed and left-out crops, pairs and a digest of its pixels, so that two builds'
answers can be set side by side and every set whose answer moves is named.

    bench/panorama_answers.py BUILD record ANSWERS.json [grids]
    bench/panorama_answers.py BUILD compare ANSWERS.json [grids]

record writes BUILD's answers; compare runs BUILD again and lists the sets whose answer differs from
ANSWERS.json (size, pixels, layout, pairs or crops left out), with both answers. grids adds the
grids of 160 x 160 crops 120 pixels apart of testdata's jpeg/orientation/Landscape_1.jpg scaled to
1480 pixels high (3 x 3, 4 x 5, 5 x 10 and 7 x 12), which take minutes; each set's seconds are
printed beside it (two sets at a time, so they are no benchmark: bench/panorama_grid_speed.py is).

The sets: those of tests/cli/panorama_crops.py (the crops it keeps, the rows and grids it cuts as
PNG and JPEG, the grass, the smooth sky at JPEG 60, five orders of the cat) and the harsh rows:
five 152-pixel crops of the rocket 122 pixels apart as JPEG 60 and 75, cut both by OpenCV (as the
fixtures' mk_pano_crops.py cuts them) and by Pillow (as the tests cut them), the rocket's five at 40 %
as JPEG 75, the cat's three at 15 % as JPEG 60, and rows of 3, 4 and 5 of five photos at 8 % as
JPEG 60 and 75.

OpenCV, skimage and Pillow are Debian's python3-opencv, python3-skimage and python3-pil, beside the
system interpreter.
"""
import concurrent.futures
import hashlib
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

HERE = os.path.dirname(os.path.abspath(__file__))
KEPT = os.path.join(HERE, "..", "tests", "cli", "panorama")
PHOTO = os.path.join(HERE, "..", "testdata", "jpeg", "orientation", "Landscape_1.jpg")
PHOTOS = {"rocket": data.rocket, "astronaut": data.astronaut, "coffee": data.coffee, "chelsea": data.chelsea,
          "motorcycle": lambda: data.stereo_motorcycle()[0], "grass": lambda: np.stack([data.grass()] * 3, axis=-1)}


def save(picture, path, quality, writer):
    """`picture` (RGB) as PNG (quality None) or JPEG of `quality`, written by Pillow or OpenCV."""
    if writer == "cv2":
        options = [] if quality is None else [cv2.IMWRITE_JPEG_QUALITY, quality]
        cv2.imwrite(path, np.ascontiguousarray(picture[:, :, ::-1]), options)
    elif quality is None:
        Image.fromarray(picture).save(path)
    else:
        Image.fromarray(picture).save(path, quality=quality)


def cut(photo, columns, rows, overlap, prefix, quality, writer="pil"):
    """Crops of `photo` in a grid overlapping by `overlap` of a crop's side, as the tests cut them."""
    height, width = photo.shape[:2]
    cw = round(width / (columns - (columns - 1) * overlap))
    ch = round(height / (rows - (rows - 1) * overlap))
    sx, sy = (width - cw) / max(columns - 1, 1), (height - ch) / max(rows - 1, 1)
    paths = []
    for r in range(rows):
        for c in range(columns):
            x, y = round(c * sx), round(r * sy)
            paths.append(f"{prefix}_{len(paths)}.{'png' if quality is None else 'jpg'}")
            save(photo[y:y + ch, x:x + cw], paths[-1], quality, writer)
    return paths


def boxes(photo, corners, size, prefix, quality=None):
    paths = []
    for k, (x, y) in enumerate(corners):
        paths.append(f"{prefix}_{k}.{'png' if quality is None else 'jpg'}")
        save(photo[y:y + size[1], x:x + size[0]], paths[-1], quality, "pil")
    return paths


def grid_photo():
    photo = Image.open(PHOTO).convert("RGB")
    return np.asarray(photo.resize((round(photo.width * 1480 / photo.height), 1480), Image.LANCZOS))


def grid(photo, columns, rows, prefix):
    paths = []
    for r in range(rows):
        for c in range(columns):
            paths.append(f"{prefix}_{r}_{c}.jpg")
            save(photo[120 * r:120 * r + 160, 120 * c:120 * c + 160], paths[-1], 92, "pil")
    return paths


def sets(work, with_grids):
    """(label, paths) of every set, its crops written into `work`."""
    out = []
    kept = lambda names: [os.path.join(KEPT, n) for n in names]
    for layout in (None, "auto", "perspective", "reposition"):
        out.append((f"kept rocket_ {layout or 'default'}", kept([f"rocket_{i}.jpg" for i in range(3)]), layout))
    for name, count in (("rocket20", 3), ("rocket30", 3), ("astronaut25", 3), ("coffee20", 3), ("coffee15grid", 4),
                        ("rocket30row95", 5), ("rocket30row90", 5), ("rocket30row85", 5)):
        out.append((f"kept {name}", kept([f"{name}_{i}.jpg" for i in range(count)]), None))
    out.append(("kept stray", kept(["rocket20_0.jpg", "rocket20_1.jpg", "coffee20_2.jpg"]), None))
    cat = os.path.join(work, "chelsea.jpg")
    Image.fromarray(data.chelsea()).save(cat, quality=90)
    out.append(("kept unrelated", kept([f"rocket_{i}.jpg" for i in range(3)]) + [cat], None))
    for photo, columns, rows, overlap in (("rocket", 5, 1, 0.40), ("coffee", 4, 1, 0.2125), ("chelsea", 4, 1, 0.15),
                                          ("rocket", 3, 1, 0.2125), ("coffee", 2, 2, 0.15)):
        for quality in (None, 92, 85):
            label = f"{photo} {columns}x{rows} {overlap} {quality or 'png'}"
            out.append((label, cut(PHOTOS[photo](), columns, rows, overlap, os.path.join(work, label.replace(" ", "_")),
                                   quality), None))
    for label, corners, width, height in (
            ("grass grid", ((0, 0), (228, 0), (0, 228), (228, 228)), 284, 284),
            ("grass row10", ((0, 0), (243, 0)), 269, 512),
            ("grass row3 10", ((0, 0), (164, 0), (329, 0)), 183, 512),
            ("grass halves", ((0, 0), (256, 0)), 256, 512)):
        out.append((label, boxes(PHOTOS["grass"](), corners, (width, height), os.path.join(work, label.replace(" ", "_"))),
                    None))
    for count, overlap in ((3, 0.15), (3, 0.275), (5, 0.3375), (5, 0.40)):
        label = f"sky {count} {overlap} 60"
        out.append((label, cut(PHOTOS["rocket"](), count, 1, overlap, os.path.join(work, label.replace(" ", "_")), 60),
                    None))
    for photo, overlap, quality in (("chelsea", 0.15, 95), ("chelsea", 0.25, 92), ("astronaut", 0.20, 95)):
        label = f"grid2 {photo} {overlap} {quality}"
        out.append((label, cut(PHOTOS[photo](), 2, 2, overlap, os.path.join(work, label.replace(" ", "_")), quality),
                    None))
    order = cut(PHOTOS["chelsea"](), 5, 1, 0.15, os.path.join(work, "order"), 92)
    for turn in ((0, 1, 2, 3, 4), (0, 2, 1, 3, 4), (4, 3, 2, 1, 0), (2, 0, 4, 1, 3), (1, 0, 2, 4, 3)):
        out.append((f"cat order {''.join(map(str, turn))}", [order[k] for k in turn], None))
    # The harsh rows.
    for quality in (60, 75):
        for writer in ("cv2", "pil"):
            label = f"harsh rocket 5 0.20 q{quality} {writer}"
            out.append((label, cut(PHOTOS["rocket"](), 5, 1, 0.20, os.path.join(work, label.replace(" ", "_")), quality,
                                   writer), None))
    for label, photo, columns, overlap, quality in (("harsh rocket 5 0.40 q75", "rocket", 5, 0.40, 75),
                                                    ("harsh chelsea 3 0.15 q60", "chelsea", 3, 0.15, 60)):
        for writer in ("cv2", "pil"):
            out.append((f"{label} {writer}", cut(PHOTOS[photo](), columns, 1, overlap,
                                                 os.path.join(work, f"{label}_{writer}".replace(" ", "_")), quality,
                                                 writer), None))
    for photo in ("rocket", "astronaut", "coffee", "chelsea", "motorcycle"):
        for columns in (3, 4, 5):
            for quality in (60, 75):
                label = f"harsh {photo} {columns} 0.08 q{quality}"
                out.append((label, cut(PHOTOS[photo](), columns, 1, 0.08, os.path.join(work, label.replace(" ", "_")),
                                       quality, "cv2"), None))
    if with_grids:
        photo = grid_photo()
        for columns, rows in ((3, 3), (5, 4), (10, 5), (12, 7)):
            label = f"grid {rows}x{columns}"
            out.append((label, grid(photo, columns, rows, os.path.join(work, label.replace(" ", "_"))), None))
    return out


def answer(program, work, label, paths, layout):
    params = {"paths": paths}
    if layout:
        params["layout"] = layout
    out = os.path.join(work, label.replace(" ", "_") + "_out.png")
    start = time.perf_counter()
    done = subprocess.run([program, "run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.ruvedozavi",
                           "--params", json.dumps(params), "--out", out], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        return {"refused": done.stderr.strip().splitlines()[-1:]}, seconds
    result = json.loads(done.stdout.splitlines()[0])["result"]
    pixels = np.asarray(Image.open(out).convert("RGBA"))
    names = [os.path.basename(p) for p in paths]
    return {"size": [result["width"], result["height"]], "layout": result["layout"],
            "failed": [names.index(n) for n in result["failed"]], "pairs": result["pairs"],
            "pixels": hashlib.sha256(pixels.tobytes()).hexdigest()[:16]}, seconds


def main():
    build, mode, record = sys.argv[1:4]
    with_grids = len(sys.argv) > 4 and sys.argv[4] == "grids"
    program = os.path.join(build, "apps", "ostrel-cli", "ostrel-cli")
    answers = {}
    with tempfile.TemporaryDirectory(prefix="ostrel-pano-answers-") as work:
        todo = sets(work, with_grids)
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = [(label, pool.submit(answer, program, work, label, paths, layout)) for label, paths, layout in todo]
            for label, future in futures:
                answers[label], seconds = future.result()
                a = answers[label]
                said = f"{a['size'][0]} x {a['size'][1]} {a['layout']}, left out {a['failed']}" if "size" in a else \
                    f"refused: {a['refused']}"
                print(f"{label}: {said} ({seconds:.1f} s)", flush=True)
    if mode == "record":
        with open(record, "w") as f:
            json.dump(answers, f, indent=1, sort_keys=True)
        return 0
    with open(record) as f:
        before = json.load(f)
    moved = [label for label in answers if label in before and before[label] != answers[label]]
    for label in moved:
        print(f"moved: {label}:\n  was {before[label]}\n  now {answers[label]}")
    print(f"{len(moved)} of {len(answers)} answers moved")
    return 0


if __name__ == "__main__":
    sys.exit(main())
