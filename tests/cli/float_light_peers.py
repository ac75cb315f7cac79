#!/usr/bin/python3
"""A 32-bit document shows the picture it came from, run the way users run it. Photos of 8 and 16
bits, in RGB and grey, enter 32 bits through Image > Mode > 32 Bits/Channel and through a new 32-bit
document they are placed into; each is then saved as PNG (16 bits), JPEG, TIFF of 16 bits (the
document back at 16 bits), float TIFF, OpenEXR, Radiance HDR and float Netpbm, and rendered by
serve's doc.render. Read back by OpenCV (and libtiff through it), the float files hold its linear
light once (through the sRGB curve, grey too), and each float file reopens to the same
document: 32 bits, in linear light, tagged so, and named (Profile Info) by the linear form of the
profile it entered 32 bits with where its file carries that profile. The integer files and the render hold that light
through the sRGB curve, which is what every reader takes untagged samples in, grey as sGray: the
photo itself, tagged with the profile it entered 32 bits with (none for a new document, or a grey
photo that had none). The 16-bit document, back from 32 bits, is the photo, in that profile too.

An OpenEXR file of linear light saved as PNG is encoded as libvips and ImageMagick encode scRGB
(linear RGB) to sRGB. OpenEXR alpha is premultiplied both ways: the RGBA file we write reads, in
OpenCV and ImageMagick, as colour times alpha, and the premultiplied files OpenCV and ImageMagick
write open as the straight colour (black where the alpha is 0).

Warnings say only what is lost: a merge of PNGs that carried no profile or resolution saves to
OpenEXR without a word of either, AVIF says nothing of a resolution the document was never given,
one a PNG stated is still named, and a developed Fujifilm RAF saved as TIFF reads in ImageMagick
without a warning (no empty Copyright tag).

Usage: float_light_peers.py <ostrel-cli> <scratch folder> <astronaut.png> <Fujifilm RAF>
Fails when ImageMagick, libvips, numpy or OpenCV is missing.
"""
import json
import os
import shutil
import subprocess
import sys

import peers

try:
    import numpy as np
except ImportError as e:
    peers.missing_module(e)
os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
try:
    import cv2
except ImportError as e:
    peers.missing_module(e)

CLI = SCRATCH = ""
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def path(name):
    return os.path.join(SCRATCH, name)


def cli(*args, stdin=None):
    """ostrel-cli with the arguments: its standard error (its warnings); fails the run when it fails."""
    done = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=300, input=stdin)
    if done.returncode != 0:
        raise AssertionError(f"ostrel-cli {' '.join(args)} exited {done.returncode}: {done.stderr.strip()}")
    return done


def run(source_args, steps, out):
    args = ["run", *source_args]
    for command, params in steps:
        args += ["--cmd", command] + (["--params", json.dumps(params)] if params is not None else [])
    return cli(*args, "--out", out).stderr


def read(file):
    """A file's samples as OpenCV reads them, RGB(A) order, as floats (integers scaled to 0..1)."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    if x is None:
        raise AssertionError(f"OpenCV reads no picture from {file}")
    scale = {np.dtype(np.uint8): 255.0, np.dtype(np.uint16): 65535.0}.get(x.dtype, 1.0)
    x = x.astype(np.float64) / scale
    if x.ndim == 3:
        x = np.concatenate([x[..., 2::-1], x[..., 3:]], axis=2)
    return x


def colour(x):
    """The colour samples as planes: one for a grey file, three for an RGB one."""
    return x[..., None] if x.ndim == 2 else x[..., :3]


def srgb_to_linear(x):
    return np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4)


def worst(a, b):
    a, b = np.broadcast_arrays(a, b)
    return float(np.abs(a - b).max())


def profile_of(file):
    """The description of the profile the document opened from the file holds, or None for an
    untagged one."""
    out = cli("run", file, "--cmd", "edit.profileInfo").stdout.strip().splitlines()[-1]
    profile = json.loads(out)["result"].get("profile")
    return profile["description"] if profile and profile["embedded"] else None


def sources():
    """(name, file, grey) of the photos: the astronaut (8-bit, with its sRGB profile), a 16-bit
    resampled version of it, and both as grey."""
    photo = path("photo8.png")
    shutil.copy(ASTRONAUT, photo)
    made = []
    for name, args in [("photo16.png", ["-resize", "256x256", "-depth", "16"]),
                       ("grey8.png", ["-colorspace", "Gray", "-depth", "8"]),
                       ("grey16.png", ["-resize", "256x256", "-colorspace", "Gray", "-depth", "16"])]:
        subprocess.run(["convert", ASTRONAUT, *args, "-strip", path(name)], check=True, timeout=300)
        made.append(path(name))
    return [("8-bit RGB", photo, False), ("16-bit RGB", made[0], False), ("8-bit grey", made[1], True),
            ("16-bit grey", made[2], True)]


def render(requests, out):
    """serve's doc.render, at full size, of the document the requests (method, params) make."""
    lines = [{"id": k, "method": m, "params": p} for k, (m, p) in enumerate(requests)]
    lines.append({"id": len(lines), "method": "doc.render", "params": {"path": os.path.basename(out), "maxSide": 0}})
    done = subprocess.run([CLI, "serve", "--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH],
                          input="".join(json.dumps(line) + "\n" for line in lines), capture_output=True, text=True,
                          timeout=300, cwd=SCRATCH)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if len(replies) != len(lines) or not all(r.get("ok") for r in replies):
        raise AssertionError(f"serve: {done.stdout} {done.stderr}")


def table():
    """The photos × the two roads into 32 bits × the files and the render, against the formula."""
    for name, source, grey in sources():
        photo = colour(read(source))
        light = srgb_to_linear(photo)
        h, w = photo.shape[:2]
        mode = "gray" if grey else "rgb"
        new = {"width": w, "height": h, "depth": 32, "mode": mode}
        place = {"path": source, "smartObject": False}
        # Each road: how `run` opens it and its steps, and the requests that make it in serve.
        roads = {
            "image.mode.bits32": ([source], [("image.mode.bits32", None)],
                                  [("doc.open", {"path": os.path.basename(source)}),
                                   ("engine.execute", {"command": "image.mode.bits32"})]),
            "file.new at 32": (["--new", json.dumps(new)], [("file.placeEmbedded", place), ("layer.flattenImage", None)],
                               [("doc.new", new),
                                ("doc.place", {**place, "path": os.path.basename(source)}),
                                ("engine.execute", {"command": "layer.flattenImage"})]),
        }
        for road, (opening, steps, requests) in roads.items():
            where = f"{name} through {road}"
            stem = path(f"{name.replace(' ', '_')}_{road.split()[0].replace('.', '_')}")
            # Back in the profile it entered 32 bits with; a new 32-bit document had none.
            left = profile_of(source) if road == "image.mode.bits32" else None
            # 8 and 16 bits: the light through the sRGB curve (JPEG as the JPEG of those samples is).
            run(opening, steps, stem + ".png")
            png = read(stem + ".png")
            check(worst(colour(png), photo) <= 1 / 65535 + 2e-6, f"{where}: PNG is not the photo's light in sRGB "
                                                                   f"(worst {worst(colour(png), photo):.3g})")
            check(profile_of(stem + ".png") == left, f"{where}: the PNG reopens tagged {profile_of(stem + '.png')}, "
                                                     f"not {left}")
            run(opening, steps, stem + ".jpg")
            run([source], [], stem + "_photo.jpg")
            check(worst(colour(read(stem + ".jpg")), colour(read(stem + "_photo.jpg"))) <= 1 / 255 + 1e-9,
                  f"{where}: JPEG is not the JPEG of the photo's light in sRGB")
            run(opening, steps + [("image.mode.bits16", None)], stem + "_16.tif")
            check(worst(colour(read(stem + "_16.tif")), photo) <= 1 / 65535 + 1e-9,
                  f"{where}: the 16-bit TIFF is not the photo")
            check(profile_of(stem + "_16.tif") == left, f"{where}: the 16-bit document is tagged "
                                                        f"{profile_of(stem + '_16.tif')}, not {left}")
            # Float files: the light once, and the same document again when opened.
            for ext, tolerance in [("tif", 1e-6), ("exr", 1e-6), ("pfm", 1e-6), ("hdr", 1 / 128)]:
                file = f"{stem}.{ext}"
                run(opening, steps, file)
                got = colour(read(file))
                bound = tolerance * (np.max(light, axis=-1, keepdims=True) if ext == "hdr" else 1) + 1e-9
                check(bool(np.all(np.abs(got - light) <= bound)), f"{where}: {ext} does not hold the linear light once "
                                                                    f"(worst {worst(got, light):.3g})")
                # Radiance mantissas read back at the middle of their step, which OpenCV does not.
                reopened = light if ext == "hdr" else got
                want = "Linear Gray (Zelvora Ostrel)" if grey and ext != "hdr" else "Linear sRGB (Zelvora Ostrel)"
                # A file that carries the profile the document entered 32 bits with is named by the
                # linear form of that profile.
                if left and ext in ("tif", "exr"):
                    want = f"{left} (linear light)"
                check(profile_of(file) == want, f"{where}: {ext} reopens tagged {profile_of(file)}, not {want}")
                again = f"{stem}_{ext}_again.tif"
                run([file], [], again)
                check(bool(np.all(np.abs(colour(read(again)) - reopened) <= bound)),
                      f"{where}: {ext} reopens to other samples")
            # The render: the light in sRGB at 8 bits, grey as RGB.
            rendered = stem + "_render.png"
            render(requests, rendered)
            check(worst(colour(read(rendered)), np.round(photo * 255) / 255) <= 1 / 255 + 1e-9,
                  f"{where}: doc.render is not the photo's light in sRGB")


def linear_files_encode_as_peers_do():
    """An OpenEXR file of linear light saved as PNG: what libvips and ImageMagick make of scRGB."""
    exr = path("linear.exr")
    run([ASTRONAUT], [("image.mode.bits32", None)], exr)
    ours = path("linear_ours.png")
    run([exr], [], ours)
    vips = path("linear_vips.png")
    subprocess.run(["vips", "colourspace", exr, path("linear_vips.v"), "srgb"], check=True, timeout=300)
    subprocess.run(["vips", "cast", path("linear_vips.v"), vips, "uchar"], check=True, timeout=300)
    magick = path("linear_magick.png")
    subprocess.run(["convert", exr, "-set", "colorspace", "RGB", "-colorspace", "sRGB", "-depth", "8", magick],
                   check=True, timeout=300)
    mine = np.round(colour(read(ours)) * 255)
    check(worst(mine, np.round(colour(read(vips)) * 255)) <= 1, "an opened EXR saved as PNG is not libvips' sRGB")
    check(worst(mine, np.round(colour(read(magick)) * 255)) <= 1, "an opened EXR saved as PNG is not ImageMagick's sRGB")
    # The EXR keeps the profile the photo entered 32 bits with: its PNG is tagged as the photo is.
    check(profile_of(ours) == profile_of(ASTRONAUT), f"an opened EXR saved as PNG is tagged {profile_of(ours)}")


def magick_floats(file, w, h):
    """ImageMagick's reading of a file as RGBA floats (its 16-bit quantum scaled to 0..1)."""
    raw = subprocess.run(["stream", "-map", "rgba", "-storage-type", "float", file, "-"], capture_output=True,
                         check=True, timeout=300).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(h, w, 4).astype(np.float64) / 65535


def exr_alpha_is_premultiplied():
    # Straight colours and alphas, the last pixel clear with colour under it, in a float TIFF: an
    # untagged float document holds sRGB values, which OpenEXR holds as linear light.
    straight = np.array([[[1.0, 0.5, 0.25, 1.0], [0.5, 0.5, 0.5, 0.5], [1.0, 0.0, 0.0, 0.25], [0.2, 0.6, 1.0, 0.0]]])
    bgra = lambda x: np.concatenate([x[..., 2::-1], x[..., 3:]], axis=2).astype(np.float32)
    tiff = path("alpha.tif")
    cv2.imwrite(tiff, bgra(straight))
    exr = path("alpha.exr")
    run([tiff], [], exr)
    want = straight.copy()
    want[..., :3] = srgb_to_linear(want[..., :3]) * want[..., 3:]
    check(worst(read(exr), want) <= 2e-7, f"OpenCV does not read our RGBA EXR as colour times alpha "
                                          f"(worst {worst(read(exr), want):.3g})")
    check(worst(magick_floats(exr, 4, 1), want) <= 1e-3, "ImageMagick does not read our RGBA EXR as colour times alpha")
    # Premultiplied files of the peers (light under the clear pixel, which reads black), opened and
    # saved as a float TIFF of the straight linear light they hold.
    stored = straight.copy()
    stored[..., :3] *= stored[..., 3:]
    stored[0, 3, :3] = 0.3
    theirs = {"OpenCV": path("alpha_cv.exr"), "ImageMagick": path("alpha_im.exr")}
    cv2.imwrite(theirs["OpenCV"], bgra(stored))
    cv2.imwrite(path("alpha_stored.tif"), bgra(stored))
    subprocess.run(["convert", path("alpha_stored.tif"), theirs["ImageMagick"]], check=True, capture_output=True,
                   timeout=300)
    expected = straight.copy()
    expected[0, 3, :3] = 0
    for peer, file in theirs.items():
        check(worst(read(file), stored) <= 1e-3, f"{peer} did not write the premultiplied file asked of it")
        back = path(f"alpha_{peer}_back.tif")
        run([file], [], back)
        check(worst(read(back), expected) <= 2e-3, f"{peer}'s premultiplied EXR does not open straight "
                                                   f"(worst {worst(read(back), expected):.3g})")


def warnings_only_for_what_is_there():
    exposures = []
    for k, factor in enumerate(["0.5", "1", "2"]):
        file = path(f"exposure{k}.png")
        subprocess.run(["convert", ASTRONAUT, "-strip", "-evaluate", "multiply", factor, "-depth", "8", file],
                       check=True, timeout=300)
        exposures.append(file)
    said = run(["--new", "{}"], [("file.automate.mergeToHdrPro", {"paths": exposures, "exposures": [-1, 0, 1]})],
               path("merged.exr"))
    check("ICC" not in said and "DPI" not in said, f"the merge saved as OpenEXR warns: {said.strip()}")
    plain = path("plain.png")
    subprocess.run(["convert", ASTRONAUT, "-strip", plain], check=True, timeout=300)
    said = cli("convert", plain, path("plain.avif")).stderr
    check("DPI" not in said, f"AVIF warns of a resolution nobody gave: {said.strip()}")
    dense = path("dense.png")
    subprocess.run(["convert", plain, "-units", "PixelsPerInch", "-density", "300", dense], check=True, timeout=300)
    said = cli("convert", dense, path("dense.exr")).stderr
    check(said.count("resolution (DPI) not supported; it will be dropped") == 1,
          f"a PNG's 300 ppi saved as OpenEXR is not named once: {said.strip()}")
    developed = path("raf.tif")
    cli("convert", RAF, developed)
    read_back = subprocess.run(["identify", developed], capture_output=True, text=True, timeout=300)
    check(read_back.returncode == 0 and not read_back.stderr.strip(),
          f"ImageMagick warns reading the developed RAF's TIFF: {read_back.stderr.strip()}")


def main():
    global CLI, SCRATCH, ASTRONAUT, RAF
    CLI, SCRATCH, ASTRONAUT, RAF = (os.path.abspath(a) for a in sys.argv[1:5])
    peers.require(("convert", "imagemagick"), ("stream", "imagemagick"), ("identify", "imagemagick"),
                  ("vips", "libvips-tools"), (ASTRONAUT, "python3-skimage"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    table()
    linear_files_encode_as_peers_do()
    exr_alpha_is_premultiplied()
    warnings_only_for_what_is_there()
    for failure in FAILURES:
        print("FAIL:", failure)
    if FAILURES:
        sys.exit(1)
    print("float_light_peers: every road holds the picture")


if __name__ == "__main__":
    main()
