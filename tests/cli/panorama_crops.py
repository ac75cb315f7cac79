#!/usr/bin/python3
"""A panorama of shifted crops comes out flat and whole.

The three JPEG crops of skimage's rocket kept in tests/cli/panorama (each 280 pixels wide, sharing
100 with the next) merged by file.automate.ruvedozavi give the 640 x 427 source again, within a
pixel and at 40 dB or more, under the default layout as under "reposition" and "perspective".

Crops that overlap by 20 to 30 %, as panoramas are shot (rocket at 20 and 30 %, astronaut at 25 %,
coffee at 20 %, cut by ../shared/fixtures/pictures/mk_pano_crops.py), and four of the coffee cup in
a 2 x 2 grid at 15 %, whose pairs make a chain with one weak link (the two lower crops share no
match), merge into the photo they were cut from on run, serve and MCP: its size, and within 1 dB of
the crops' own distance from it. Where one input cannot be placed, run, batch, serve and MCP name it
with the reason.

Five crops of the rocket in a row at 30 % (JPEG qualities 95, 90 and 85), whose few matches hold a
stray or two that homographies once bent to reach (pictures 464 and 482 pixels tall of a 427-pixel
photo), give the photo or an unbent part of it: the placed crops' own columns of the photo, within
1 dB of the crops' distance from it, and every crop left out named in a warning. Three crops with a
photo of a cat name the cat in a warning on run, serve and MCP.

Crops cut by the test from skimage's photos in rows and a 2 x 2 grid at 15 to 40 % overlap, each
set saved as PNG and as JPEG of qualities 92 and 85, come out right from the JPEG crops as from the
PNG ones: the photo's size, every crop placed, within 1 dB of the crops' own distance from it (of 40
dB for the PNG crops). Their JPEG blocks once left crops out, refused the set, or laid a row a pixel
or two short or long.

Crops of skimage's grass, a texture whose descriptors find lookalikes all over each other (a 2 x 2
grid at 20 %, rows at 10 % and two halves that share nothing), are the photo, refused or named, never
a wrong picture with every crop placed; five crops of the cat at 15 % give one panorama in every
order they are given in. Rows of the rocket's smooth sky at JPEG quality 60, whose few matches once
laid a crop a few degrees or a tenth in scale off, are the photo, refused or named too; grids of
2 x 2 of the cat and the astronaut, whose last crop meets the two beside it, are the photo. Five
crops of the rocket 152 pixels wide 122 apart as JPEG 60 and 75, and five at 40 % as JPEG 75, give
the photo, not one a pixel or two narrow.

Usage: panorama_crops.py <ostrel-cli> <crops folder> <scratch folder>
Fails when skimage, numpy or Pillow is not installed.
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
    from PIL import Image
    from skimage import data
except ImportError as error:
    peers.missing_module(error)

# Each set's photo, its crops' (x, y) corners and their (width, height); a height of None is the photo's.
NARROW = [
    ("rocket20", data.rocket, ((0, 0), (197, 0), (394, 0)), (246, None)),
    ("rocket30", data.rocket, ((0, 0), (186, 0), (373, 0)), (267, None)),
    ("astronaut25", data.astronaut, ((0, 0), (154, 0), (307, 0)), (205, None)),
    ("coffee20", data.coffee, ((0, 0), (184, 0), (369, 0)), (231, None)),
    ("coffee15grid", data.coffee, ((0, 0), (276, 0), (0, 184), (276, 184)), (324, 216)),
]
# Five crops of the rocket at 30 %, cut by mk_pano_crops.py (168 wide, every 118 pixels): the set's
# name and the crops' left edges.
ROWS = [(f"rocket30row{quality}", [0, 118, 236, 354, 472]) for quality in (95, 90, 85)]
ROW_WIDTH = 168
# Two crops of the rocket and one of the coffee cup: the cup is left out.
STRAY = ["rocket20_0.jpg", "rocket20_1.jpg", "coffee20_2.jpg"]
# Three crops of the rocket and a photo of a cat, written beside the crops by the test.
CAT = "chelsea.jpg"
UNRELATED = ["rocket_0.jpg", "rocket_1.jpg", "rocket_2.jpg", CAT]


# Sets cut by the test (photo, crops across, crops down, overlap), each saved as PNG and as JPEG of
# these qualities (None: PNG); a lossless crop counts as this distance from its photo.
FORMAT_SETS = [(data.rocket, 5, 1, 0.40), (data.coffee, 4, 1, 0.2125), (data.chelsea, 4, 1, 0.15),
               (data.rocket, 3, 1, 0.2125), (data.coffee, 2, 2, 0.15)]
FORMAT_QUALITIES = (None, 92, 85)
LOSSLESS_DB = 41


def left_out(name):
    return f"`{name}` was left out of the panorama: no matching detail was found between it and any other image"


LEFT_OUT = left_out("coffee20_2.jpg")


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse else float("inf")


def cli(*args, stdin=None):
    return subprocess.run(list(args), input=stdin, capture_output=True, text=True, timeout=300)


def stitch_params(folder, names, layout=None):
    params = {"paths": [os.path.join(folder, n) for n in names]}
    if layout is not None:
        params["layout"] = layout
    return params


def merged(program, params, out):
    done = cli(program, "run", "--new", json.dumps({"width": 8, "height": 8}),
               "--cmd", "file.automate.ruvedozavi", "--params", json.dumps(params), "--out", out)
    assert done.returncode == 0, f"{params}: {done.stderr}"
    return json.loads(done.stdout.splitlines()[0])["result"], done.stderr


def check_whole(label, path, source, floor):
    """The picture at `path` is `source`: its size, and at least `floor` dB from it."""
    picture = np.asarray(Image.open(path).convert("RGB"))
    assert picture.shape == source.shape, f"{label}: {picture.shape[1]} x {picture.shape[0]}"
    db = psnr(picture, source)
    assert db >= floor, f"{label}: {db:.1f} dB against the source, {floor:.1f} wanted"
    print(f"ok: {label}: {picture.shape[1]} x {picture.shape[0]}, {db:.1f} dB")


def wide_crops(program, folder, scratch):
    source = data.rocket().astype(np.float64)
    crops = [f"rocket_{i}.jpg" for i in range(3)]
    for layout in (None, "auto", "perspective", "reposition"):
        name = layout or "default"
        out = os.path.join(scratch, f"{name}.png")
        result, _ = merged(program, stitch_params(folder, crops, layout), out)
        picture = np.asarray(Image.open(out).convert("RGBA")).astype(np.float64)
        height, width = picture.shape[:2]
        assert abs(width - 640) <= 1 and abs(height - 427) <= 1, f"{name}: {width} x {height}"
        h, w = min(height, 427), min(width, 640)
        mse = np.mean((picture[:h, :w, :3] - source[:h, :w]) ** 2)
        db = 10 * np.log10(255.0 ** 2 / mse)
        assert db >= 40, f"{name}: {db:.1f} dB against the source"
        # Every pixel of the canvas is covered: no transparent corners of a bent outline.
        assert picture[:h, :w, 3].min() > 200, f"{name}: alpha down to {picture[..., 3].min()}"
        print(f"ok: {name} ({result['layout']}): {width} x {height}, {db:.1f} dB")


def cut(photo, columns, rows, overlap, prefix, quality):
    """Crops of `photo` in a grid overlapping by `overlap` of a crop's side, saved as JPEG of `quality`
    (None: PNG): their paths and where each lies in the photo (x, y, width, height)."""
    height, width = photo.shape[:2]
    cw = round(width / (columns - (columns - 1) * overlap))
    ch = round(height / (rows - (rows - 1) * overlap))
    sx, sy = (width - cw) / max(columns - 1, 1), (height - ch) / max(rows - 1, 1)
    out = []
    for r in range(rows):
        for c in range(columns):
            x, y = round(c * sx), round(r * sy)
            crop = Image.fromarray(photo[y:y + ch, x:x + cw])
            path = f"{prefix}_{len(out)}.{'png' if quality is None else 'jpg'}"
            crop.save(path) if quality is None else crop.save(path, quality=quality)
            out.append((path, (x, y, cw, ch)))
    return out


def jpeg_as_png(program, scratch):
    for load, columns, rows, overlap in FORMAT_SETS:
        source = load()
        for quality in FORMAT_QUALITIES:
            label = f"{load.__name__} {columns} x {rows} at {overlap:.0%}, {'PNG' if quality is None else f'JPEG {quality}'}"
            prefix = os.path.join(scratch, f"{load.__name__}{columns}{rows}_{overlap}_{quality}")
            crops = cut(source, columns, rows, overlap, prefix, quality)
            own = min(min(psnr(np.asarray(Image.open(path).convert("RGB")), source[y:y + h, x:x + w]), LOSSLESS_DB)
                      for path, (x, y, w, h) in crops)
            out = prefix + ".png"
            result, _ = merged(program, {"paths": [path for path, _ in crops]}, out)
            assert result["failed"] == [], f"{label}: {result['failed']} left out: {result.get('warnings')}"
            check_whole(label, out, source, own - 1)


# Crops of a texture that nearly repeats, whose descriptors find lookalikes all over each other:
# (name, corners, crop width, crop height). The grid and the row overlap; the halves share nothing.
# Once laid as a 1 x 1 picture, one crop under the other, or two halves side by side with exit 0.
TEXTURE_SETS = [
    ("grass grid at 20 %", ((0, 0), (228, 0), (0, 228), (228, 228)), 284, 284),
    ("grass row at 10 %", ((0, 0), (243, 0)), 269, 512),
    ("grass row of three at 10 %", ((0, 0), (164, 0), (329, 0)), 183, 512),
    ("grass halves", ((0, 0), (256, 0)), 256, 512),
]
REFUSED = "Ruvedozavi couldn't find enough matching detail between the images"


def textures(program, scratch):
    """Each texture set is the photo, or refused, or its crops left out are named: never a wrong
    picture with every crop placed."""
    grass = np.stack([data.grass()] * 3, axis=-1)
    for label, corners, width, height in TEXTURE_SETS:
        paths = []
        for k, (x, y) in enumerate(corners):
            paths.append(os.path.join(scratch, f"{label.replace(' ', '_')}_{k}.png"))
            Image.fromarray(grass[y:y + height, x:x + width]).save(paths[-1])
        out = os.path.join(scratch, f"{label.replace(' ', '_')}.png")
        done = cli(program, "run", "--new", json.dumps({"width": 8, "height": 8}), "--cmd",
                   "file.automate.ruvedozavi", "--params", json.dumps({"paths": paths}), "--out", out)
        if done.returncode != 0:
            assert REFUSED in done.stderr and not os.path.exists(out), f"{label}: {done.stderr}"
            print(f"ok: {label}: refused")
            continue
        result = json.loads(done.stdout.splitlines()[0])["result"]
        picture = np.asarray(Image.open(out).convert("RGB"))
        if result["failed"]:
            assert picture.shape[0] <= 512 and picture.shape[1] <= 512, f"{label}: {result}"
            print(f"ok: {label}: {len(result['failed'])} named")
            continue
        assert label != "grass halves", f"{label}: stitched {result}"
        check_whole(label, out, grass, LOSSLESS_DB - 1)


# Crops of the rocket's smooth sky at JPEG quality 60 (crops across, overlap), whose few matches
# once made a similarity a few degrees or a tenth in scale off, or homographies that bent a row, laid
# with exit 0 as 644 x 427, 627 x 429, 611 x 428 and 634 x 427 pictures.
SKY_SETS = [(3, 0.15), (3, 0.275), (5, 0.3375), (5, 0.40)]
# Grids of 2 x 2 (photo, overlap, JPEG quality) whose last crop meets the two beside it in an L;
# their seam once ran along that crop's edge, a band a few dB below the rest.
GRIDS = [(data.chelsea, 0.15, 95), (data.chelsea, 0.25, 92), (data.astronaut, 0.20, 95)]


def sky_and_grids(program, scratch):
    """The sky sets are the photo, refused or their crops left out named; the grids are the photo."""
    source = data.rocket()
    for count, overlap in SKY_SETS:
        label = f"rocket {count} x 1 at {overlap:.1%}, JPEG 60"
        prefix = os.path.join(scratch, f"sky{count}_{overlap}")
        crops = cut(source, count, 1, overlap, prefix, 60)
        own = min(psnr(np.asarray(Image.open(path).convert("RGB")), source[y:y + h, x:x + w])
                  for path, (x, y, w, h) in crops)
        out = prefix + ".png"
        done = cli(program, "run", "--new", json.dumps({"width": 8, "height": 8}), "--cmd",
                   "file.automate.ruvedozavi", "--params", json.dumps({"paths": [p for p, _ in crops]}), "--out", out)
        if done.returncode != 0:
            assert REFUSED in done.stderr and not os.path.exists(out), f"{label}: {done.stderr}"
            print(f"ok: {label}: refused")
            continue
        result = json.loads(done.stdout.splitlines()[0])["result"]
        if result["failed"]:
            picture = np.asarray(Image.open(out).convert("RGB"))
            said = result.get("warnings", [])
            assert picture.shape[0] <= source.shape[0] and picture.shape[1] <= source.shape[1], f"{label}: {result}"
            assert all(any(w.startswith(f"`{n}` was left out") for w in said) for n in result["failed"]), said
            print(f"ok: {label}: {len(result['failed'])} named")
            continue
        check_whole(label, out, source, own - 1)
    for load, overlap, quality in GRIDS:
        source = load()
        label = f"{load.__name__} 2 x 2 at {overlap:.0%}, JPEG {quality}"
        prefix = os.path.join(scratch, f"grid_{load.__name__}_{overlap}_{quality}")
        crops = cut(source, 2, 2, overlap, prefix, quality)
        own = min(psnr(np.asarray(Image.open(path).convert("RGB")), source[y:y + h, x:x + w])
                  for path, (x, y, w, h) in crops)
        out = prefix + ".png"
        result, _ = merged(program, {"paths": [p for p, _ in crops]}, out)
        assert result["failed"] == [], f"{label}: {result['failed']} left out"
        check_whole(label, out, source, own - 1)


# Rows of the rocket's crops as JPEG of low qualities (crops across, overlap, quality) whose shifts,
# each laid where the two crops' JPEG blocks lean, once added up to a photo a pixel or two narrow:
# 639 x 427 for five crops 152 pixels wide 122 apart, 637 x 429 for five at 40 %.
HARSH_ROWS = [(5, 0.20, 60), (5, 0.20, 75), (5, 0.40, 75)]


def harsh_rows(program, scratch):
    """The harsh rows are the photo: its size, within 1 dB of the crops' own distance from it."""
    source = data.rocket()
    for count, overlap, quality in HARSH_ROWS:
        label = f"rocket {count} x 1 at {overlap:.0%}, JPEG {quality}"
        prefix = os.path.join(scratch, f"harsh{count}_{overlap}_{quality}")
        crops = cut(source, count, 1, overlap, prefix, quality)
        own = min(psnr(np.asarray(Image.open(path).convert("RGB")), source[y:y + h, x:x + w])
                  for path, (x, y, w, h) in crops)
        out = prefix + ".png"
        result, _ = merged(program, {"paths": [p for p, _ in crops]}, out)
        assert result["failed"] == [], f"{label}: {result['failed']} left out"
        check_whole(label, out, source, own - 1)


def crop_orders(program, scratch):
    """Five crops of the cat at 15 %: the order in which they are given does not decide the panorama."""
    source = data.chelsea()
    crops = [path for path, _ in cut(source, 5, 1, 0.15, os.path.join(scratch, "order"), 92)]
    answers = set()
    for order in ((0, 1, 2, 3, 4), (0, 2, 1, 3, 4), (4, 3, 2, 1, 0), (2, 0, 4, 1, 3), (1, 0, 2, 4, 3)):
        out = os.path.join(scratch, "order.png")
        result, _ = merged(program, {"paths": [crops[k] for k in order]}, out)
        answers.add((result["width"], result["height"], tuple(sorted(result["failed"]))))
    assert len(answers) == 1, f"the crops' order decides the panorama: {answers}"
    width, height, failed = answers.pop()
    assert (height, width) == source.shape[:2] and not failed, f"{width} x {height}, {failed} left out"
    print(f"ok: five orders of the cat's crops give one panorama, {width} x {height}")


def narrow_sets(folder):
    """(name, source, crop names, floor): the floor is 1 dB below the worst crop's own distance."""
    for name, photo, corners, (width, height) in NARROW:
        source = photo()
        height = height or source.shape[0]
        names = [f"{name}_{i}.jpg" for i in range(len(corners))]
        own = min(psnr(np.asarray(Image.open(os.path.join(folder, n)).convert("RGB")),
                       source[y:y + height, x:x + width])
                  for n, (x, y) in zip(names, corners))
        yield name, source, names, own - 1


class Row:
    """A row of crops that may come back whole or in part: where each crop begins in the photo."""

    def __init__(self, lefts):
        self.lefts = lefts


def row_sets(folder):
    source = data.rocket()
    for name, lefts in ROWS:
        names = [f"{name}_{i}.jpg" for i in range(len(lefts))]
        own = min(psnr(np.asarray(Image.open(os.path.join(folder, n)).convert("RGB")),
                       source[:, x:x + ROW_WIDTH]) for n, x in zip(names, lefts))
        yield name, source, names, (own - 1, Row(lefts))


def every_set(folder):
    """The narrow sets, the rows, then the stray ones (no source) whose odd one out is left out."""
    return (list(narrow_sets(folder)) + list(row_sets(folder)) +
            [("stray", None, STRAY, ["coffee20_2.jpg"]), ("unrelated", None, UNRELATED, [CAT])])


def check_part(label, result, out, source, names, floor, row):
    """The placed crops of a row are the photo's columns they came from, unbent; the rest are named."""
    placed = result["placed"]
    said = result.get("warnings", [])
    for name in result["failed"]:
        assert any(w.startswith(f"`{name}` was left out of the panorama") for w in said), f"{label}: {said}"
    lefts = sorted(row.lefts[names.index(n)] for n in placed)
    assert lefts == [x for x in row.lefts if lefts[0] <= x <= lefts[-1]], f"{label}: placed {placed}"
    part = source[:, lefts[0]:lefts[-1] + ROW_WIDTH]
    picture = np.asarray(Image.open(out).convert("RGB"))
    assert picture.shape == part.shape, f"{label}: {picture.shape[1]} x {picture.shape[0]} for {placed}"
    db = psnr(picture, part)
    assert db >= floor, f"{label}: {db:.1f} dB against its columns of the photo, {floor:.1f} wanted"
    print(f"ok: {label}: {len(placed)} of {len(names)} crops, {picture.shape[1]} x {picture.shape[0]}, {db:.1f} dB, "
          f"{len(result['failed'])} named")


def check_stitched(road, name, result, out, source, floor, names=None):
    if source is None:
        assert result["failed"] == floor and result["warnings"] == [left_out(n) for n in floor], result
        print(f"ok: {road} names the image it left out of {name}")
        return
    if isinstance(floor, tuple):
        check_part(f"{road} {name}", result, out, source, names, *floor)
        return
    assert result["failed"] == [] and "warnings" not in result, result
    check_whole(f"{road} {name}", out, source, floor)


def on_run(program, folder, scratch):
    for name, source, names, floor in every_set(folder):
        out = os.path.join(scratch, f"run-{name}.png")
        result, stderr = merged(program, stitch_params(folder, names), out)
        # Standard error says it too, so that a script reading only the exit code and the messages
        # does not take two images for three.
        lines = stderr.splitlines()
        for left in result["failed"]:
            assert any(line.startswith(f"warning: `{left}` was left out") for line in lines), stderr
        if not result["failed"]:
            assert "left out" not in stderr, stderr
        check_stitched("run", name, result, out, source, floor, names)


def on_batch(program, folder, scratch):
    # Every input of the folder is opened, and the step makes the panorama that is saved for it.
    inputs, outputs = os.path.join(scratch, "batch-in"), os.path.join(scratch, "batch-out")
    os.makedirs(inputs)
    shutil.copy(os.path.join(folder, "rocket20_0.jpg"), inputs)
    actions = os.path.join(scratch, "stitch.json")
    with open(actions, "w") as f:
        json.dump([["file.automate.ruvedozavi", stitch_params(folder, STRAY)]], f)
    done = cli(program, "batch", "--actions", actions, "--in", inputs, "--out", outputs, "--format", "png")
    assert done.returncode == 0, done.stdout + done.stderr
    said = f"warning: {os.path.join(inputs, 'rocket20_0.jpg')}: {LEFT_OUT}"
    assert said in done.stderr.splitlines(), done.stderr
    print("ok: batch names the image it left out")


def opened_and_stitched(folder, names):
    """A server's requests (method, params): the crops opened, stitched as the open documents; the
    panorama is the active document then."""
    steps = [("doc.open", {"path": os.path.join(folder, n)}) for n in names]
    return steps + [("engine.execute", {"command": "file.automate.ruvedozavi", "params": {"useOpenDocuments": True}})]


def on_serve(program, folder, scratch, roots):
    # Paths in a command are refused by a server: the crops are opened through it and stitched as
    # its open documents, one server for each set.
    for name, source, names, floor in every_set(folder):
        out = os.path.join(scratch, f"serve-{name}.png")
        steps = opened_and_stitched(folder, names) + [("doc.save", {"path": out})]
        requests = [{"id": n, "method": method, "params": params} for n, (method, params) in enumerate(steps)]
        done = cli(program, "serve", *roots, stdin="".join(json.dumps(r) + "\n" for r in requests))
        replies = [json.loads(line) for line in done.stdout.splitlines()]
        assert [r["ok"] for r in replies] == [True] * len(requests), replies
        check_stitched("serve", name, replies[-2]["result"], out, source, floor, names)


def on_mcp(program, folder, scratch, roots):
    tools = {"doc.open": "doc_open", "engine.execute": "command_run", "doc.save": "doc_save"}
    for name, source, names, floor in every_set(folder):
        out = os.path.join(scratch, f"mcp-{name}.png")
        with cli_runs.mcp(program, *roots) as ask:
            ask("initialize", {"protocolVersion": "2025-06-18"})
            said = []
            for method, params in opened_and_stitched(folder, names) + [("doc.save", {"path": out})]:
                if method == "engine.execute":
                    params = {"id": params["command"], "params": params["params"]}
                said.append(cli_runs.tool(ask, tools[method], params))
        check_stitched("MCP", name, json.loads(said[-2]["content"][0]["text"]), out, source, floor, names)


def main():
    program, crops, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    scratch = os.path.abspath(scratch)
    # The crops and the photo that belongs to none of them, in one folder the servers may read.
    folder = os.path.join(scratch, "crops")
    shutil.copytree(crops, folder)
    Image.fromarray(data.chelsea()).save(os.path.join(folder, CAT), quality=90)
    wide_crops(program, folder, scratch)
    jpeg_as_png(program, scratch)
    textures(program, scratch)
    sky_and_grids(program, scratch)
    harsh_rows(program, scratch)
    crop_orders(program, scratch)
    on_run(program, folder, scratch)
    on_batch(program, folder, scratch)
    roots = ["--automation-read-root", folder, "--automation-write-root", scratch]
    on_serve(program, folder, scratch, roots)
    on_mcp(program, folder, scratch, roots)
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
