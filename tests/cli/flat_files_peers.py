#!/usr/bin/python3
"""Everyday flat files give the picture other programs read in them, on convert, run, serve and MCP.

- Grey: a grey OpenEXR file of linear light saved as PNG is within a level of what libvips and
  ImageMagick make of it in sRGB, untagged; doc.render and MCP's preview of it equal libvips' too,
  and the render of the same document in RGB. A grey TIFF tagged with a gamma-1.0 profile reads,
  through its profile, the same light as an 8-bit PNG and after Image > Mode > 32 Bits/Channel
  (where its PNG holds that light in sRGB, untagged).
- Targa alpha: the RGBA Targas of the sample files and one ImageMagick writes keep their alpha in
  PNG, TIFF, WebP and AVIF, pixel for pixel as Pillow reads the Targa (ImageMagick 6.9 places the
  rows of a bottom-left Targa upside down, both reading and writing, so against it only the alphas
  as a whole are compared); a JPEG says the alpha channel is not saved.
- Half floats: a half OpenEXR file whose straight colour is past the half range (R 60000 under
  A 0.5) saved as OpenEXR and float TIFF holds 120000, no infinity; the straight colour of a
  translucent half file saved as float TIFF is the float quotient of its stored colour and alpha,
  not that quotient rounded to a half.

Usage: flat_files_peers.py <ostrel-cli> <scratch> <testdata> <fixtures folder> <codec fixtures folder>
Fails when ImageMagick, libvips, numpy, Pillow (with its littlecms) or OpenCV is missing.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys

import cli_runs
import peers

try:
    import numpy as np
    from PIL import Image, ImageCms
except ImportError as error:
    peers.missing_module(error)
os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
try:
    import cv2
except ImportError as error:
    peers.missing_module(error)

CLI = SCRATCH = TESTDATA = FIXTURES = CODEC_FIXTURES = ""
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def path(name):
    return os.path.join(SCRATCH, name)


def cli(*args):
    """ostrel-cli with the arguments; its standard error (its warnings). Fails the run when it fails."""
    done = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli {' '.join(args)} exited {done.returncode}: {done.stderr.strip()}")
    return done.stderr


def run(source, steps, out):
    args = ["run", source, "--cmd", "select.all"]
    for command in steps:
        args += ["--cmd", command]
    return cli(*args, "--out", out)


def serve(source, steps, outputs, renders=()):
    """serve opens the source, runs the steps, saves each output and renders each render (full size),
    the renders after the saves; the replies."""
    requests = [{"method": "doc.open", "params": {"path": source}}]
    requests += [{"method": "engine.execute", "params": {"command": command}} for command in steps]
    requests += [{"method": "doc.save", "params": {"path": os.path.basename(out)}} for out in outputs]
    for out, steps_before in renders:
        requests += [{"method": "engine.execute", "params": {"command": command}} for command in steps_before]
        requests.append({"method": "doc.render", "params": {"path": os.path.basename(out), "maxSide": 0}})
    lines = "".join(json.dumps({"id": n, **r}) + "\n" for n, r in enumerate(requests))
    done = subprocess.run([CLI, "serve", "--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH],
                          input=lines, capture_output=True, text=True, timeout=300, cwd=SCRATCH)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if len(replies) != len(requests) or not all(r.get("ok") for r in replies):
        raise AssertionError(f"serve: {done.stdout} {done.stderr}")
    return replies


def preview(ask):
    """The full-size preview of the MCP server's document, as an array."""
    result = cli_runs.tool(ask, "doc_render_preview", {"max_side": 0})
    data = next(c["data"] for c in result["content"] if c["type"] == "image")
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(data))).convert("RGBA")).astype(np.float64)


def mcp_save(source, steps, outputs, previews=()):
    """MCP opens the source, runs the steps and saves each output; then for each (steps) of
    `previews` runs them and takes the preview."""
    roots = ["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH]
    with cli_runs.mcp(CLI, *roots, cwd=SCRATCH) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        cli_runs.tool(ask, "doc_open", {"path": source})
        for command in steps:
            cli_runs.tool(ask, "command_run", {"id": command})
        for out in outputs:
            cli_runs.tool(ask, "doc_save", {"path": os.path.basename(out)})
        taken = []
        for steps_before in previews:
            for command in steps_before:
                cli_runs.tool(ask, "command_run", {"id": command})
            taken.append(preview(ask))
        return taken


def levels(file):
    """The samples of an integer file in 8-bit levels (a 16-bit one scaled), as OpenCV reads them,
    RGB(A) order."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    if x is None:
        raise AssertionError(f"OpenCV reads no picture from {file}")
    x = x.astype(np.float64) / (257.0 if x.dtype == np.uint16 else 1.0)
    if x.ndim == 3:
        x = np.concatenate([x[..., 2::-1], x[..., 3:]], axis=2)
    return x


def grey(x):
    return x if x.ndim == 2 else x[..., 0]


def worst(a, b):
    return float(np.abs(np.asarray(a, np.float64) - np.asarray(b, np.float64)).max())


def managed_srgb(file):
    """The file read through its embedded profile into sRGB by littlecms, in 8-bit levels (grey
    as the first channel), and the profile's description."""
    image = Image.open(file)
    icc = image.info.get("icc_profile")
    if image.mode.startswith("I"):  # 16-bit grey, which Pillow's own conversion clips at 255
        image = Image.fromarray(np.round(np.asarray(image).astype(np.float64) / 257).astype(np.uint8), "L")
    elif image.mode not in ("L", "RGB"):
        image = image.convert("RGB" if image.mode.startswith("RGB") else "L")
    if not icc:
        return np.asarray(image.convert("RGB")).astype(np.float64)[..., 0], None
    source = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    srgb = ImageCms.profileToProfile(image, source, ImageCms.createProfile("sRGB"), outputMode="RGB")
    return np.asarray(srgb).astype(np.float64)[..., 0], ImageCms.getProfileDescription(source).strip()


# ---- grey ----

def grey_exr_reads_as_peers_do():
    exr = path("grey.exr")
    shutil.copy(os.path.join(TESTDATA, "exr", "GrayRampsHorizontal.exr"), exr)
    vips = path("grey_vips.png")
    subprocess.run(["vips", "colourspace", exr, vips, "srgb"], check=True, timeout=300)
    magick = path("grey_magick.png")
    subprocess.run(["convert", exr, "-colorspace", "sRGB", magick], check=True, timeout=300, capture_output=True)
    theirs = {"libvips": grey(levels(vips)), "ImageMagick": grey(levels(magick))}

    outputs = {road: path(f"grey_{road}.png") for road in ("convert", "run", "serve", "mcp")}
    cli("convert", exr, outputs["convert"])
    run(exr, [], outputs["run"])
    renders = [(path("grey_render.png"), []), (path("grey_render_rgb.png"), ["image.mode.rgb"])]
    serve(os.path.basename(exr), [], [outputs["serve"]], renders)
    previews = mcp_save(os.path.basename(exr), [], [outputs["mcp"]], [[], ["image.mode.rgb"]])
    for road, out in outputs.items():
        ours = grey(levels(out))
        for peer, picture in theirs.items():
            check(worst(ours, picture) <= 1, f"grey EXR, {road}: the PNG is {worst(ours, picture):.2f} levels from "
                                            f"{peer}'s sRGB")
        # Untagged, as the source was: every reader takes an untagged grey file for sGray.
        check(managed_srgb(out)[1] is None, f"grey EXR, {road}: tagged {managed_srgb(out)[1]}")
    shown = {"doc.render": levels(renders[0][0]), "doc.render in RGB": levels(renders[1][0]),
             "MCP preview": previews[0], "MCP preview in RGB": previews[1]}
    for what, picture in shown.items():
        check(worst(picture[..., :3], theirs["libvips"][..., None]) <= 1,
              f"grey EXR: {what} is {worst(picture[..., :3], theirs['libvips'][..., None]):.2f} levels from libvips")


def grey_profile_reads_the_same_light():
    tif = path("grey_linear.tif")
    shutil.copy(os.path.join(FIXTURES, "grey_linear_profile_8x8.tif"), tif)
    light = 255 * (1.055 * (78 / 255) ** (1 / 2.4) - 0.055)  # linear light of 78/255 in sRGB
    for steps, raw in (([], 78), (["image.mode.bits32"], light)):
        where = "8-bit" if not steps else "after bits32"
        outputs = {road: path(f"grey_linear_{road}_{len(steps)}.png") for road in ("run", "serve", "mcp")}
        run(tif, steps, outputs["run"])
        serve(os.path.basename(tif), steps, [outputs["serve"]])
        mcp_save(os.path.basename(tif), steps, [outputs["mcp"]])
        if not steps:
            outputs["convert"] = path("grey_linear_convert.png")
            cli("convert", tif, outputs["convert"])
        for road, out in outputs.items():
            samples = grey(levels(out))
            check(worst(samples, raw) <= 0.5, f"grey profile {where}, {road}: samples {samples.mean():.1f}, not {raw:.1f}")
            seen, _ = managed_srgb(out)
            check(worst(seen, light) <= 1, f"grey profile {where}, {road}: reads {seen.mean():.1f} in sRGB, not {light:.1f}")


# ---- Targa alpha ----

def targas():
    """(name, file, the RGBA a correct reader makes of it or None, whether ImageMagick's alphas
    stand in place)."""
    made = path("from_magick.tga")
    subprocess.run(["convert", os.path.join(TESTDATA, "tga", "200x32_rgba.png"), made], check=True, timeout=60)
    files = [(n, os.path.join(TESTDATA, "tga", n + ".tga")) for n in
             ("200x32_rgba_bl_rle", "200x32_rgba_tl_raw", "bottom_right", "rgb32rle_top_right", "rgba16")]
    files.append(("magick_rgba", made))
    out = []
    for name, file in files:
        truth = None
        try:
            pil = Image.open(file)
            if pil.mode == "RGBA":
                truth = np.asarray(pil).astype(np.float64)
        except OSError:
            pass  # Pillow 9 reads no bottom-right Targa
        magick = path(f"{name}_magick.png")
        subprocess.run(["convert", file, "-depth", "8", "PNG32:" + magick], check=True, timeout=60)
        magick_rgba = levels(magick)
        if truth is None and magick_rgba.shape[0] == 1:
            truth = magick_rgba  # one row: no row order to get wrong (Pillow drops a 16-bit Targa's alpha)
        out.append((name, file, truth, magick_rgba))
    return out


def rgba_of(file):
    if file.endswith(".avif"):
        png = file + ".png"
        subprocess.run(["vips", "copy", file, png], check=True, timeout=60, capture_output=True)
        file = png
    return np.asarray(Image.open(file).convert("RGBA")).astype(np.float64)


def targa_alpha_survives():
    for name, file, truth, magick_rgba in targas():
        local = path(f"{name}.tga")
        shutil.copy(file, local)
        outputs = {f"convert {ext}": path(f"{name}.{ext}") for ext in ("png", "tif", "webp", "avif")}
        for what, out in outputs.items():
            said = cli("convert", local, out)
            check("alpha channel" not in said, f"{name}, {what}: warns {said.strip()}")
        for road in ("run", "serve", "mcp"):
            outputs[road] = path(f"{name}_{road}.png")
        run(local, [], outputs["run"])
        serve(os.path.basename(local), [], [outputs["serve"]])
        mcp_save(os.path.basename(local), [], [outputs["mcp"]])
        for what, out in outputs.items():
            got = rgba_of(out)
            check(bool(np.array_equal(np.sort(got[..., 3].ravel()), np.sort(magick_rgba[..., 3].ravel()))),
                  f"{name}, {what}: the alphas are not ImageMagick's (opaque: {bool(got[..., 3].min() == 255)})")
            if truth is not None:
                check(worst(got[..., 3], truth[..., 3]) == 0, f"{name}, {what}: alpha differs from the Targa's")
                seen = truth[..., 3] > 0
                check(worst(got[..., :3][seen], truth[..., :3][seen]) <= (1 if what.endswith("avif") else 0),
                      f"{name}, {what}: colour differs from the Targa's")
        said = cli("convert", local, path(f"{name}.jpg"))
        check('alpha channel not saved in Jpeg: "Alpha 1"' in said, f"{name}: the JPEG does not say the alpha is "
                                                                    f"left out: {said.strip()}")


# ---- half floats ----

def float_files(source, stem, ext):
    """The source saved as `ext` on convert, run, serve and MCP: each road's float samples as RGBA,
    or None (said) when it wrote no float file."""
    outputs = {road: path(f"{stem}_{road}.{ext}") for road in ("convert", "run", "serve", "mcp")}
    cli("convert", source, outputs["convert"])
    run(source, [], outputs["run"])
    serve(os.path.basename(source), [], [outputs["serve"]])
    mcp_save(os.path.basename(source), [], [outputs["mcp"]])
    read = {}
    for road, out in outputs.items():
        x = cv2.imread(out, cv2.IMREAD_UNCHANGED)
        ok = x is not None and x.dtype == np.float32
        check(ok, f"{stem}, {road} {ext}: not a float file")
        read[road] = np.concatenate([x[..., 2::-1], x[..., 3:]], axis=2) if ok else None
    return read


def half_exr_holds_no_infinity():
    exr = path("half_overflow.exr")
    shutil.copy(os.path.join(CODEC_FIXTURES, "exr_half_alpha_overflow.exr"), exr)
    # OpenEXR stores colour times alpha; the float TIFF the straight colour.
    want = {"exr": [60000, 0.25, 0, 0.5], "tif": [120000, 0.5, 0, 0.5]}
    for ext, rgba in want.items():
        for road, x in float_files(exr, "half", ext).items():
            if x is None:
                continue
            check(bool(np.all(np.isfinite(x))), f"half EXR, {road} {ext}: holds an infinity")
            got = x.reshape(-1, 4)
            check(worst(got, np.array(rgba)[None, :]) <= 1e-6 * 120000,
                  f"half EXR, {road} {ext}: {got[0].tolist()}, not {rgba}")


def half_exr_divides_into_floats():
    exr = path("half_translucent.exr")
    subprocess.run(["convert", "-size", "24x16", "gradient:#ff8040-#2060c0", "-alpha", "set", "-channel", "A",
                    "-fx", "0.05+0.9*i/w", "+channel", exr], check=True, timeout=300)
    stored = cv2.imread(exr, cv2.IMREAD_UNCHANGED)
    check(stored is not None and stored.shape[2] == 4, "ImageMagick wrote no RGBA OpenEXR file")
    if stored is None or stored.shape[2] != 4:
        return
    colour, alpha = stored[..., 2::-1].astype(np.float32), stored[..., 3:].astype(np.float32)
    check(bool(np.all(colour == colour.astype(np.float16))), "ImageMagick's OpenEXR file is not of half floats")
    quotient = np.where(alpha > 0, colour / np.where(alpha > 0, alpha, 1), 0).astype(np.float32)
    check(bool(np.any(quotient != quotient.astype(np.float16))), "every quotient of the file is a half")
    want = np.concatenate([quotient, alpha], axis=2)
    for road, got in float_files(exr, "half_translucent", "tif").items():
        if got is not None:
            check(bool(np.array_equal(got, want)), f"translucent half EXR, {road}: up to "
                                                   f"{float(np.abs(got - want).max()):.2g} from the float quotient")


def main():
    global CLI, SCRATCH, TESTDATA, FIXTURES, CODEC_FIXTURES
    CLI, SCRATCH, TESTDATA, FIXTURES, CODEC_FIXTURES = (os.path.abspath(a) for a in sys.argv[1:6])
    peers.require(("convert", "imagemagick"), ("vips", "libvips-tools"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    grey_exr_reads_as_peers_do()
    grey_profile_reads_the_same_light()
    targa_alpha_survives()
    half_exr_holds_no_infinity()
    half_exr_divides_into_floats()
    if FAILURES:
        sys.exit(1)
    shutil.rmtree(SCRATCH)
    print("flat_files_peers: every file holds the picture its peers read")


if __name__ == "__main__":
    main()
