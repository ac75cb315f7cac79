#!/usr/bin/python3
"""One document, one picture: what a reader that manages colour sees of every file written of a
document, and of its render, is the picture of the document's own file, within one level.

Documents: an untagged grey photo (sGray to every reader), the same grey tagged Dot Gain 20% (what
Image > Mode > Grayscale makes of RGB), a grey TIFF tagged with a gamma-1.0 profile, an sRGB photo
and the same samples tagged Adobe RGB. Roads: the document saved as it opened (PNG); through
Image > Mode > 32 Bits/Channel, saved as PNG (16 bits), JPEG and float TIFF; back to 8 bits and
saved; the preview and thumbnail of a native bundle and doc.render (MCP's preview), at 8 bits and
at 32; each on run (which renders nothing), serve and MCP. The reader
is ImageMagick converting each file through its embedded profile into sRGB (an untagged file taken
as it is); a JPEG is held against the JPEG of the 8-bit document.

Usage: managed_picture_roads.py <ostrel-cli> <scratch folder> <astronaut.png> <Adobe RGB profile>
    <sRGB profile> <grey TIFF tagged linear>
Fails when ImageMagick, numpy or skimage's astronaut is missing.
"""
import base64
import os
import shutil
import subprocess
import sys
import zipfile

import cli_runs
import peers

try:
    import numpy as np
except ImportError as e:
    peers.missing_module(e)

CLI = SCRATCH = SRGB = ""
FAILURES = []
DEEP, BACK = "image.mode.bits32", "image.mode.bits8"


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def path(name):
    return os.path.join(SCRATCH, name)


def seen(file):
    """The file as ImageMagick shows it in sRGB: converted through its profile, 8-bit levels."""
    size = subprocess.run(["identify", "-format", "%w %h\n", file], capture_output=True, text=True, check=True,
                          timeout=60).stdout.split()
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", file, "-profile", SRGB, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                         timeout=60).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3).astype(np.float64)


def profile_name(file):
    described = subprocess.run(["identify", "-format", "%[icc:description]", file], capture_output=True, text=True,
                               timeout=60)
    return described.stdout.strip() or None


def sources(astronaut, adobe_icc, linear_tif):
    """(name, file) of the documents' files."""
    photo = path("srgb.png")  # the astronaut keeps its sRGB profile
    subprocess.run(["convert", astronaut, "-resize", "64x64", photo], check=True, timeout=60)
    plain = path("plain.png")
    subprocess.run(["convert", photo, "-strip", plain], check=True, timeout=60)
    adobe = path("adobe.png")
    subprocess.run(["convert", plain, "-profile", adobe_icc, adobe], check=True, timeout=60)
    grey = path("grey.png")
    subprocess.run(["convert", plain, "-colorspace", "Gray", "-depth", "8", grey], check=True, timeout=60)
    dot_gain = cli_runs.run_saved(CLI, plain, [("image.mode.grayscale", None)], path("dot_gain.png"))
    check((profile_name(dot_gain) or "").startswith("Dot Gain 20%"), f"the grey made of RGB is tagged "
                                                                     f"{profile_name(dot_gain)}")
    linear = path("grey_linear.tif")
    shutil.copy(linear_tif, linear)
    return [("untagged grey", grey), ("Dot Gain grey", dot_gain), ("linear-profile grey", linear),
            ("sRGB", photo), ("Adobe RGB", adobe)]


# Each road: its steps, what it writes (a file of that extension, a native bundle whose preview and
# thumbnail are the document's look, or the render), and what the picture is held against: the
# document's own file, or the JPEG of the 8-bit document (None: that JPEG itself).
ROADS = [
    ("8-bit", [], "png", "source"),
    ("8-bit", [], "jpg", None),
    ("8-bit", [], "ostrel", "source"),
    ("8-bit", [], "render", "source"),
    ("32-bit", [DEEP], "png", "source"),
    ("32-bit", [DEEP], "jpg", "jpeg"),
    ("32-bit", [DEEP], "tif", "source"),
    ("32-bit", [DEEP], "ostrel", "source"),
    ("32-bit", [DEEP], "render", "source"),
    ("back to 8-bit", [DEEP, BACK], "png", "source"),
]


def roots():
    return ["--automation-read-root", SCRATCH, "--automation-write-root", SCRATCH]


def name_of(stem, where, road, kind):
    return f"{stem}_{where}_{road.replace(' ', '_')}.{'png' if kind == 'render' else kind}"


def bundle_pictures(bundle):
    """The preview and the thumbnail a native bundle holds, as files beside it."""
    with zipfile.ZipFile(bundle) as z:
        out = []
        for member in ("composite/preview.png", "thumb.png"):
            file = f"{bundle}.{os.path.basename(member)}"
            with open(file, "wb") as f:
                f.write(z.read(member))
            out.append((member, file))
    return out


def written(where, stem, file):
    """{(road, what): file} of every road on `where` (run has no render)."""
    out, requests = {}, []
    session = cli_runs.mcp(CLI, *roots(), cwd=SCRATCH) if where == "MCP" else None
    ask = session.__enter__() if session else None
    try:
        if ask:
            ask("initialize", {"protocolVersion": "2025-06-18"})

        def tool(name, arguments):
            result = ask("tools/call", {"name": name, "arguments": arguments})
            if result.get("isError", True):
                raise AssertionError(f"MCP {name} {arguments}: {result}")
            return result

        for road, steps, kind, _ in ROADS:
            target = name_of(stem, where, road, kind)
            if where == "run":
                if kind != "render":
                    cli_runs.run_saved(CLI, file, [(s, None) for s in steps], target)
            elif where == "serve":
                requests.append(("doc.open", {"path": os.path.basename(file)}))
                requests += [("engine.execute", {"command": s}) for s in steps]
                requests.append(("doc.render", {"path": os.path.basename(target), "maxSide": 0}) if kind == "render"
                                else ("doc.save", {"path": os.path.basename(target)}))
                requests.append(("doc.close", {}))
            else:
                tool("doc_open", {"path": os.path.basename(file)})
                for s in steps:
                    tool("command_run", {"id": s})
                if kind == "render":
                    result = tool("doc_render_preview", {"max_side": 0})
                    data = next(c["data"] for c in result["content"] if c["type"] == "image")
                    with open(target, "wb") as f:
                        f.write(base64.b64decode(data))
                else:
                    tool("doc_save", {"path": os.path.basename(target)})
                tool("doc_close", {})
            if where != "run" or kind != "render":
                out[(road, kind)] = target
        if requests:
            cli_runs.serve(CLI, requests, *roots(), cwd=SCRATCH)
    finally:
        if session:
            session.__exit__(None, None, None)
    for (road, kind), target in list(out.items()):
        if kind == "ostrel":
            del out[(road, kind)]
            for member, picture in bundle_pictures(target):
                out[(road, f"bundle {member}")] = picture
    return out


def table(documents):
    for name, file in documents:
        want = seen(file)
        stem = path(name.replace(" ", "_").replace("-", "_"))
        for where in ("run", "serve", "MCP"):
            pictures = written(where, stem, file)
            jpeg = seen(pictures[("8-bit", "jpg")])
            for (road, kind), out in pictures.items():
                base = "ostrel" if kind.startswith("bundle") else kind
                against = next(a for r, _, k, a in ROADS if (r, k) == (road, base))
                if against is None:
                    continue
                got, reference = seen(out), want if against == "source" else jpeg
                if got.shape != reference.shape:
                    check(False, f"{name}, {road} {kind} on {where}: {got.shape[:2]}, not {reference.shape[:2]}")
                    continue
                off = float(np.abs(got - reference).max())
                check(off <= 1, f"{name}, {road} {kind} on {where}: {off:.0f} levels from the document's picture "
                                f"(mean {got.mean():.1f}, not {reference.mean():.1f})")


def main():
    global CLI, SCRATCH, SRGB
    CLI, SCRATCH, astronaut, adobe_icc, SRGB, linear_tif = (os.path.abspath(a) for a in sys.argv[1:7])
    peers.require(("convert", "imagemagick"), ("identify", "imagemagick"), (astronaut, "python3-skimage"),
                  (SRGB, "icc-profiles-free"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    table(sources(astronaut, adobe_icc, linear_tif))
    for failure in FAILURES:
        print("FAIL:", failure)
    if FAILURES:
        sys.exit(1)
    shutil.rmtree(SCRATCH)
    print("managed_picture_roads: every road shows the document's picture")


if __name__ == "__main__":
    main()
