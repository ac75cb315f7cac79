#!/usr/bin/env python3
"""What each save is weighed at against what it holds: for every target a fresh `ostrel-cli serve`
(under an address-space limit, as a user's shell may set one) makes a document of SIDE x SIDE noise
of the given kind beside a filler document of 256 MB, so that under the least memory preference
(256 MB) the budget leaves no room and the save's refusal says what it is weighed at ("it needs N
MB"); the filler closed and the preference raised, the same save runs and its peak resident memory
beside the session's before it is read from /proc (VmHWM set back first).

Prints one line a save: kind, side, target, the save's options, the weight, the peak beside the
document, that peak a pixel, and weight / peak. A weight below the peak is marked "UNDER".

  save_weights.py OSTREL_CLI WORK_DIR [--kinds rgb8,rgba8,...] [--sides 2000,4000] [TARGET...]

Kinds: rgb8 (a Background of noise), rgba8 (a transparent layer of grey at 60 % with noise), layers8
(rgb8 and a second such layer at 50 % opacity), shadow8 and masked8 (layers8 whose layer has a Drop
Shadow, or a mask revealing all), wide8 (its Drop Shadow of size 40), shadows8 (two shadow8 layers),
styled8 (shadow8 with an Outer Glow, a Stroke and a Bevel too), type8 (rgb8 and type), smart8 (rgb8 and a smart object placed from
noise a quarter of its side), newuser (rgb8, shadow8's layer, type and smart8's smart object), rgb16, rgb32, gray8, cmyk8, effects8 (rgb8 under a layer
filled with the foreground, revealed by a mask, with a Drop Shadow, and type); and pictures whose
content lossless WebP and AVIF weigh by: poster8 (rgb8 posterized to 2 levels a channel: 8
colours), thresh8 (rgb8 at a threshold: black and white), sky8 (a gradient fill layer of blues over
rgb8), flat8 and flat16 (a new document's white Background of 8 and 16 bits), runsN (random colours N to a run
along the rows, N from 2 to 8), blocks2 (random colours in 2 x 2 blocks), grayruns4 (random greys
four to a run, a grey document); ellipse8: rgb8 under a layer filled within an elliptic mask,
with a Drop Shadow (opacity 60, distance 40, size 60), and white type; and the layers a
writer renders for the file: fill8 and pattern8 (rgb8 under a full-canvas fill layer of one colour or
of a pattern), shape8 (rgb8 under a shape over the whole canvas), smartdup5 and smartdup50 (a smart
object placed from a 70 MB three-layer PSD, its contents edited and saved, copied 5 or 50 times in an
800 x 600 document; the side is not used). A target is a file name
(n.png, n.webp...), optionally followed by save params as JSON after a colon: n.webp:{"quality":8}.

--cpus 0,1 runs the server pinned to those CPUs (its pool then takes their count of threads).
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys

DEFAULT_TARGETS = ["n.png", "n.jpg", "n.tif", "n.webp", 'n.webp:{"quality":8}', "n.bmp", "n.dpx", "n.tga",
                   "n.fits", "n.qoi", "n.exr", "n.hdr", "n.gif", "n.ppm", "n.psd", "n.ostrel", "n.ora", "n.pdf"]

parser = argparse.ArgumentParser()
parser.add_argument("cli")
parser.add_argument("work")
parser.add_argument("--kinds", default="rgb8")
parser.add_argument("--sides", default="2000,4000")
parser.add_argument("--limit", type=int, default=9 << 30, help="address-space limit of the server, bytes")
parser.add_argument("--cpus", help="CPUs to pin the server to (taskset -c)")
parser.add_argument("targets", nargs="*")
args = parser.parse_intermixed_args()
work = os.path.abspath(args.work)
os.makedirs(work, exist_ok=True)
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))


class Server:
    def __init__(self):
        pinned = ["taskset", "-c", args.cpus] if args.cpus else []
        self.proc = subprocess.Popen(pinned + ["prlimit", f"--as={args.limit}", "--", args.cli, "serve",
                                      "--automation-read-root", work, "--automation-write-root", work],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work, env=env, text=True)
        self.n = 0

    def call(self, method, params):
        self.n += 1
        self.proc.stdin.write(json.dumps({"id": self.n, "method": method, "params": params}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        return json.loads(line) if line else {"ok": False, "error": "the server ended"}

    def command(self, cid, params):
        reply = self.call("engine.execute", {"command": cid, "params": params})
        if not reply.get("ok"):
            sys.exit(f"{cid}: {reply.get('error')}")

    def kib(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def random_ppm(path, side, across, down, grey=False):
    """SIDE x SIDE random colours (or greys), each one held by `across` x `down` pixels."""
    rng = random.Random(11)
    cols = (side + across - 1) // across
    n = 1 if grey else 3
    with open(path, "wb") as f:
        f.write(b"P%d %d %d 255\n" % (5 if grey else 6, side, side))
        for y in range(0, side, down):
            base = rng.randbytes(cols * n)
            row = b"".join(base[n * i:n * i + n] * across for i in range(cols))[:side * n]
            for _ in range(min(down, side - y)):
                f.write(row)


LAYERED_KINDS = ("fill8", "pattern8", "shape8", "smartdup5", "smartdup50")


def make_layered(server, kind, side):
    if kind.startswith("smartdup"):
        noise = os.path.join(work, "smart_noise.ppm")
        random_ppm(noise, 3000, 1, 1)
        server.call("doc.open", {"path": noise})
        server.command("layer.duplicate", {})
        server.command("image.adjustments.invert", {})
        server.command("layer.duplicate", {})
        server.command("filter.blur.gaussianBlur", {"radius": 3})
        big = os.path.join(work, "smart_big.psd")
        server.call("doc.save", {"path": big})
        server.call("doc.close", {})
        server.call("doc.new", {"width": 800, "height": 600})
        layer = server.call("doc.place", {"path": big})["result"]["layer"]
        server.command("layer.smartObjects.editContents", {"layer": layer})
        server.command("image.adjustments.invert", {})
        server.command("layer.smartObjects.saveContents", {})
        listed = server.call("session.list", {})["result"]
        server.call("doc.close", {"index": len(listed["documents"]) - 1})
        server.call("doc.select", {"index": len(listed["documents"]) - 2})
        for _ in range(int(kind[len("smartdup"):])):
            server.command("layer.duplicate", {"layer": layer})
        return
    make(server, "rgb8", side)
    if kind == "fill8":
        server.command("layer.newFillLayer.solidColor", {"color": "#2a5ac8"})
    if kind == "pattern8":
        server.command("layer.newFillLayer.pattern", {})
    if kind == "shape8":
        server.command("shape.create", {"kind": "rect", "rect": [0, 0, side, side], "fill": "#2a5ac8"})


def make(server, kind, side):
    if kind in LAYERED_KINDS:
        make_layered(server, kind, side)
        return
    runs = re.fullmatch(r"(gray)?runs(\d)|blocks2", kind)
    if runs:
        path = os.path.join(work, kind + (".pgm" if runs.group(1) else ".ppm"))
        random_ppm(path, side, int(runs.group(2)) if runs.group(2) else 2, 2 if kind == "blocks2" else 1,
                   bool(runs.group(1)))
        server.call("doc.open", {"path": path})
        return
    new = {"width": side, "height": side}
    new.update({"rgb16": {"depth": 16}, "rgb32": {"depth": 32}, "flat16": {"depth": 16}, "gray8": {"mode": "gray"},
                "cmyk8": {"mode": "cmyk"}, "rgba8": {"background": "transparent"}}.get(kind, {}))
    server.call("doc.new", new)
    if kind == "rgba8":
        server.command("edit.fill", {"contents": "gray", "opacity": 60})
    if not kind.startswith("flat"):
        server.command("filter.noise.addNoise", {"amount": 100})
    for _ in range(2 if kind == "shadows8" else 1 if kind in ("layers8", "shadow8", "masked8", "wide8", "styled8")
                   else 0):
        server.command("layer.new.layer", {"opacity": 0.5})
        server.command("edit.fill", {"contents": "gray", "opacity": 60})
        server.command("filter.noise.addNoise", {"amount": 50})
        if kind in ("shadow8", "shadows8", "styled8"):
            server.command("layer.layerStyle.dropShadow", {})
    if kind == "wide8":
        server.command("layer.layerStyle.dropShadow", {"size": 40})
    if kind == "styled8":
        for cid in ("layer.layerStyle.outerGlow", "layer.layerStyle.stroke", "layer.layerStyle.bevelEmboss"):
            server.command(cid, {})
    if kind == "masked8":
        server.command("layer.layerMask.revealAll", {})
    if kind == "type8":
        server.command("type.create", {"text": "Budget", "size": 200})
    if kind == "smart8":
        placed = os.path.join(work, "placed.ppm")
        random_ppm(placed, side // 4, 1, 1)
        server.call("doc.place", {"path": placed})
    if kind == "poster8":
        server.command("image.adjustments.posterize", {"levels": 2})
    if kind == "thresh8":
        server.command("image.adjustments.threshold", {})
    if kind == "sky8":
        server.command("layer.newFillLayer.gradient", {"from": "#5a8cdc", "to": "#b4d2f0"})
    if kind == "newuser":
        placed = os.path.join(work, "placed.ppm")
        random_ppm(placed, side // 4, 1, 1)
        server.command("layer.new.layer", {"opacity": 0.5})
        server.command("edit.fill", {"contents": "gray", "opacity": 60})
        server.command("filter.noise.addNoise", {"amount": 50})
        server.command("layer.layerStyle.dropShadow", {})
        server.command("type.create", {"text": "Budget", "size": 200})
        server.call("doc.place", {"path": placed})
    if kind == "ellipse8":
        server.command("layer.new.layer", {})
        server.command("select.all", {})
        server.command("edit.fill", {"contents": "color", "color": "#3060c0"})
        server.command("select.rect", {"x": side // 6, "y": side // 4, "width": side * 2 // 3, "height": side // 2,
                                       "ellipse": True})
        server.command("layer.layerMask.revealSelection", {})
        server.command("layer.layerStyle.dropShadow", {"opacity": 60, "distance": 40, "size": 60})
        server.command("type.create", {"text": "Budget", "size": 200, "color": "#ffffff"})
    if kind == "effects8":
        for cid in ("layer.new.layer", "select.all", "edit.fillForeground", "select.deselect",
                    "layer.layerMask.revealAll", "layer.layerStyle.dropShadow"):
            server.command(cid, {})
        server.command("type.create", {"text": "Budget", "size": 200})


def measure(kind, side, target):
    name, _, given = target.partition(":")
    extra = json.loads(given) if given else {}
    server = Server()
    server.call("doc.new", {"width": 4096, "height": 4096, "depth": 32})
    server.command("filter.noise.addNoise", {"amount": 100})
    make(server, kind, side)
    server.command("prefs.set", {"path": "performance.memoryUsageMb", "value": 256})
    refused = server.call("doc.save", {"path": "weighed_" + name, **extra})
    found = re.search(r"needs (\d+) MB", refused.get("error", ""))
    weight = int(found.group(1)) if found else None
    server.call("doc.close", {"index": 0})
    server.command("prefs.set", {"path": "performance.memoryUsageMb", "value": 65536})
    base = server.kib("VmRSS:")
    with open(f"/proc/{server.proc.pid}/clear_refs", "w") as f:
        f.write("5")
    saved = server.call("doc.save", {"path": name, **extra})
    beside = (server.kib("VmHWM:") - base) // 1024
    server.close()
    for p in (name, "weighed_" + name):
        if os.path.exists(os.path.join(work, p)):
            os.remove(os.path.join(work, p))
    shown = weight if weight is not None else (refused.get("error") or "written")[:40]
    ratio = f"{weight / beside:5.2f}" if weight and beside else "  -  "
    mark = "  UNDER" if weight is not None and weight < beside else ""
    outcome = "" if saved.get("ok") else "  " + saved.get("error", "")[:120]
    print(f"{kind:7} {side:5} {name:9} {given:16} weight {shown!s:>6} beside {beside:6} "
          f"({beside * 1048576 / side / side:5.1f} B/px) w/b {ratio}{mark}{outcome}", flush=True)


for kind in args.kinds.split(","):
    for side in (int(s) for s in args.sides.split(",")):
        for target in args.targets or DEFAULT_TARGETS:
            measure(kind, side, target)
