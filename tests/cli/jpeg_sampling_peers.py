#!/usr/bin/python3
"""JPEG colour sampling as the user chooses it, on every road that saves a JPEG with a quality:
convert, run and batch (--jpeg-subsampling), serve's doc.save and MCP's doc_save
("jpegSubsampling"). Without a choice it follows the quality as ImageMagick and libvips do: 4:4:4
from quality 90 up (and at the default quality, 90), 4:2:0 below; a choice given decides at any
quality. ImageMagick's identify reads the sampling factors of each file, and red text on white at
quality 100 is held against the source: at 4:4:4 the red edges survive (at least 50 dB), at 4:2:0
they bleed. Every file carries Huffman tables made for its picture, none of the standard ones.

Usage: jpeg_sampling_peers.py <ostrel-cli> <scratch folder>
Fails when ImageMagick, numpy or Pillow is not installed.
"""
import json
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image, ImageDraw
except ImportError as error:
    peers.missing_module(error)

FULL = "1x1,1x1,1x1"
HALVED = "2x2,1x1,1x1"


def red_text(path):
    """Red words on white, drawn with Pillow's own bitmap font at four times its size: thin
    coloured strokes, where halved colour shows first."""
    small = Image.new("RGB", (96, 24), "white")
    ImageDraw.Draw(small).text((4, 6), "Red text 42", fill=(220, 0, 0))
    small.resize((384, 96), Image.NEAREST).save(path)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def sampling(path):
    done = subprocess.run(["identify", "-format", "%[jpeg:sampling-factor]", path],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def cli(*args, stdin=None):
    return subprocess.run(list(args), input=stdin, capture_output=True, text=True, timeout=300)


# The code counts by length (1 to 16) of the example tables of the JPEG standard (Annex K.3), which
# libjpeg writes unless it makes tables for the picture: DC and AC, luminance and chrominance.
STANDARD_TABLES = {
    (0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0), (0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0),
    (0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D), (0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77),
}


def huffman_tables(path):
    """The code counts by length of each Huffman table the file defines before its image data."""
    with open(path, "rb") as f:
        data = f.read()
    tables, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        end = at + 2 + int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xC4:
            pos = at + 4
            while pos < end:
                counts = tuple(data[pos + 1:pos + 17])
                tables.append(counts)
                pos += 17 + sum(counts)
        at = end
    return tables


def check(label, path, source, full, quality):
    seen = sampling(path)
    expected = FULL if full else HALVED
    assert seen == expected, f"{label}: sampling {seen}, expected {expected}"
    tables = huffman_tables(path)
    assert tables and not STANDARD_TABLES.intersection(tables), f"{label}: standard Huffman tables {tables}"
    if quality != 100:
        print(f"ok: {label}: {seen}")
        return
    db = psnr(np.asarray(Image.open(path).convert("RGB")), source)
    if full:
        assert db >= 50, f"{label}: {db:.1f} dB at 4:4:4"
    else:
        assert db < 45, f"{label}: {db:.1f} dB at 4:2:0 (the halved colour should show)"
    print(f"ok: {label}: {seen}, {db:.1f} dB")


# (quality or None for the default, the choice or None, whether the colour is kept whole)
CASES = [
    (100, 444, True), (100, 420, False), (100, None, True), (None, None, True),
    (95, None, True), (90, None, True), (89, None, False), (85, None, False),
    (95, 420, False), (85, 444, True),
]


def case_name(quality, choice):
    return f"q{quality or 'default'}-{choice or 'unset'}"


def check_peers_agree(scratch, png):
    """ImageMagick and libvips choose the same by quality (what the unset cases follow)."""
    for quality, choice, full in CASES:
        if choice is not None or quality is None:
            continue
        out = os.path.join(scratch, f"magick-{quality}.jpg")
        subprocess.run(["convert", png, "-quality", str(quality), out], check=True, timeout=60)
        assert (sampling(out) == FULL) == full, f"ImageMagick at {quality}: {sampling(out)}"


def main():
    program, scratch = sys.argv[1:3]
    peers.require(("identify", "imagemagick"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    png = os.path.join(scratch, "red.png")
    red_text(png)
    source = np.asarray(Image.open(png).convert("RGB"))
    check_peers_agree(scratch, png)

    # convert, run and batch, each case of quality and choice.
    actions = os.path.join(scratch, "actions.json")
    with open(actions, "w") as f:
        json.dump([["select.all", {}]], f)
    for quality, choice, full in CASES:
        flags = (["--quality", str(quality)] if quality else []) + (["--jpeg-subsampling", str(choice)] if choice else [])
        name = case_name(quality, choice)
        out = os.path.join(scratch, f"convert-{name}.jpg")
        done = cli(program, "convert", png, out, *flags)
        assert done.returncode == 0, done.stderr
        check(f"convert {name}", out, source, full, quality)

        out = os.path.join(scratch, f"run-{name}.jpg")
        done = cli(program, "run", png, "--cmd", "select.all", "--out", out, *flags)
        assert done.returncode == 0, done.stderr
        check(f"run {name}", out, source, full, quality)

        folder_in = os.path.join(scratch, f"batch-in-{name}")
        folder_out = os.path.join(scratch, f"batch-out-{name}")
        os.makedirs(folder_in)
        shutil.copy(png, folder_in)
        done = cli(program, "batch", "--actions", actions, "--in", folder_in, "--out", folder_out,
                   "--format", "jpg", *flags)
        assert done.returncode == 0, done.stdout + done.stderr
        written = [n for n in os.listdir(folder_out) if n.endswith(".jpg")]
        assert len(written) == 1, os.listdir(folder_out)
        check(f"batch {name}", os.path.join(folder_out, written[0]), source, full, quality)

    def save_params(quality, choice, name):
        params = {"path": name}
        if quality:
            params["quality"] = quality
        if choice:
            params["jpegSubsampling"] = choice
        return params

    # serve's doc.save and MCP's doc_save and doc_export take the same choice; another value is
    # refused and writes nothing.
    roots = ["--automation-read-root", scratch, "--automation-write-root", scratch]
    requests = [{"id": 1, "method": "doc.open", "params": {"path": png}}]
    for n, (quality, choice, _) in enumerate(CASES):
        requests.append({"id": 2 + n, "method": "doc.save",
                         "params": save_params(quality, choice, f"serve-{case_name(quality, choice)}.jpg")})
    requests.append({"id": 100, "method": "doc.save", "params": {"path": "serve-422.jpg", "quality": 100,
                                                                 "jpegSubsampling": 422}})
    done = cli(program, "serve", *roots, stdin="".join(json.dumps(r) + "\n" for r in requests))
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert [r["ok"] for r in replies] == [True] * (1 + len(CASES)) + [False], replies
    assert replies[-1]["error"] == ("invalid parameters for `doc.save`: `jpegSubsampling` must be 420 or 444, "
                                    "got 422"), replies[-1]
    assert not os.path.exists(os.path.join(scratch, "serve-422.jpg"))
    for quality, choice, full in CASES:
        name = case_name(quality, choice)
        check(f"serve {name}", os.path.join(scratch, f"serve-{name}.jpg"), source, full, quality)

    with cli_runs.mcp(program, *roots) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        assert not ask("tools/call", {"name": "doc_open", "arguments": {"path": png}})["isError"]
        said = []
        for quality, choice, _ in CASES:
            for tool in ("doc_save", "doc_export"):
                name = f"mcp-{tool}-{case_name(quality, choice)}.jpg"
                said.append(ask("tools/call", {"name": tool, "arguments": save_params(quality, choice, name)}))
        refused = ask("tools/call",
                      {"name": "doc_save", "arguments": {"path": "mcp-0.jpg", "quality": 100, "jpegSubsampling": 0}})
    assert not any(r["isError"] for r in said), said
    assert refused["isError"], refused
    assert refused["content"][0]["text"] == "`jpegSubsampling` must be 420 or 444, got 0", refused
    assert not os.path.exists(os.path.join(scratch, "mcp-0.jpg"))
    for quality, choice, full in CASES:
        for tool in ("doc_save", "doc_export"):
            name = case_name(quality, choice)
            check(f"mcp {tool} {name}", os.path.join(scratch, f"mcp-{tool}-{name}.jpg"), source, full, quality)
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
