#!/usr/bin/python3
"""Files that ostrel-cli writes, read back by other programs: Render Video's animated GIF by
ImageMagick (frames, delays, colours) and by its own bytes (each frame's palette and transparent
entry), its PNG frames, the artboard PDF by qpdf and pdftoppm, and the Measurement Log's CSV by
Python's csv module.

Usage: peer_outputs.py <ostrel-cli> <scratch folder>
Fails when a peer is not installed.
"""
import csv
import json
import os
import shutil
import subprocess
import sys

import peers


def run(cli, new, *steps):
    """ostrel-cli run on a new document with (command, params) steps; the result lines."""
    args = [cli, "run", "--new", json.dumps(new)]
    for command, params in steps:
        args += ["--cmd", command]
        if params is not None:
            args += ["--params", json.dumps(params)]
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli run exited {done.returncode}: {done.stderr.strip()}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def gif_frames(data):
    """Each frame's local palette, transparent index and delay, read from the GIF's own blocks."""
    assert data[:6] == b"GIF89a", data[:6]
    at = 13
    if data[10] & 0x80:
        at += 3 * (2 << (data[10] & 7))
    frames, gce = [], None
    while data[at] != 0x3B:
        if data[at] == 0x21:
            label = data[at + 1]
            at += 2
            if label == 0xF9:
                gce = (data[at + 1] & 1, data[at + 2] | data[at + 3] << 8, data[at + 4])
            while data[at]:
                at += data[at] + 1
            at += 1
        elif data[at] == 0x2C:
            flags = data[at + 9]
            at += 10
            palette = []
            if flags & 0x80:
                n = 2 << (flags & 7)
                palette = [tuple(data[at + 3 * k:at + 3 * k + 3]) for k in range(n)]
                at += 3 * n
            at += 1
            while data[at]:
                at += data[at] + 1
            at += 1
            has_clear, delay, index = gce if gce else (0, 0, 0)
            frames.append({"palette": palette, "delay": delay, "transparent": index if has_clear else None})
            gce = None
        else:
            raise AssertionError(f"unexpected GIF block {data[at]:#x} at {at}")
    return frames


def magick(*args):
    return subprocess.run(["convert", *args], capture_output=True, text=True, check=True).stdout.strip()


def check_video(cli, scratch):
    out = os.path.join(scratch, "video")
    steps = [
        ("timeline.create", {"duration": 3, "fps": 25}),
        ("layer.videoLayers.newBlankVideoLayer", None),
        ("select.all", None),
        ("edit.fill", {"contents": "color", "color": "#ff0000"}),
        ("timeline.nextFrame", None),
        ("select.rect", {"x": 0, "y": 0, "width": 32, "height": 48}),
        ("edit.fill", {"contents": "color", "color": "#0000ff"}),
        ("timeline.nextFrame", None),
    ]
    new = {"width": 64, "height": 48, "name": "anim.psd", "background": "transparent"}
    lines = run(cli, new, *steps, ("file.export.renderVideo", {"dir": out, "format": "gif"}),
                ("file.export.renderVideo", {"dir": out, "format": "png"}))
    assert lines[-2]["result"] == {"file": f"{out}/anim.gif", "frames": 3}, lines[-2]
    gif = os.path.join(out, "anim.gif")
    # ImageMagick: three frames of 64 × 48, each shown 4 hundredths of a second (25 frames a second).
    info = magick(gif, "-format", "%s %w %h %T\\n", "info:").split("\n")
    assert info == ["0 64 48 4", "1 64 48 4", "2 64 48 4"], info
    def rgba(frame, x, y):
        p = f"p{{{x},{y}}}"
        text = magick(f"{gif}[{frame}]", "-format", f"%[fx:int(255*{p}.r)] %[fx:int(255*{p}.g)] %[fx:int(255*{p}.b)] %[fx:{p}.a]", "info:")
        return tuple(int(float(v)) for v in text.split())
    assert rgba(0, 40, 10) == (255, 0, 0, 1), rgba(0, 40, 10)
    assert rgba(1, 10, 10) == (0, 0, 255, 1), rgba(1, 10, 10)
    assert rgba(1, 50, 10)[3] == 0, "frame 1 is clear on the right"
    assert rgba(2, 10, 10)[3] == 0, "frame 2 is clear"
    # The palettes: an opaque frame has no transparent entry; a frame with clear pixels has one more
    # entry after its colours, a copy of the first one.
    frames = gif_frames(open(gif, "rb").read())
    assert [f["delay"] for f in frames] == [4, 4, 4], frames
    assert frames[0]["transparent"] is None and frames[0]["palette"][0] == (255, 0, 0), frames[0]
    clear = frames[1]["transparent"]
    assert clear == 1 and frames[1]["palette"][0] == (0, 0, 255) and frames[1]["palette"][clear] == (0, 0, 255), frames[1]
    # A frame with no opaque pixel: the one colour its pixels have, then the transparent copy of it.
    assert frames[2]["transparent"] == 1 and frames[2]["palette"][:2] == [(0, 0, 0), (0, 0, 0)], frames[2]
    for k in range(3):
        png = os.path.join(out, f"anim_{k:04}.png")
        assert magick(png, "-format", "%w %h", "info:") == "64 48", png


def ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6", fields
    w, h = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return w, h, lambda x, y: tuple(pixels[3 * (y * w + x):3 * (y * w + x) + 3])


def check_pdf(cli, scratch):
    pdf = os.path.join(scratch, "boards.pdf")
    steps = [
        ("layer.new.artboard", {"rect": [0, 0, 100, 50], "background": "black", "name": "A"}),
        ("layer.new.artboard", {"rect": [120, 0, 60, 40], "color": "#00ff00", "name": "B"}),
        ("file.export.artboardsToPdf", {"path": pdf}),
    ]
    lines = run(cli, {"width": 200, "height": 100, "name": "boards.psd"}, *steps)
    assert lines[-1]["result"] == {"pages": 2, "path": pdf}, lines[-1]
    subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True, check=True)
    prefix = os.path.join(scratch, "page")
    subprocess.run(["pdftoppm", "-r", "72", pdf, prefix], check=True)
    # The top board is the first page.
    for page, (size, colour) in enumerate([((60, 40), (0, 255, 0)), ((100, 50), (0, 0, 0))], start=1):
        w, h, at = ppm(f"{prefix}-{page}.ppm")
        assert (w, h) == size, (page, w, h)
        got = at(w // 2, h // 2)
        assert all(abs(a - b) <= 8 for a, b in zip(got, colour)), (page, got)


def check_csv(cli, scratch):
    path = os.path.join(scratch, "log.csv")
    name = '=SUM(1,2) "q".png'
    steps = [
        ("count.add", {"x": 3, "y": 4}),
        ("count.add", {"x": 5, "y": 6}),
        ("image.analysis.recordMeasurements", {"source": "count", "dateTime": "2026-01-02T03:04:05Z"}),
        ("image.analysis.recordMeasurements", {"source": "selection"}),
        ("measurementLog.export", {"path": path}),
    ]
    run(cli, {"width": 20, "height": 10, "name": name}, *steps)
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0][:8] == ["Label", "Date and Time", "Document", "Source", "Scale", "Scale Units", "Scale Factor", "Count"], rows[0]
    assert len(rows) == 3, rows
    first = dict(zip(rows[0], rows[1]))
    # A field that starts like a formula is written as text, its quotes and comma intact.
    assert first["Document"] == "'" + name, first
    assert first["Count"] == "2" and first["Source"] == "Count Tool" and first["Area"] == "", first
    second = dict(zip(rows[0], rows[2]))
    assert second["Area"] == "200.0" and len(second["Histogram"].split(" ")) == 256, second


def main():
    cli, scratch = sys.argv[1:3]
    peers.require(("convert", "imagemagick"), ("qpdf", "qpdf"), ("pdftoppm", "poppler-utils"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check_video(cli, scratch)
    check_pdf(cli, scratch)
    check_csv(cli, scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
