#!/usr/bin/python3
"""A 6,000 x 4,000 photo for the savers' benchmarks: a sample laid side by side, every other copy
mirrored across and every other row of copies upside down, so no two neighbours meet at an edge
that repeats. Needs the system's python3 with numpy and OpenCV.

  bench/photo_mosaic.py SOURCE.jpg OUT.png [CROP_WIDTH CROP_OUT.png]

With CROP_WIDTH, the leftmost CROP_WIDTH columns are also written to CROP_OUT.png."""
import sys

import cv2
import numpy as np

src = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
h, w = src.shape[:2]
H, W = 4000, 6000
out = np.empty((H, W, 3), np.uint8)
for y0 in range(0, H, h):
    for x0 in range(0, W, w):
        t = (x0 // w + 2 * (y0 // h)) % 4
        tile = src[:, ::-1] if t & 1 else src
        tile = tile[::-1] if t & 2 else tile
        out[y0:y0 + h, x0:x0 + w] = tile[:min(h, H - y0), :min(w, W - x0)]
cv2.imwrite(sys.argv[2], out)
if len(sys.argv) > 4:
    cv2.imwrite(sys.argv[4], out[:, :int(sys.argv[3])])
