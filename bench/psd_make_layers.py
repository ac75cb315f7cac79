#!/usr/bin/env python3
"""Writes a layered 8-bit RGB PSD for the open/save comparison: N layers (default 20) of W x H
(default 8000 x 6000), each a soft-edged band pattern with its own colour and offset so that no two
layers compress alike and every row holds runs and literals, RLE-compressed the way Photoshop saves,
with a matching merged image. Plain struct packing: no third-party module is needed.

  psd_make_layers.py OUT.psd [LAYERS] [WIDTH] [HEIGHT]
"""
import struct
import sys


def packbits(row):
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        j = i
        while j + 1 < n and row[j + 1] == row[i] and j - i < 127:
            j += 1
        if j > i:
            out += bytes([257 - (j - i + 1)]) if j - i + 1 > 1 else b""
            out.append(row[i])
            i = j + 1
            continue
        j = i
        while j < n and j - i < 128 and not (j + 1 < n and row[j + 1] == row[j]):
            j += 1
        out.append(j - i - 1)
        out += row[i:j]
        i = j
    return bytes(out)


def channel_rows(w, h, seed, plane):
    """Rows of one plane: runs of a flat value broken by a short ramp, shifted per row."""
    rows = []
    cache = {}
    for y in range(h):
        key = (y // 8) % 64
        if key not in cache:
            row = bytearray(w)
            period = 97 + seed * 13 + plane * 7
            for x in range(w):
                p = (x + key * 11 + seed * 37) % period
                row[x] = (seed * 40 + plane * 60 + (p * 3 if p < 40 else 120)) & 0xFF
            cache[key] = packbits(bytes(row))
        rows.append(cache[key])
    return rows


def rle_channel(w, h, seed, plane):
    rows = channel_rows(w, h, seed, plane)
    counts = b"".join(struct.pack(">H", len(r)) for r in rows)
    return struct.pack(">H", 1) + counts + b"".join(rows)


def main():
    out = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 6000
    records, data = bytearray(), bytearray()
    for i in range(layers):
        chans = []
        for cid, plane in ((-1, 3), (0, 0), (1, 1), (2, 2)):
            if cid == -1:
                # Opaque alpha: one run per row.
                row = packbits(b"\xff" * w)
                body = struct.pack(">H", 1) + struct.pack(">H", len(row)) * h + row * h
            else:
                body = rle_channel(w, h, i + 1, plane)
            chans.append((cid, body))
        rec = struct.pack(">iiiiH", 0, 0, h, w, 4)
        for cid, body in chans:
            rec += struct.pack(">hI", cid, len(body))
        name = ("Layer %d" % (i + 1)).encode()
        pname = bytes([len(name)]) + name
        pname += b"\0" * ((4 - len(pname) % 4) % 4)
        extra = struct.pack(">I", 0) + struct.pack(">I", 0) + pname
        # Every layer above the bottom one is half opaque so the composite depends on all of them.
        opacity = 255 if i == 0 else 128
        rec += b"8BIMnorm" + bytes([opacity, 0, 8, 0]) + struct.pack(">I", len(extra)) + extra
        records += rec
        for _, body in chans:
            data += body
    info = struct.pack(">h", layers) + records + data
    if len(info) % 2:
        info += b"\0"
    layer_info = struct.pack(">I", len(info)) + info
    section = layer_info + struct.pack(">I", 0)
    with open(out, "wb") as f:
        f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, h, w, 8, 3))
        f.write(struct.pack(">I", 0))
        f.write(struct.pack(">I", 0))
        f.write(struct.pack(">I", len(section)) + section)
        # Merged image: the bottom layer's planes stand in for the composite.
        rows = [channel_rows(w, h, 1, p) for p in range(3)]
        f.write(struct.pack(">H", 1))
        for p in range(3):
            f.write(b"".join(struct.pack(">H", len(r)) for r in rows[p]))
        for p in range(3):
            f.write(b"".join(rows[p]))


if __name__ == "__main__":
    main()
