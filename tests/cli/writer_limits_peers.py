#!/usr/bin/python3
"""Every writer holds its format's limits: a picture at the limit is written and read back by a peer,
and one past it is refused with exit 1, the limit named and nothing left in the folder, on convert
(the band road) and run (the document road). The tall grey JPEG that libjpeg's readers refuse (17 x
65501, past the 65500 rows libjpeg takes though the header has room for 65535) is refused on every
road: convert, run, batch, serve's doc.save, MCP's doc_save and Save for Web.

The pictures are one row or a few columns of flat grey, so that the files are small. Formats without
a side limit of their own are written by convert at the widest picture it reads (262144 pixels) and
read back. A limit that only a multi-gigabyte file reaches is shown by its refusal alone, and a row
that cannot be shown says why beside it.

Usage: writer_limits_peers.py <ostrel-cli> <scratch folder>
Fails when Pillow, OpenCV, psd-tools, dwebp, heif-convert, exrheader, tiffinfo or pdfinfo is missing.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import cli_runs
import peers

os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
try:
    import cv2
    from PIL import Image
    from psd_tools import PSDImage
except ImportError as error:
    peers.missing_module(error)

CLI = SCRATCH = ""
FAILURES = []
GREY = 128
Image.MAX_IMAGE_PIXELS = None  # the pictures are long, never large


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def grey_png(path, width, height):
    """A flat grey 8-bit PNG, written row by row so that a tall one costs little."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" + bytes([GREY]) * width
    deflate = zlib.compressobj(9)
    data = b"".join(deflate.compress(row) for _ in range(height)) + deflate.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


def grey_float_tiff(path, width, height):
    """A flat grey TIFF of 32-bit float samples: GREY, which an untagged float file holds as sRGB."""
    pixels = struct.pack("<f", GREY / 255) * (width * height)
    entries = [(256, 4, width), (257, 4, height), (258, 3, 32), (259, 3, 1), (262, 3, 1), (273, 4, 8),
               (277, 3, 1), (278, 4, height), (279, 4, len(pixels)), (339, 3, 3)]
    # The directory after the samples; SHORT values sit left in their field, as little-endian puts them.
    directory = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in entries) + b"\0" * 4
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8 + len(pixels)) + pixels + directory)


def folder(name):
    path = os.path.join(SCRATCH, re.sub(r"[^A-Za-z0-9]+", "_", name))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def program(*args, cwd=None):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120, cwd=cwd)


# ---- peers: each reads the file and answers its (width, height) and a sample of its first pixel ----

def pil(path):
    with Image.open(path) as im:
        im.load()
        first = im.convert("L").getpixel((0, 0))
        return im.size, first


def opencv(path):
    pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert pixels is not None, f"OpenCV reads nothing from {path}"
    first = pixels[0, 0] if pixels.ndim == 2 else pixels[0, 0, 0]
    # Radiance and PFM hold linear light: the file's grey back in sRGB levels.
    value = float(first)
    level = 255 * (12.92 * value if value <= 0.0031308 else 1.055 * value ** (1 / 2.4) - 0.055)
    return (pixels.shape[1], pixels.shape[0]), round(level)


def dwebp(path):
    png = path + ".png"
    done = subprocess.run(["dwebp", path, "-o", png], capture_output=True, text=True)
    assert done.returncode == 0, f"dwebp: {done.stderr.strip()}"
    return pil(png)


def heif_convert(path):
    png = path + ".png"
    done = subprocess.run(["heif-convert", path, png], capture_output=True, text=True)
    assert done.returncode == 0, f"heif-convert: {done.stdout.strip()} {done.stderr.strip()}"
    return pil(png)


def psd_tools(version):
    def read(path):
        psd = PSDImage.open(path)
        assert psd.version == version, f"{path}: version {psd.version}, not {version}"
        return psd.size, psd.composite().convert("L").getpixel((0, 0))
    return read


def exrheader(path):
    done = subprocess.run(["exrheader", path], capture_output=True, text=True)
    window = re.search(r"dataWindow \(type box2i\): \((-?\d+) (-?\d+)\) - \((-?\d+) (-?\d+)\)", done.stdout)
    assert window, f"exrheader: {done.stdout.strip()} {done.stderr.strip()}"
    x0, y0, x1, y1 = map(int, window.groups())
    return (x1 - x0 + 1, y1 - y0 + 1), opencv(path)[1]


def tiffinfo(path):
    done = subprocess.run(["tiffinfo", path], capture_output=True, text=True)
    size = re.search(r"Image Width: (\d+) Image Length: (\d+)", done.stdout)
    assert done.returncode == 0 and size, f"tiffinfo: {done.stdout.strip()} {done.stderr.strip()}"
    return (int(size.group(1)), int(size.group(2))), pil(path)[1]


def layered_tiffinfo(magic):
    def read(path):
        done = subprocess.run(["tiffinfo", path], capture_output=True, text=True)
        data = re.search(r"Adobe Photoshop Document Data Block: ((?:0x[0-9a-f]+,?)+)", done.stdout)
        assert data, f"tiffinfo finds no layer data: {done.stdout.strip()}"
        head = bytes(int(b, 16) for b in data.group(1).split(",")[:36])
        assert head == magic.encode() + b"\0", f"{path}: the layer data begins {head!r}, not {magic!r}"
        return tiffinfo(path)
    return read


def ora(path):
    with zipfile.ZipFile(path) as archive:
        merged = os.path.join(os.path.dirname(path), "mergedimage.png")
        with open(merged, "wb") as f:
            f.write(archive.read("mergedimage.png"))
    return pil(merged)


def pdfinfo(path):
    done = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    size = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", done.stdout)
    assert done.returncode == 0 and size, f"pdfinfo: {done.stdout.strip()} {done.stderr.strip()}"
    # At the document's 72 ppi a point is a pixel; the grey is not read from a page.
    return (round(float(size.group(1))), round(float(size.group(2)))), GREY


# ---- the table ------------------------------------------------------------------------------------

def new(mode, depth, background="#808080", steps=()):
    """A picture of run --new: the document's mode, depth and background, and the steps run on it."""
    return ("new", mode, depth, background, list(steps))


# A grey layer over transparency, which a layered TIFF keeps as layer data.
LAYER = new("gray", 8, "transparent", ["--cmd", "edit.fill", "--params", '{"contents":"color","color":"#808080"}'])
# The widest picture convert reads, and past every 16-bit field.
WIDEST = 262144
BIG = "a picture past it is larger than any the program reads (262144 pixels a side) or makes (300000)"
# Each row: what it holds, where the picture comes from ("png": a grey PNG through convert and run;
# "band": the PNG through convert alone; "float": a grey float TIFF through convert alone; new(...)),
# the file's extension, the flags, the picture at the limit with its peer (or why it is left out),
# and the picture past it with the words of its refusal (or why it is left out). A writer that takes
# a picture past the limit in a larger form (PSD as PSB) gives that form's warning (or None) and peer
# in place of the refusal's words.
ROWS = [
    ("JPEG rows: libjpeg's 65500", "png", "jpg", [], ((17, 65500), pil), ((17, 65501), "65500x65500")),
    ("JPEG columns", "png", "jpg", [], ((65500, 1), pil), ((65501, 1), "65500x65500")),
    ("GIF: 16-bit sides", "png", "gif", [], ((65535, 1), pil), ((1, 65536), "65535x65535")),
    ("WebP lossless: 16384", "png", "webp", [], ((16384, 1), dwebp), ((16385, 1), "16384x16384")),
    ("WebP lossy: a VP8 frame's 16383", "png", "webp", ["--quality", "80"], ((1, 16383), dwebp),
     ((1, 16384), "at most 16383 pixels per side")),
    ("AVIF: the HEIF readers' 32768", "png", "avif", [], ((32768, 1), heif_convert), ((1, 32769), "32768x32768")),
    ("ICO: 256", "png", "ico", [], ((256, 256), pil), ((257, 1), "256x256")),
    ("TGA: 16-bit sides", "png", "tga", [], ((65535, 1), pil), ((65536, 1), "65535x65535: 65536x1")),
    ("BMP: 4 GiB in its 32-bit lengths", new("rgb", 8), "bmp", [], "at the limit it is a 4 GiB file",
     ((65536, 21846), "4 GiB a BMP file can hold")),
    ("DPX: 4 GiB in its 32-bit offsets", new("rgb", 16), "dpx", [], "at the limit it is a 4 GiB file",
     ((32768, 32768), "(4 GiB)")),
    ("PSD: 30000, then PSB", "png", "psd", [], ((30000, 1), psd_tools(1)),
     ((30001, 1), ("document exceeds 30000 px; written as PSB", psd_tools(2)))),
    # No picture past 300000 pixels a side reaches a writer: the program makes none.
    ("PSB: 300000", new("gray", 8), "psb", [], ((300000, 1), psd_tools(2)),
     ((300001, 1), "within 1..=300000")),
    ("layered TIFF: its layers as PSB past 30000", LAYER, "tif", ["--tiff-layers"],
     ((30000, 1), layered_tiffinfo("Adobe Photoshop Document Data Block")),
     ((30001, 1), (None, layered_tiffinfo("Adobe Photoshop Document Data V0002")))),
    ("TIFF: classic to 4095 MiB", "band", "tif", [], ((WIDEST, 1), tiffinfo),
     "past 4095 MiB the file is written as BigTIFF, not refused: a multi-gigabyte file (the estimate's edge is "
     "TiffWriter.BigTiffPastTheClassicEstimate in codecs_tests); BigTIFF's 2^64 bytes no picture reaches"),
    ("PNG: 2^31-1", "band", "png", [], ((WIDEST, 1), pil), BIG),
    ("OpenEXR: 2^31-1", "float", "exr", [], ((WIDEST, 1), exrheader), BIG),
    ("Radiance HDR", "float", "hdr", [], ((WIDEST, 1), opencv), BIG),
    ("Netpbm", "band", "pgm", [], ((WIDEST, 1), pil), BIG),
    ("PFM", "float", "pfm", [], ((WIDEST, 1), opencv), BIG),
    ("FITS", "band", "fits", [], ((WIDEST, 1), pil), BIG),
    ("QOI", "band", "qoi", [], "no QOI reader is installed (Pillow reads QOI from 9.5 on)", BIG),
    ("DPX sides", "band", "dpx", [],
     "no DPX reader is installed but ImageMagick, whose policy stops at 16K pixels a side", BIG),
    ("OpenRaster", "png", "ora", [], ((WIDEST, 1), ora), BIG),
    ("PDF", "png", "pdf", [], ((WIDEST, 1), pdfinfo), BIG),
]


def roads(source, size, ext, flags, where):
    """The (road, arguments, output path) of writing the picture of `source` at `size` in `where`."""
    width, height = size
    out = os.path.join(where, f"out.{ext}")
    if source in ("png", "band", "float"):
        made = os.path.join(SCRATCH, f"grey_{width}x{height}.{'tif' if source == 'float' else 'png'}")
        if not os.path.exists(made):
            (grey_float_tiff if source == "float" else grey_png)(made, width, height)
        on_convert = [("convert", ["convert", made, out, *flags], out)]
        return on_convert if source != "png" else on_convert + [("run", ["run", made, "--out", out, *flags], out)]
    _, mode, depth, background, steps = source
    new = json.dumps({"width": width, "height": height, "mode": mode, "depth": depth, "background": background})
    return [("run --new", ["run", "--new", new, *steps, "--out", out, *flags], out)]


def read_back(what, out, size, peer):
    """The peer reads the file written as `what`: the picture's size and its grey."""
    try:
        read, first = peer(out)
    except AssertionError as error:
        check(False, f"{what}: {error}")
        return
    check(tuple(read) == size, f"{what}: the peer reads {read}, not {size}")
    check(abs(first - GREY) <= 3, f"{what}: the peer reads grey {first}, not {GREY}")


def at_limit(name, source, ext, flags, case):
    if isinstance(case, str):
        print(f"note: {name}: at the limit left out: {case}")
        return
    size, peer = case
    for road, args, out in roads(source, size, ext, flags, folder(f"{name} at")):
        done = program(*args)
        check(done.returncode == 0, f"{name} {size} on {road}: exited {done.returncode}: {done.stderr.strip()}")
        if done.returncode == 0:
            read_back(f"{name} {size} on {road}", out, size, peer)


def past_limit(name, source, ext, flags, case):
    if isinstance(case, str):
        print(f"note: {name}: past the limit left out: {case}")
        return
    size, expected = case
    where = folder(f"{name} past")
    for road, args, out in roads(source, size, ext, flags, where):
        done = program(*args)
        if isinstance(expected, tuple):
            # Written in the larger form, with its warning where it has one.
            warning, peer = expected
            check(done.returncode == 0 and (warning is None or warning in done.stderr),
                  f"{name} {size} on {road}: exited {done.returncode}, said {done.stderr.strip()!r}")
            if done.returncode == 0:
                read_back(f"{name} {size} on {road}", out, size, peer)
            continue
        check(done.returncode == 1, f"{name} {size} on {road}: exited {done.returncode}, not 1")
        check(expected in done.stderr, f"{name} {size} on {road}: {done.stderr.strip()!r} names no {expected!r}")
        left = os.listdir(where)
        check(not left, f"{name} {size} on {road}: left {left}")


def tall_jpeg_everywhere():
    """The tall grey picture as JPEG on every road that saves one: refused, the limit named, no file."""
    where = folder("tall jpeg")
    png = os.path.join(where, "tall.png")
    grey_png(png, 17, 65501)
    out = os.path.join(where, "out")
    os.makedirs(out)

    def nothing_left(road):
        left = os.listdir(out)
        check(not left, f"the tall JPEG on {road}: left {left}")

    actions = os.path.join(where, "actions.json")
    with open(actions, "w") as f:
        json.dump([["select.all", {}]], f)
    done = program("batch", "--actions", actions, "--in", where, "--out", out, "--format", "jpg")
    check(done.returncode == 1 and "65500x65500" in done.stdout + done.stderr,
          f"the tall JPEG on batch: exited {done.returncode}: {done.stdout.strip()} {done.stderr.strip()}")
    nothing_left("batch")

    done = program("run", png, "--cmd", "file.export.saveForWebLegacy", "--params",
                   json.dumps({"path": os.path.join(out, "web.jpg"), "format": "jpeg", "quality": 80}))
    check(done.returncode == 1 and "65500" in done.stderr,
          f"the tall JPEG on Save for Web: exited {done.returncode}: {done.stderr.strip()}")
    nothing_left("Save for Web")

    roots = ["--automation-read-root", where, "--automation-write-root", where]
    lines = "".join(json.dumps({"id": n, "method": m, "params": p}) + "\n" for n, (m, p) in
                    enumerate([("doc.open", {"path": "tall.png"}), ("doc.save", {"path": "out/serve.jpg"})]))
    done = subprocess.run([CLI, "serve", *roots], input=lines, capture_output=True, text=True, timeout=120, cwd=where)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    check(len(replies) == 2 and replies[0].get("ok") and not replies[1].get("ok") and
          "65500x65500" in replies[1].get("error", ""), f"the tall JPEG on serve: {done.stdout} {done.stderr}")
    nothing_left("serve")

    with cli_runs.mcp(CLI, *roots, cwd=where) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        cli_runs.tool(ask, "doc_open", {"path": "tall.png"})
        saved = ask("tools/call", {"name": "doc_save", "arguments": {"path": "out/mcp.jpg"}})
        check(saved.get("isError") and "65500x65500" in json.dumps(saved), f"the tall JPEG on MCP: {saved}")
    nothing_left("MCP")


def main():
    global CLI, SCRATCH
    CLI, SCRATCH = (os.path.abspath(a) for a in sys.argv[1:3])
    peers.require(("dwebp", "webp"), ("heif-convert", "libheif-examples"), ("exrheader", "openexr"),
                  ("tiffinfo", "libtiff-tools"), ("pdfinfo", "poppler-utils"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    for name, source, ext, flags, at, past in ROWS:
        at_limit(name, source, ext, flags, at)
        past_limit(name, source, ext, flags, past)
    tall_jpeg_everywhere()
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        sys.exit(1)
    print("every writer holds its limits")


if __name__ == "__main__":
    main()
