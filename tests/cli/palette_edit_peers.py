#!/usr/bin/python3
"""Edits of palette files give the edited picture, on run, serve and MCP: palette PNGs and BMPs that
ImageMagick writes (`-colors 16 -type Palette`, and PNG8 with one transparent entry) are inverted,
turned in hue, levelled and filled, and held against ImageMagick's -negate, -modulate, -level and
-fill on the same file (at least 50 dB). The saved palette PNG's PLTE holds exactly the edited
picture's colours; a JPEG and a PSD of the edit hold the same picture. A resize to half keeps the
table when its colours are the table's (nearest neighbour) and leaves the palette, with a warning
naming the count, when it makes more than 256; a red fill layer over a one-colour file is red.

Usage: palette_edit_peers.py <ostrel-cli> <scratch folder> <photo>
Fails when ImageMagick, numpy or Pillow is not installed.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image
except ImportError as error:
    peers.missing_module(error)

# Our command and its params, and ImageMagick's arguments for the same edit.
EDITS = [
    ("invert", [("image.adjustments.invert", {})], ["-negate"]),
    # A turn of 120 degrees is 100 + 120 / 180 * 100 in -modulate's hue.
    ("hue", [("image.adjustments.hueSaturation", {"hue": 120})], ["-modulate", "100,100,166.666667"]),
    ("levels", [("image.adjustments.levels", {"inBlack": 51, "inWhite": 204})], ["-level", "20%,80%"]),
    ("fill", [("select.rect", {"x": 10, "y": 12, "width": 40, "height": 30, "antiAlias": False}),
              ("edit.fill", {"contents": "color", "color": "#ff0000"})],
     ["-fill", "#ff0000", "-draw", "rectangle 10,12 49,41"]),
]


def cli(*args, stdin=None):
    return subprocess.run(list(args), input=stdin, capture_output=True, text=True, timeout=300)


def magick(*args):
    done = subprocess.run(["convert", *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def pixels(path):
    """RGBA, with the colour of fully transparent pixels set to 0: it is not part of the picture."""
    a = np.asarray(Image.open(path).convert("RGBA")).astype(np.float64)
    a[a[..., 3] == 0] = 0
    return a


def psnr(a, b):
    assert a.shape == b.shape, (a.shape, b.shape)
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    at, out = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        out.setdefault(kind.decode("latin-1"), data[at + 8:at + 8 + length])
        at += 12 + length
    return out


def palette_of(path):
    """The colour type, the PLTE entries and the tRNS alphas of a PNG file."""
    found = chunks(path)
    colour_type = found["IHDR"][9]
    plte = found.get("PLTE", b"")
    entries = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
    return colour_type, entries, list(found.get("tRNS", b""))


def colours(path):
    """The opaque colours of a picture, and whether it has transparent pixels."""
    a = np.asarray(Image.open(path).convert("RGBA"))
    shown = a[a[..., 3] > 0][:, :3]
    return {tuple(int(v) for v in c) for c in np.unique(shown, axis=0)}, bool((a[..., 3] == 0).any())


def holds_edited_colours(label, path):
    """A palette PNG whose table is the picture's colours, each once, and the transparent entry
    only where the picture has transparency."""
    colour_type, entries, alphas = palette_of(path)
    assert colour_type == 3, f"{label}: colour type {colour_type}, not a palette PNG"
    shown, clear = colours(path)
    transparent = [i for i, a in enumerate(alphas) if a == 0]
    opaque = [e for i, e in enumerate(entries) if i not in transparent]
    assert sorted(opaque) == sorted(shown), f"{label}: PLTE {entries} for colours {sorted(shown)}"
    assert len(transparent) == (1 if clear else 0), f"{label}: tRNS {alphas}"


def check(label, ours, theirs, at_least=50):
    db = psnr(pixels(ours), pixels(theirs))
    assert db >= at_least, f"{label}: {db:.1f} dB from ImageMagick"
    print(f"ok: {label}: {db:.1f} dB")


def mcp_text(ask, name, arguments):
    """The text of one MCP tool call's answer; fails on a refusal."""
    return cli_runs.tool(ask, name, arguments)["content"][0]["text"]


def make_fixtures(scratch, photo):
    """Palette files as ImageMagick writes them, from a small copy of the photo."""
    small = os.path.join(scratch, "small.png")
    magick(photo, "-resize", "96x96!", small)
    made = {}
    made["png"] = os.path.join(scratch, "pal16.png")
    magick(small, "-colors", "16", "-type", "Palette", made["png"])
    made["bmp"] = os.path.join(scratch, "pal16.bmp")
    magick(small, "-colors", "16", "-type", "Palette", made["bmp"])
    # A transparent disc, alpha none or all, in a PNG8: one tRNS entry of 0.
    made["alpha"] = os.path.join(scratch, "pal16a.png")
    magick(small, "(", "+clone", "-fill", "white", "-colorize", "100", "-fill", "black", "-draw",
           "circle 60,40 60,60", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
           "-channel", "A", "-threshold", "50%", "+channel", "-colors", "16", "PNG8:" + made["alpha"])
    assert palette_of(made["alpha"])[2].count(0) == 1, palette_of(made["alpha"])
    return made


def opens_indexed(program, path):
    done = cli(program, "info", path)
    assert done.returncode == 0, done.stderr
    mode = json.loads(done.stdout)["mode"]
    assert mode == "Indexed", f"{path} opens as {mode}"


def run_args(steps):
    args = []
    for command, params in steps:
        args += ["--cmd", command, "--params", json.dumps(params)]
    return args


def main():
    program, scratch, photo = sys.argv[1:4]
    peers.require(("convert", "imagemagick"), (photo, "python3-skimage"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    fixtures = make_fixtures(scratch, photo)
    for path in fixtures.values():
        opens_indexed(program, path)

    # ImageMagick's picture of each edit of each file.
    reference = {}
    for kind, path in fixtures.items():
        for name, _, im in EDITS:
            reference[kind, name] = os.path.join(scratch, f"im-{kind}-{name}.png")
            magick(path, *im, reference[kind, name])

    # run, to a palette PNG.
    for kind, path in fixtures.items():
        for name, steps, _ in EDITS:
            out = os.path.join(scratch, f"run-{kind}-{name}.png")
            done = cli(program, "run", path, *run_args(steps), "--out", out)
            assert done.returncode == 0, done.stderr
            check(f"run {kind} {name}", out, reference[kind, name])
            holds_edited_colours(f"run {kind} {name}", out)

    # The same picture in a JPEG (against ImageMagick's JPEG of its own picture, both at full
    # quality and colour) and in a PSD (its composite, as ImageMagick reads it).
    for name, steps, _ in EDITS:
        jpeg = os.path.join(scratch, f"run-{name}.jpg")
        done = cli(program, "run", fixtures["png"], *run_args(steps), "--out", jpeg, "--quality", "100",
                   "--jpeg-subsampling", "444")
        assert done.returncode == 0, done.stderr
        theirs = os.path.join(scratch, f"im-{name}.jpg")
        magick(reference["png", name], "-quality", "100", "-sampling-factor", "1x1", theirs)
        check(f"run png {name} as JPEG", jpeg, theirs)
        psd = os.path.join(scratch, f"run-{name}.psd")
        done = cli(program, "run", fixtures["png"], *run_args(steps), "--out", psd)
        assert done.returncode == 0, done.stderr
        composite = os.path.join(scratch, f"run-{name}-psd.png")
        magick(psd + "[0]", composite)
        check(f"run png {name} as PSD", composite, reference["png", name])

    # serve: each file opened, edited and saved back in one session.
    roots = ["--automation-read-root", scratch, "--automation-write-root", scratch]
    requests, saved = [], []
    for kind, path in fixtures.items():
        for name, steps, _ in EDITS:
            requests.append({"method": "doc.open", "params": {"path": path}})
            for command, params in steps:
                requests.append({"method": "engine.execute", "params": {"command": command, "params": params}})
            out = f"serve-{kind}-{name}.png"
            requests.append({"method": "doc.save", "params": {"path": out}})
            requests.append({"method": "doc.close", "params": {}})
            saved.append((kind, name, os.path.join(scratch, out)))
    for n, request in enumerate(requests):
        request["id"] = n
    done = cli(program, "serve", *roots, stdin="".join(json.dumps(r) + "\n" for r in requests))
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(replies) == len(requests) and all(r["ok"] for r in replies), done.stdout + done.stderr
    for kind, name, out in saved:
        check(f"serve {kind} {name}", out, reference[kind, name])
        holds_edited_colours(f"serve {kind} {name}", out)

    # MCP alike.
    with cli_runs.mcp(program, *roots) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        for kind, path in fixtures.items():
            for name, steps, _ in EDITS:
                mcp_text(ask, "doc_open", {"path": path})
                for command, params in steps:
                    mcp_text(ask, "command_run", {"id": command, "params": params})
                out = os.path.join(scratch, f"mcp-{kind}-{name}.png")
                mcp_text(ask, "doc_save", {"path": out})
                mcp_text(ask, "doc_close", {})
                check(f"mcp {kind} {name}", out, reference[kind, name])
                holds_edited_colours(f"mcp {kind} {name}", out)

    # A resize to half by nearest neighbour shows only colours of the table, which stays; by
    # bicubic it blends them into more than 256, and the document leaves the palette saying how many.
    source = fixtures["png"]
    _, source_entries, _ = palette_of(source)
    nearest = os.path.join(scratch, "half-nearest.png")
    done = cli(program, "run", source, "--cmd", "image.imageSize", "--params",
               '{"percent":50,"resample":"nearest"}', "--out", nearest)
    assert done.returncode == 0, done.stderr
    colour_type, entries, _ = palette_of(nearest)
    assert colour_type == 3 and entries == source_entries, (colour_type, entries, source_entries)
    theirs = os.path.join(scratch, "im-half-nearest.png")
    # Each pixel of the half is the source's pixel right and below its centre's corner.
    magick(source, "-define", "sample:offset=75", "-sample", "50%", theirs)
    check("run half by nearest neighbour", nearest, theirs)

    bicubic = os.path.join(scratch, "half-bicubic.png")
    done = cli(program, "run", source, "--cmd", "image.imageSize", "--params", '{"percent":50}', "--out", bicubic)
    assert done.returncode == 0, done.stderr
    said = re.search(r"warning: the picture now has (\d+) colours, more than the 256 entries of a colour table: "
                     r"the document is now RGB", done.stderr)
    assert said, done.stderr
    shown, _ = colours(bicubic)
    assert palette_of(bicubic)[0] != 3 and int(said.group(1)) == len(shown) > 256, (said.group(0), len(shown))
    assert json.loads(done.stdout.splitlines()[0])["result"]["warnings"] == [said.group(0)[len("warning: "):]]
    print(f"ok: run half by bicubic: {len(shown)} colours, RGB, with the warning")

    # serve and MCP give the same warning with the command's result.
    requests = [{"id": 1, "method": "doc.open", "params": {"path": source}},
                {"id": 2, "method": "engine.execute", "params": {"command": "image.imageSize",
                                                                 "params": {"percent": 50}}}]
    done = cli(program, "serve", *roots, stdin="".join(json.dumps(r) + "\n" for r in requests))
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert replies[1]["ok"] and replies[1]["result"]["warnings"] == [said.group(0)[len("warning: "):]], replies
    with cli_runs.mcp(program, *roots) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        mcp_text(ask, "doc_open", {"path": source})
        answer = json.loads(mcp_text(ask, "command_run", {"id": "image.imageSize", "params": {"percent": 50}}))
        assert answer["warnings"] == [said.group(0)[len("warning: "):]], answer

    # A red fill layer over a one-colour palette PNG is red, in a palette of red.
    one = os.path.join(scratch, "one.png")
    magick("-size", "32x32", "xc:#2040c0", "-type", "Palette", one)
    opens_indexed(program, one)
    red = os.path.join(scratch, "one-red.png")
    done = cli(program, "run", one, "--cmd", "layer.newFillLayer.solidColor", "--params", '{"color":"#ff0000"}',
               "--out", red)
    assert done.returncode == 0, done.stderr
    assert colours(red) == ({(255, 0, 0)}, False), colours(red)
    holds_edited_colours("red fill layer", red)
    print("ok: a red fill layer over one colour is red")
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
