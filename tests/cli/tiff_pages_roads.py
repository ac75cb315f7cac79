#!/usr/bin/python3
"""The pages of a TIFF file on every road that opens one: scikit-image's multipage.tif, a three-page
file ImageMagick makes (pages of three sizes and colours) and one tifffile makes (three sizes, the
first page carrying a reduced image as a SubIFD, which is no page of its own).

`info` lists the pages with their sizes; `convert 'file.tif[k]'` writes page k as tifffile reads it,
and a file whose name really ends in "[1]" is read by its name; with no page the file's default page
opens with the note that only it was read; `doc.open`, `file.openAs`, `file.placeEmbedded` and Load
Files into Stack take "page" and "pagesAsLayers" (one layer a page, named by its page), a placed page's
smart object keeps that page as its contents, and a page past the last is refused.

Usage: tiff_pages_roads.py <ostrel-cli> <scratch folder> <multipage.tif>
Fails when ImageMagick, numpy, OpenCV or tifffile is missing.
"""
import json
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import cv2
    import numpy as np
    import tifffile
except ImportError as error:
    peers.missing_module(error)

CLI = SCRATCH = ""
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def path(name):
    return os.path.join(SCRATCH, name)


def cli(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120, cwd=SCRATCH)


def rgb8(picture):
    """A page or a PNG as 8-bit RGB levels (floats)."""
    a = np.asarray(picture)
    if a.ndim == 2:
        a = np.dstack([a] * 3)
    a = a[..., :3].astype(np.float64)
    return a / 257 if np.asarray(picture).dtype == np.uint16 else a


def png(file):
    a = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    return rgb8(a[..., 2::-1] if a.ndim == 3 else a)


def make_files(multipage):
    files = {"multipage.tif": shutil.copy(multipage, path("multipage.tif"))}
    subprocess.run(["convert", "-size", "40x30", "xc:red", "-size", "50x20", "xc:#30a050", "-size", "30x60",
                    "xc:blue", "-depth", "8", path("magick.tif")], check=True, timeout=60)
    files["magick.tif"] = path("magick.tif")
    with tifffile.TiffWriter(path("tifffile.tif")) as t:
        for k, (h, w) in enumerate(((16, 24), (40, 20), (8, 32))):
            page = np.zeros((h, w, 3), np.uint8) + np.array([60 * k + 20, 200 - 50 * k, 90], np.uint8)
            t.write(page, photometric="rgb", subifds=1 if k == 0 else 0)
            if k == 0:
                t.write(page[::2, ::2], photometric="rgb", subfiletype=1)
    files["tifffile.tif"] = path("tifffile.tif")
    return files


def check_cli(name, file):
    with tifffile.TiffFile(file) as tif:
        pages = [p.asarray() for p in tif.pages]
    info = cli("info", "--compact", name)
    check(info.returncode == 0, f"info {name}: {info.stderr}")
    if info.returncode == 0:
        described = json.loads(info.stdout)
        listed = [(p["width"], p["height"]) for p in described.get("pages", [])]
        check(listed == [(p.shape[1], p.shape[0]) for p in pages], f"info {name} lists pages {listed}")
        check(f"only the first of {len(pages)} pages was imported" in described["warnings"],
              f"info {name} without a page: {described['warnings']}")
    for k, page in enumerate(pages):
        out = f"{name}-{k}.png"
        done = cli("convert", f"{name}[{k}]", out)
        check(done.returncode == 0 and done.stderr == "", f"convert {name}[{k}]: {done.stderr}")
        if done.returncode == 0:
            got, want = png(path(out)), rgb8(page)
            check(got.shape == want.shape and np.abs(got - want).max() <= 1,
                  f"convert {name}[{k}] is not tifffile's page {k}")
    past = cli("convert", f"{name}[{len(pages)}]", "past.png")
    check(past.returncode == 1 and f"TIFF page {len(pages)} does not exist" in past.stderr
          and not os.path.exists(path("past.png")), f"convert {name}[{len(pages)}]: {past.stderr}")
    return pages


def check_commands(name, pages):
    last = len(pages) - 1
    want = rgb8(pages[last])
    h, w = want.shape[:2]
    # One session: the default page, a chosen page, every page as a layer.
    replies = cli_runs.serve(CLI, [("doc.open", {"path": name}), ("doc.open", {"path": name, "page": last}),
                                   ("doc.open", {"path": name, "pagesAsLayers": True}),
                                   ("engine.execute", {"command": "layer.list"})],
                             "--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH, cwd=SCRATCH)
    check((replies[1]["width"], replies[1]["height"]) == (w, h) and replies[1]["warnings"] == [],
          f"doc.open {name} page {last}: {replies[1]}")
    layers = replies[3]["layers"]
    check([layer["name"] for layer in layers] == [f"Page {k}" for k in range(len(pages), 0, -1)],
          f"doc.open {name} pagesAsLayers: {[layer['name'] for layer in layers]}")
    check((replies[2]["width"], replies[2]["height"]) == (max(p.shape[1] for p in pages), max(p.shape[0] for p in pages)),
          f"doc.open {name} pagesAsLayers canvas: {replies[2]}")
    # Open As and Load Files into Stack of the last page; the page placed as a smart object, whose
    # contents, taken out again, are that page.
    roads = [
        ("file.openAs", [("file.openAs", {"path": path(name), "page": last})]),
        ("file.scripts.loadFilesIntoStack", [("file.scripts.loadFilesIntoStack", {"paths": [path(name)], "page": last})]),
        ("file.placeEmbedded", [("file.new", {"width": w, "height": h, "background": "white"}),
                                ("file.placeEmbedded", {"path": path(name), "page": last}),
                                ("layer.smartObjects.convertToLayers", {})]),
    ]
    for road, steps in roads:
        out = cli_runs.run_saved(CLI, path(name), steps, path(f"{name}-{road}.png"))
        got = png(out)
        check(got.shape == want.shape and np.abs(got - want).max() <= 1, f"{road} of {name} page {last}")
    stacked = cli("run", name, "--cmd", "file.scripts.loadFilesIntoStack", "--params",
                  json.dumps({"paths": [path(name)], "pagesAsLayers": True}), "--cmd", "layer.list")
    listed = json.loads(stacked.stdout.splitlines()[-1])["result"]["layers"] if stacked.returncode == 0 else []
    check(len(listed) == len(pages), f"Load Files into Stack of {name}, pagesAsLayers: {stacked.stdout} {stacked.stderr}")


def main():
    global CLI, SCRATCH
    CLI, SCRATCH, multipage = sys.argv[1:4]
    peers.require(("convert", "imagemagick"), (multipage, "python3-skimage"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    files = make_files(multipage)
    for name, file in files.items():
        pages = check_cli(name, file)
        check_commands(name, pages)
    # A file whose name really ends in "[1]" is that file, read by its name (its default page).
    shutil.copy(files["magick.tif"], path("named.tif[1]"))
    named = cli("convert", "named.tif[1]", "named.png")
    check(named.returncode == 0 and png(path("named.png")).shape == (30, 40, 3), f"named.tif[1]: {named.stderr}")
    for f in FAILURES:
        print("FAIL:", f)
    if FAILURES:
        sys.exit(1)
    print(f"TIFF pages: {len(files)} files on info, convert, doc.open, Open As, Place Embedded and stacks")


if __name__ == "__main__":
    main()
