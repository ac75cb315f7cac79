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
- Other alpha channels: a selection saved in scikit-image's astronaut, and the all-zero "Alpha 1"
  of the sample PSD colormode_rgba_8bit.psd, are not transparency: the photo saved as PNG, TIFF,
  WebP and AVIF is the opaque photo (and so are serve's render and MCP's preview of it), the PSD's
  PNG is within a level of its merged image as psd-tools reads it; each file says it left the
  channel out.
- Half floats: a half OpenEXR file whose straight colour is past the half range (R 60000 under
  A 0.5) saved as OpenEXR and float TIFF holds 120000, no infinity; the straight colour of a
  translucent half file saved as float TIFF is the float quotient of its stored colour and alpha,
  not that quotient rounded to a half.
- Loss warnings, on run, serve and MCP: each is given where the file loses what it names and not
  where it keeps it. An Adobe RGB photo at 32 bits saved as a 16-bit PNG holds its samples and is
  not said to clip (one brightened past white is); a 16-colour picture saved as GIF is the picture
  as Pillow reads it and not said to be quantized (the photo is); a palette PNG names the colours
  ImageMagick counts in it (a crop that leaves a transparent entry unused, a table longer than the
  colours used, a crop that adds the background colour); a 300-dpi BMP keeps its resolution as
  ImageMagick reads it, so a 36 pt type layer is as tall on it as on the same picture as PNG, where
  a WebP says it drops the resolution.

Usage: flat_files_peers.py <ostrel-cli> <scratch> <testdata> <fixtures folder> <codec fixtures folder>
                           <scikit-image data folder>
Fails when ImageMagick, libvips, numpy, Pillow (with its littlecms), OpenCV or psd-tools is missing.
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
    from psd_tools import PSDImage
except ImportError as error:
    peers.missing_module(error)

CLI = SCRATCH = TESTDATA = FIXTURES = CODEC_FIXTURES = SKIMAGE = ""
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


# ---- steps on every road ----

def step(key, command, params):
    """A step as serve (key "command") or MCP (key "id") takes it."""
    return {key: command, **({"params": params} if params is not None else {})}


def on_every_road(source, steps, ext, tag):
    """run, serve and MCP open the source, run the (command, params) steps and save a file of `ext`:
    {road: (the file, its warnings)}."""
    name = os.path.basename(source)
    files = {road: path(f"{tag}_{road}.{ext}") for road in ("run", "serve", "mcp")}
    args = [CLI, "run", source]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    done = subprocess.run(args + ["--out", files["run"]], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"{tag}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}")
    said = {"run": [line[len("warning: "):] for line in done.stderr.splitlines() if line.startswith("warning: ")]}
    roots = ["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH]
    requests = [("doc.open", {"path": name})]
    requests += [("engine.execute", step("command", command, params)) for command, params in steps]
    requests.append(("doc.save", {"path": os.path.basename(files["serve"])}))
    said["serve"] = cli_runs.serve(CLI, requests, *roots, cwd=SCRATCH)[-1].get("warnings", [])
    with cli_runs.mcp(CLI, *roots, cwd=SCRATCH) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        cli_runs.tool(ask, "doc_open", {"path": name})
        for command, params in steps:
            cli_runs.tool(ask, "command_run", step("id", command, params))
        saved = cli_runs.tool(ask, "doc_save", {"path": os.path.basename(files["mcp"])})
        said["mcp"] = json.loads(saved["content"][0]["text"]).get("warnings", [])
    return {road: (files[road], said[road]) for road in files}


# ---- other alpha channels ----

SAVED_SELECTION = [("select.rect", {"x": 100, "y": 100, "width": 200, "height": 150}),
                   ("select.saveSelection", None), ("select.deselect", None)]


def saved_selection_is_not_transparency():
    photo = path("astronaut.png")
    shutil.copy(os.path.join(SKIMAGE, "astronaut.png"), photo)
    want = rgba_of(photo)
    names = {"png": "Png", "tif": "Tiff", "webp": "WebP", "avif": "Avif"}
    for ext, name in names.items():
        for road, (out, said) in on_every_road(photo, SAVED_SELECTION, ext, "selection").items():
            what = f"saved selection, {road} {ext}"
            got = rgba_of(out)
            check(got[..., 3].min() == 255, f"{what}: {int(np.sum(got[..., 3] < 255))} pixels not opaque")
            check(worst(got[..., :3], want[..., :3]) <= (1 if ext == "avif" else 0),
                  f"{what}: {worst(got[..., :3], want[..., :3]):.0f} levels from the photo")
            check(f'alpha channel not saved in {name}: "Alpha 1"' in said, f"{what}: does not say the channel is "
                                                                         f"left out: {said}")
    # What the servers show of the document is the photo too.
    render = path("selection_render.png")
    roots = ["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH]
    cli_runs.serve(CLI, [("doc.open", {"path": os.path.basename(photo)})] +
                   [("engine.execute", step("command", c, p)) for c, p in SAVED_SELECTION] +
                   [("doc.render", {"path": os.path.basename(render), "maxSide": 0})], *roots, cwd=SCRATCH)
    shown = {"doc.render": rgba_of(render)}
    with cli_runs.mcp(CLI, *roots, cwd=SCRATCH) as ask:
        ask("initialize", {"protocolVersion": "2025-06-18"})
        cli_runs.tool(ask, "doc_open", {"path": os.path.basename(photo)})
        for command, params in SAVED_SELECTION:
            cli_runs.tool(ask, "command_run", step("id", command, params))
        shown["MCP preview"] = preview(ask)
    for what, picture in shown.items():
        check(picture[..., 3].min() == 255 and worst(picture[..., :3], want[..., :3]) == 0,
              f"saved selection: {what} is not the opaque photo")


def psd_alpha_channel_is_not_transparency():
    psd = path("colormode_rgba_8bit.psd")
    shutil.copy(os.path.join(TESTDATA, "psd", "colormode_rgba_8bit.psd"), psd)
    merged = np.asarray(PSDImage.open(psd).topil().convert("RGB")).astype(np.float64)
    outputs = {road: out for road, (out, _) in on_every_road(psd, [], "png", "psd_alpha").items()}
    outputs["convert"] = path("psd_alpha_convert.png")
    cli("convert", psd, outputs["convert"])
    for road, out in outputs.items():
        got = rgba_of(out)
        check(got[..., 3].min() == 255, f"colormode_rgba_8bit.psd, {road}: not opaque")
        check(worst(got[..., :3], merged) <= 1,
              f"colormode_rgba_8bit.psd, {road}: {worst(got[..., :3], merged):.0f} levels from its merged image")


# ---- loss warnings ----

def colours_magick_counts(file):
    done = subprocess.run(["identify", "-format", "%k", file], capture_output=True, text=True, check=True, timeout=60)
    return int(done.stdout.strip())


def magick_resolution(file):
    done = subprocess.run(["identify", "-format", "%x %y %U", file], capture_output=True, text=True, check=True,
                          timeout=60)
    x, y, unit = done.stdout.split()
    per_inch = 2.54 if unit == "PixelsPerCentimeter" else 1.0
    return float(x) * per_inch, float(y) * per_inch


def type_height(source):
    """The height of a 36 pt type layer set on the file."""
    done = subprocess.run([CLI, "run", source, "--cmd", "type.create", "--params",
                           json.dumps({"x": 10, "y": 150, "text": "H", "size": 36}), "--cmd", "type.info"],
                          capture_output=True, text=True, timeout=300, check=True)
    info = json.loads(done.stdout.splitlines()[-1])["result"]
    bounds = info["bounds"]
    return bounds[3] - bounds[1]


def loss_warnings_are_true():
    photo = path("warn_photo.png")
    subprocess.run(["convert", os.path.join(SKIMAGE, "astronaut.png"), "-resize", "96x96", "-strip", photo],
                   check=True, timeout=60)
    adobe = path("warn_adobe.png")
    subprocess.run(["convert", photo, "-profile", os.path.join(TESTDATA, "icc", "AdobeCompat-v2.icc"), adobe],
                   check=True, timeout=60)
    sixteen = path("warn_sixteen.png")
    Image.open(photo).convert("RGB").quantize(16).convert("RGB").save(sixteen)
    # 16 colours and a transparent entry, used only in the corner a crop leaves out.
    clear_corner = path("warn_clear_corner.png")
    indices = np.asarray(Image.open(sixteen).quantize(16)).copy()
    indices[:8, :8] = 16
    palette = Image.open(sixteen).quantize(16).getpalette()[:48] + [0, 0, 0]
    picture = Image.fromarray(indices.astype(np.uint8), "P")
    picture.putpalette(palette)
    picture.save(clear_corner, transparency=16)
    grey_table = path("warn_grey_table.png")
    shutil.copy(os.path.join(SKIMAGE, "palette_gray.png"), grey_table)
    bmp, png = path("warn_300.bmp"), path("warn_300.png")
    for out in (bmp, png):
        subprocess.run(["convert", "-size", "300x200", "xc:white", "-units", "PixelsPerInch", "-density", "300",
                        out], check=True, timeout=60)
    deep = ("image.mode.bits32", None)
    crop_inside = ("image.crop", {"x": 20, "y": 20, "width": 60, "height": 60})
    crop_past = ("image.crop", {"x": 40, "y": 40, "width": 80, "height": 80})
    clipped = "HDR values outside 0..1 will be clipped"
    quantized = "colours will be quantized to a 256-colour palette"
    dpi = "resolution (DPI) not supported; it will be dropped"

    def palette_count(said, out):
        # The palette PNG's note names the colours ImageMagick counts in the file.
        counted = colours_magick_counts(out)
        return f"written as an 8-bit palette PNG ({counted} colours)" in said, f"ImageMagick counts {counted}"

    def same_samples(source):
        def holds(said, out):
            got, want = rgba_of(out), rgba_of(source)
            return got.shape == want.shape and worst(got, want) <= 1, "not the source's samples"
        return holds

    def keeps_resolution(said, out):
        x, y = magick_resolution(out)
        return abs(x - 300) < 0.01 and abs(y - 300) < 0.01, f"ImageMagick reads {x:.3f} x {y:.3f} ppi"

    # (what, source, steps, extension, warning, whether it is given, a check of the file or None)
    cases = [
        ("Adobe RGB photo at 32 bits", adobe, [deep], "png", clipped, False, same_samples(adobe)),
        ("photo at 32 bits past white", photo, [deep, ("image.adjustments.exposure", {"exposure": 2})], "png",
         clipped, True, None),
        ("16-colour picture", sixteen, [], "gif", quantized, False, same_samples(sixteen)),
        ("photo", photo, [], "gif", quantized, True, None),
        ("palette PNG cropped clear of its transparency", clear_corner, [crop_inside], "png", None, None,
         palette_count),
        ("palette PNG cropped past its canvas", clear_corner, [crop_past], "png", None, None, palette_count),
        ("palette PNG of 10 greys in a table of 256", grey_table, [], "png", None, None, palette_count),
        ("300-dpi BMP", bmp, [], "bmp", dpi, False, keeps_resolution),
        ("300-dpi BMP", bmp, [], "webp", dpi, True, None),
    ]
    for n, (what, source, steps, ext, warning, given, holds) in enumerate(cases):
        for road, (out, said) in on_every_road(source, steps, ext, f"warn{n}").items():
            where = f"{what} as {ext}, {road}"
            if warning is not None:
                check((warning in said) == given, f"{where}: {'no' if given else 'a'} warning \"{warning}\": {said}")
            if holds is not None:
                ok, why = holds(said, out)
                check(ok, f"{where}: {why}; warnings {said}")
    on_bmp, on_png = type_height(bmp), type_height(png)
    check(on_bmp == on_png, f"300-dpi BMP: a 36 pt type layer is {on_bmp} px high, on the PNG {on_png}")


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
    global CLI, SCRATCH, TESTDATA, FIXTURES, CODEC_FIXTURES, SKIMAGE
    CLI, SCRATCH, TESTDATA, FIXTURES, CODEC_FIXTURES, SKIMAGE = (os.path.abspath(a) for a in sys.argv[1:7])
    peers.require(("convert", "imagemagick"), ("vips", "libvips-tools"),
                  (os.path.join(SKIMAGE, "astronaut.png"), "python3-skimage"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    grey_exr_reads_as_peers_do()
    grey_profile_reads_the_same_light()
    targa_alpha_survives()
    saved_selection_is_not_transparency()
    psd_alpha_channel_is_not_transparency()
    half_exr_holds_no_infinity()
    half_exr_divides_into_floats()
    loss_warnings_are_true()
    if FAILURES:
        sys.exit(1)
    shutil.rmtree(SCRATCH)
    print("flat_files_peers: every file holds the picture its peers read")


if __name__ == "__main__":
    main()
