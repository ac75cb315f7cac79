#!/usr/bin/python3
"""The pages of a TIFF file on every road that opens one: scikit-image's multipage.tif, a three-page
file ImageMagick makes (pages of three sizes and colours) and one tifffile makes (three sizes, the
first page carrying a reduced image as a SubIFD, which is no page of its own).

`info` lists the pages with their sizes; `convert 'file.tif[k]'` writes page k as tifffile reads it,
as do `run`, `convert 'file.tif[-1]'` (the last page), standard input (`-[2]`) and a droplet, and a
file whose name really ends in "[1]" is read by its name; a PNG's page 0 is its picture, its page 1
refused as a page; a TIFF of more pages than are read says so; with no page the file's default page
opens with the note that only it was read; `doc.open`, `file.openAs`, `file.placeEmbedded` and Load
Files into Stack take "page" and "pagesAsLayers" (one layer a page, named by its page), a placed page's
smart object keeps that page as its contents, and a page past the last is refused.

Usage: tiff_pages_roads.py <ostrel-cli> <scratch folder> <multipage.tif>
Fails when ImageMagick, numpy, OpenCV or tifffile is missing.
"""
import json
import os
import shutil
import struct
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


def check_named_roads(name, pages):
    """Every road that reads a file by name takes its page: run (with and without a command), convert
    with the last page, standard input, and a droplet, whose outputs are named after the page."""
    last = len(pages) - 1
    want = {k: rgb8(page) for k, page in enumerate(pages)}

    def same(out, k, what):
        got = png(path(out))
        check(got.shape == want[k].shape and np.abs(got - want[k]).max() <= 1, f"{what}: not page {k} of {name}")

    done = cli("run", f"{name}[1]", "--out", f"{name}-run.png")
    check(done.returncode == 0 and done.stderr == "", f"run {name}[1] --out: {done.stderr}")
    if done.returncode == 0:
        same(f"{name}-run.png", 1, f"run {name}[1]")
    done = cli("run", f"{name}[1]", "--cmd", "image.adjustments.invert", "--cmd", "image.adjustments.invert",
               "--out", f"{name}-run2.png")
    check(done.returncode == 0, f"run {name}[1] --cmd: {done.stderr}")
    if done.returncode == 0:
        same(f"{name}-run2.png", 1, f"run {name}[1] --cmd")
    done = cli("convert", f"{name}[-1]", f"{name}-last.png")
    check(done.returncode == 0 and done.stderr == "", f"convert {name}[-1]: {done.stderr}")
    if done.returncode == 0:
        same(f"{name}-last.png", last, f"convert {name}[-1]")
    with open(path(name), "rb") as source:
        piped = subprocess.run([CLI, "convert", f"-[{last}]", f"{name}-stdin.png"], stdin=source,
                               capture_output=True, text=True, timeout=120, cwd=SCRATCH)
    check(piped.returncode == 0 and piped.stderr == "", f"cat {name} | convert '-[{last}]': {piped.stderr}")
    if piped.returncode == 0:
        same(f"{name}-stdin.png", last, f"convert '-[{last}]'")
    with open(path(name), "rb") as source:
        described = subprocess.run([CLI, "info", "--compact", "-[1]"], stdin=source, capture_output=True, text=True,
                                   timeout=120, cwd=SCRATCH)
    check(described.returncode == 0 and (json.loads(described.stdout)["width"], json.loads(described.stdout)["height"])
          == (pages[1].shape[1], pages[1].shape[0]), f"info '-[1]' of {name}: {described.stderr}")
    past = cli("run", f"{name}[{len(pages) + 4}]", "--out", "past.png")
    check(past.returncode == 1 and f"`{name}[{len(pages) + 4}]` was read as page {len(pages) + 4} of `{name}`: "
          in past.stderr and not os.path.exists(path("past.png")), f"run past the pages: {past.stderr}")
    # A droplet that does nothing but save, run on two pages of the file.
    folder = path(f"{name}-droplet")
    made = cli("run", "--new", '{"width":8,"height":8}', "--cmd", "file.automate.createDroplet", "--params",
               json.dumps({"path": path("keep.ostreldroplet"),
                           "steps": ["image.adjustments.invert", "image.adjustments.invert"]}))
    check(made.returncode == 0, f"droplet: {made.stderr}")
    dropped = cli("droplet", path("keep.ostreldroplet"), f"{name}[1]", f"{name}[-1]", "--out", folder)
    check(dropped.returncode == 0, f"droplet on {name}[1]: {dropped.stdout} {dropped.stderr}")
    stem = name.rsplit(".", 1)[0]
    for out, k in ((f"{stem}-page1.tif", 1), (f"{stem}-last.tif", last)):
        written = os.path.join(folder, out)
        check(os.path.exists(written), f"droplet on {name}: no {out} in {os.listdir(folder) if os.path.isdir(folder) else []}")
        if os.path.exists(written):
            got = rgb8(tifffile.imread(written))
            check(got.shape == want[k].shape and np.abs(got - want[k]).max() <= 1, f"droplet {out}: not page {k}")


def check_one_picture_files():
    """A file of one picture is its page 0 (and its last); its page 1 is refused as a page."""
    cv2.imwrite(path("one.png"), np.zeros((6, 9, 3), np.uint8) + 80)
    for suffix in ("[0]", "[-1]"):
        done = cli("convert", f"one.png{suffix}", "one-again.png")
        check(done.returncode == 0 and png(path("one-again.png")).shape == (6, 9, 3), f"one.png{suffix}: {done.stderr}")
    refused = cli("convert", "one.png[1]", "one-1.png")
    check(refused.returncode == 1 and refused.stderr.strip() ==
          "error: `one.png[1]` was read as page 1 of `one.png`: unsupported: only TIFF files have pages to choose from",
          f"one.png[1]: {refused.stderr}")


def check_capped_pages():
    """A TIFF of more pages than are read: info says its list is capped, and a page past the cap is
    said to be past what is read, not missing."""
    count = 10001
    entry = 2 + 9 * 12 + 4
    data = 8 + count * entry
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for i in range(count):
        tags = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, data),
                (277, 3, 1, 1), (278, 3, 1, 1), (279, 4, 1, 1)]
        out += struct.pack("<H", 9) + b"".join(struct.pack("<HHII", *t) for t in tags)
        out += struct.pack("<I", 8 + (i + 1) * entry if i < count - 1 else 0)
    with open(path("many.tif"), "wb") as f:
        f.write(out + b"\x80")
    described = cli("info", "--compact", "many.tif")
    listed = json.loads(described.stdout) if described.returncode == 0 else {}
    check(len(listed.get("pages", [])) == 10000 and any(
        w.startswith("this program reads the first 10000 pages of a TIFF; the file has more") for w in
        listed.get("warnings", [])), f"info many.tif: {listed.get('warnings')} {described.stderr}")
    past = cli("info", "many.tif[10000]")
    check(past.returncode == 1 and "this program reads the first 10000 pages of a TIFF; page 10000 is past them"
          in past.stderr, f"info many.tif[10000]: {past.stderr}")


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
        check_named_roads(name, pages)
    check_one_picture_files()
    check_capped_pages()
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
