#!/usr/bin/env python3
"""Writes an Affinity document for the open-and-render benchmark: N pixel layers of W x H RGBA
pixels, each stored as deflated 256 x 256 plane tiles, above one shape with a gradient fill.

usage: affinity_make.py OUT [LAYERS] [WIDTH] [HEIGHT]"""
import struct
import sys
import zlib


def tag(s):
    return struct.pack('<I', int.from_bytes(s.encode(), 'big'))


def field(code, t, payload):
    return bytes([code]) + tag(t) + payload


def obj(id_, cls, body):
    return bytes([1]) + struct.pack('<I', id_) + bytes([1]) + tag(cls) + body + b'\0'


def objs(t, items):
    return bytes([49 | 0x80]) + tag(t) + struct.pack('<I', len(items)) + b''.join(items)


def floats(t, v):
    return field(34 + len(v), t, b''.join(struct.pack('<d', x) for x in v))


def uints(t, v):
    return bytes([3 | 0x80]) + tag(t) + struct.pack('<I', len(v)) + b''.join(struct.pack('<I', x) for x in v)


def text(t, s):
    b = s.encode()
    return field(43, t, struct.pack('<I', len(b)) + b)


def entry(t, name):
    b = name.encode()
    return field(51, t, struct.pack('<II', 0, len(b)) + b)


def main():
    out = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    height = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    across, down = (width + 255) // 256, (height + 255) // 256
    entries = []
    tiles = {}
    next_id = [100]

    def new_id():
        next_id[0] += 1
        return next_id[0]

    children = []
    for n in range(layers):
        planes = b''
        for d in range(1, 5):
            states, tile_objs = [], []
            for i in range(across * down):
                # Layers share a few distinct tiles, as painted documents do; each is its own entry.
                key = (n % 7, d, i % 5)
                if key not in tiles:
                    seed = (n % 7) * 31 + d * 7 + i % 5
                    tiles[key] = bytes(((x * (seed + 1)) ^ (x >> 8) * seed) & 0xFF if d < 4 else (128 + seed) & 0xFF
                                       for x in range(65536))
                name = 'tiles/%d/%d/%d' % (n, d, i)
                entries.append((name, tiles[key]))
                states.append(4)
                tile_objs.append(obj(new_id(), 'Tile', entry('Data', name)))
            planes += uints('Sta%d' % d, states) + objs('Idx%d' % d, tile_objs)
        bitmap = obj(new_id(), 'DyBm', field(42, 'Frmt', struct.pack('<HH', 0, 0)) +
                     field(3, 'BmpW', struct.pack('<I', width)) + field(3, 'BmpH', struct.pack('<I', height)) +
                     field(41, 'Sta1', b'\1') + planes)
        children.append(obj(new_id(), 'Rstr', text('Desc', 'Layer %d' % (n + 1)) + field(49, 'Bitm', bitmap)))
    colour = lambda r, g, b: obj(new_id(), 'RGBA', field(44, '_col', struct.pack('<H', 16) + struct.pack('<4f', r, g, b, 1)))
    gradient = obj(new_id(), 'FilG', field(42, 'Type', struct.pack('<HH', 0, 0)) + field(49, 'Grad', obj(
        new_id(), 'Grad', objs('Cols', [colour(1, 0, 0), colour(0, 0, 1)]) +
        bytes([36 | 0x80]) + tag('Posn') + struct.pack('<I', 2) + struct.pack('<4d', 0, 0.5, 1, 0.5))))
    shape = obj(new_id(), 'ShpN', field(49, 'Shpe', obj(new_id(), 'ShpE', b'')) +
                floats('ShpB', [0, 0, width, height]) + field(49, 'BFil', gradient) + text('Desc', 'Backdrop'))
    spread = obj(2, 'Sprd', floats('SprB', [0, 0, width, height]) + objs('Chld', [shape] + children))
    stream = b'\x00\xffKS' + struct.pack('<H', 1) + tag('Doc ') + b'\0\0' + field(49, 'DocR', obj(1, 'Docu', objs('Chld', [spread]))) + b'\0'
    entries.insert(0, ('doc.dat', stream))

    f = bytearray(b'\x00\xffKA' + struct.pack('<HH', 9, 0) + b'nsrP#Inf' + b'\0' * 48 + b'Prot')
    records = bytearray()
    packed = {}
    for i, (name, data) in enumerate(entries):
        key = id(data)
        if key not in packed:
            packed[key] = (zlib.compress(data, 6), zlib.crc32(data))
        comp, crc = packed[key]
        at = len(f)
        f += b'#Fil' + comp
        records += struct.pack('<IBQQQIBI', i + 1, 0, at, len(data), len(comp), crc, 1, 0)
        records += struct.pack('<H', len(name)) + name.encode()
    table = len(f)
    f += b'#FT3' + struct.pack('<QQ', 0, 1) + b'\0' * 24 + struct.pack('<I', len(entries)) + b'\0' * 8 + b'\0\0\0' + records
    f[16:24] = struct.pack('<Q', table)
    with open(out, 'wb') as o:
        o.write(f)


if __name__ == '__main__':
    main()
