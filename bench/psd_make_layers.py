#!/usr/bin/env python3
"""Writes a layered 8-bit RGB PSD (or PSB) for the open/save comparison: N layers (default 20) of W x H
(default 8000 x 6000), each a soft-edged band pattern with its own colour and offset so that no two
layers compress alike and every row holds runs and literals, RLE-compressed the way Photoshop saves,
with a matching merged image. Plain struct packing: no third-party module is needed. The file is
written as it is made, so a PSB of several gigabytes takes little memory.

  psd_make_layers.py OUT.psd [LAYERS] [WIDTH] [HEIGHT] [psb]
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


def main():
    out = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 6000
    psb = len(sys.argv) > 5 and sys.argv[5] == "psb"
    # PSB widens the lengths of the layer section, of each channel and of each RLE row count.
    count = ">I" if psb else ">H"
    length = ">Q" if psb else ">I"

    def channels(i):
        """The channels of layer i as (id, rows): opaque alpha (one run per row) and the bands."""
        alpha = packbits(b"\xff" * w)
        yield -1, [alpha] * h
        for cid in (0, 1, 2):
            yield cid, channel_rows(w, h, i + 1, cid)

    def body_length(rows):
        return 2 + struct.calcsize(count) * len(rows) + sum(len(r) for r in rows)

    records = bytearray()
    body_total = 0
    for i in range(layers):
        rec = struct.pack(">iiiiH", 0, 0, h, w, 4)
        for cid, rows in channels(i):
            n = body_length(rows)
            body_total += n
            rec += struct.pack(">h", cid) + struct.pack(length, n)
        name = ("Layer %d" % (i + 1)).encode()
        pname = bytes([len(name)]) + name
        pname += b"\0" * ((4 - len(pname) % 4) % 4)
        extra = struct.pack(">I", 0) + struct.pack(">I", 0) + pname
        # Every layer above the bottom one is half opaque so the composite depends on all of them.
        opacity = 255 if i == 0 else 128
        rec += b"8BIMnorm" + bytes([opacity, 0, 8, 0]) + struct.pack(">I", len(extra)) + extra
        records += rec
    info_size = 2 + len(records) + body_total
    pad = info_size % 2
    with open(out, "wb") as f:
        f.write(b"8BPS" + struct.pack(">H6xHIIHH", 2 if psb else 1, 3, h, w, 8, 3))
        f.write(struct.pack(">I", 0))
        f.write(struct.pack(">I", 0))
        f.write(struct.pack(length, struct.calcsize(length) + info_size + pad + 4))
        f.write(struct.pack(length, info_size + pad) + struct.pack(">h", layers) + records)
        for i in range(layers):
            for _, rows in channels(i):
                f.write(struct.pack(">H", 1) + b"".join(struct.pack(count, len(r)) for r in rows))
                for k in range(0, h, 256):
                    f.write(b"".join(rows[k:k + 256]))
        f.write(b"\0" * pad + struct.pack(">I", 0))
        # Merged image: the bottom layer's planes stand in for the composite.
        merged = [channel_rows(w, h, 1, p) for p in range(3)]
        f.write(struct.pack(">H", 1))
        for p in range(3):
            f.write(b"".join(struct.pack(count, len(r)) for r in merged[p]))
        for p in range(3):
            f.write(b"".join(merged[p]))


if __name__ == "__main__":
    main()
