#!/usr/bin/python3
"""A panorama of shifted crops comes out flat: the three JPEG crops of skimage's rocket kept in
tests/cli/panorama (each 280 pixels wide, sharing 100 with the next) merged by
file.automate.ruvedozavi give the 640 x 427 source again, within a pixel and at 40 dB or more,
under the default layout as under "reposition" and "perspective".

Usage: panorama_crops.py <ostrel-cli> <crops folder> <scratch folder>
Fails when skimage, numpy or Pillow is not installed.
"""
import json
import os
import shutil
import subprocess
import sys

import peers

try:
    import numpy as np
    from PIL import Image
    from skimage import data
except ImportError as error:
    peers.missing_module(error)


def merged(program, crops, layout, out):
    params = {"paths": crops}
    if layout is not None:
        params["layout"] = layout
    done = subprocess.run([program, "run", "--new", json.dumps({"width": 8, "height": 8}),
                           "--cmd", "file.automate.ruvedozavi", "--params", json.dumps(params), "--out", out],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{layout}: {done.stderr}"
    return json.loads(done.stdout.splitlines()[0])["result"]


def main():
    program, folder, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    source = data.rocket().astype(np.float64)
    crops = [os.path.join(folder, f"rocket_{i}.jpg") for i in range(3)]
    for layout in (None, "auto", "perspective", "reposition"):
        name = layout or "default"
        out = os.path.join(scratch, f"{name}.png")
        result = merged(program, crops, layout, out)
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
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
