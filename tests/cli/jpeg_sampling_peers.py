#!/usr/bin/python3
"""JPEG colour sampling as the user chooses it, on every road that saves a JPEG with a quality:
convert, run and batch (--jpeg-subsampling), serve's doc.save and MCP's doc_save
("jpegSubsampling"). ImageMagick's identify reads the sampling factors of each file, and red text on
white at quality 100 is held against the source: at 4:4:4 the red edges survive (at least 50 dB),
at the default 4:2:0 they bleed.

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


def check(label, path, source, full):
    seen = sampling(path)
    expected = FULL if full else HALVED
    assert seen == expected, f"{label}: sampling {seen}, expected {expected}"
    db = psnr(np.asarray(Image.open(path).convert("RGB")), source)
    if full:
        assert db >= 50, f"{label}: {db:.1f} dB at 4:4:4"
    else:
        assert db < 45, f"{label}: {db:.1f} dB at 4:2:0 (the halved colour should show)"
    print(f"ok: {label}: {seen}, {db:.1f} dB")


def main():
    program, scratch = sys.argv[1:3]
    peers.require(("identify", "imagemagick"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    png = os.path.join(scratch, "red.png")
    red_text(png)
    source = np.asarray(Image.open(png).convert("RGB"))

    # convert, run and batch, with 444, 420 and without the flag.
    for choice, full in (["444"], True), (["420"], False), ([], False):
        flag = ["--jpeg-subsampling", choice[0]] if choice else []
        name = choice[0] if choice else "default"
        out = os.path.join(scratch, f"convert-{name}.jpg")
        done = cli(program, "convert", png, out, "--quality", "100", *flag)
        assert done.returncode == 0, done.stderr
        check(f"convert {name}", out, source, full)

        out = os.path.join(scratch, f"run-{name}.jpg")
        done = cli(program, "run", png, "--cmd", "select.all", "--out", out, "--quality", "100", *flag)
        assert done.returncode == 0, done.stderr
        check(f"run {name}", out, source, full)

        folder_in = os.path.join(scratch, f"batch-in-{name}")
        folder_out = os.path.join(scratch, f"batch-out-{name}")
        os.makedirs(folder_in)
        shutil.copy(png, folder_in)
        actions = os.path.join(scratch, "actions.json")
        with open(actions, "w") as f:
            json.dump([["select.all", {}]], f)
        done = cli(program, "batch", "--actions", actions, "--in", folder_in, "--out", folder_out,
                   "--format", "jpg", "--quality", "100", *flag)
        assert done.returncode == 0, done.stdout + done.stderr
        written = [n for n in os.listdir(folder_out) if n.endswith(".jpg")]
        assert len(written) == 1, os.listdir(folder_out)
        check(f"batch {name}", os.path.join(folder_out, written[0]), source, full)

    # serve's doc.save and MCP's doc_save take the same choice; another value is refused and
    # writes nothing.
    roots = ["--automation-read-root", scratch, "--automation-write-root", scratch]
    requests = [{"id": 1, "method": "doc.open", "params": {"path": png}}]
    for n, (value, name) in enumerate([(444, "serve-444.jpg"), (420, "serve-420.jpg"), (422, "serve-422.jpg")]):
        requests.append({"id": 2 + n, "method": "doc.save",
                         "params": {"path": name, "quality": 100, "jpegSubsampling": value}})
    done = cli(program, "serve", *roots, stdin="".join(json.dumps(r) + "\n" for r in requests))
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert [r["ok"] for r in replies] == [True, True, True, False], replies
    assert replies[3]["error"] == ("invalid parameters for `doc.save`: `jpegSubsampling` must be 420 or 444, "
                                   "got 422"), replies[3]
    assert not os.path.exists(os.path.join(scratch, "serve-422.jpg"))
    check("serve 444", os.path.join(scratch, "serve-444.jpg"), source, True)
    check("serve 420", os.path.join(scratch, "serve-420.jpg"), source, False)

    with cli_runs.mcp(program, *roots) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        assert not ask("tools/call", {"name": "doc_open", "arguments": {"path": png}})["isError"]
        said = [ask("tools/call", {"name": "doc_save",
                                   "arguments": {"path": name, "quality": 100, "jpegSubsampling": value}})
                for value, name in [(444, "mcp-444.jpg"), (420, "mcp-420.jpg"), (0, "mcp-0.jpg")]]
    assert [r["isError"] for r in said] == [False, False, True], said
    assert said[2]["content"][0]["text"] == "`jpegSubsampling` must be 420 or 444, got 0", said[2]
    assert not os.path.exists(os.path.join(scratch, "mcp-0.jpg"))
    check("mcp 444", os.path.join(scratch, "mcp-444.jpg"), source, True)
    check("mcp 420", os.path.join(scratch, "mcp-420.jpg"), source, False)
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
