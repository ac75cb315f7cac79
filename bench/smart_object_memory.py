#!/usr/bin/env python3
"""What a smart object holds: a SIDE x SIDE four-layer 8-bit Photoshop file (a layer of RGB noise
stored raw, three of one grey at half opacity, a merged image of one grey: three bytes a pixel) is
placed at 10 % into a document a tenth of its side, in a serve session of its own for each save;
printed are what the session holds after the place beside what it held before (resident memory),
and the peak of each save beside what the session held before it, with the file's size. Run under a
memory watch past 4000: the place decodes every layer (four times SIDE x SIDE x 4 bytes) and
composites them.

    bench/smart_object_memory.py OSTREL_CLI [SIDE=4000] [psd,tif,ostrel]

The session should hold the file's bytes and the placed pixels and little more (the layers go once
the composite is made), and the PSD save a few megabytes beside it (the file is written from the
bytes the session holds). WORK_DIR (a folder under /tmp by default) holds the file and the saves and
is removed at the end.
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile


def four_layer_psd(path, side):
    packed_row = b''
    left = side
    while left > 0:
        n = min(128, left)
        packed_row += bytes([257 - n if n > 1 else 0, 0])
        left -= n

    def packed(grey, planes):
        row = bytes(b if i % 2 == 0 else grey for i, b in enumerate(packed_row))
        return struct.pack('>H', 1) + struct.pack('>H', len(row)) * (planes * side) + row * (planes * side)

    rng = random.Random(1)
    records, channels = b'', []
    for layer in range(4):
        records += struct.pack('>iiiiH', 0, 0, side, side, 4)
        for cid in (-1, 0, 1, 2):
            if layer == 0 and cid >= 0:
                data = struct.pack('>H', 0) + rng.randbytes(side * side)
            else:
                data = packed(255 if cid < 0 else 40 * layer + 10 * cid, 1)
            records += struct.pack('>hI', cid, len(data))
            channels.append(data)
        name = bytes([2]) + b'L%d' % layer + b'\0'
        records += b'8BIMnorm' + bytes([255 if layer == 0 else 128, 0, 0, 0]) + struct.pack('>III', 8 + len(name), 0, 0) + name
    info = struct.pack('>h', 4) + records + b''.join(channels)
    if len(info) % 2:
        info += b'\0'
    section = struct.pack('>I', len(info)) + info + struct.pack('>I', 0)
    with open(path, 'wb') as f:
        f.write(b'8BPS' + struct.pack('>H', 1) + b'\0' * 6 + struct.pack('>HIIHH', 3, side, side, 8, 3) +
                struct.pack('>II', 0, 0) + struct.pack('>I', len(section)) + section + packed(128, 3))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    formats = sys.argv[3].split(',') if len(sys.argv) > 3 else ['psd', 'tif', 'ostrel']
    work = tempfile.mkdtemp(prefix='smart-object-memory-', dir=os.environ.get('WORK_DIR'))
    source = os.path.join(work, 'four.psd')
    four_layer_psd(source, side)
    print(f'{side} x {side}, four layers: {os.path.getsize(source) / 2**20:.1f} MB')
    try:
        for fmt in formats:
            env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + '/config', XDG_DATA_HOME=work + '/data')
            server = subprocess.Popen([cli, 'serve', '--automation-read-root', work, '--automation-write-root', work],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work, env=env, text=True)
            ids = iter(range(1, 1 << 30))

            def status(key):
                with open(f'/proc/{server.pid}/status') as f:
                    for line in f:
                        if line.startswith(key + ':'):
                            return int(line.split()[1]) // 1024
                return 0

            def call(method, params):
                with open(f'/proc/{server.pid}/clear_refs', 'w') as f:
                    f.write('5')
                before = status('VmRSS')
                server.stdin.write(json.dumps({'id': next(ids), 'method': method, 'params': params}) + '\n')
                server.stdin.flush()
                return before, json.loads(server.stdout.readline())

            call('doc.new', {'width': max(side // 10, 1), 'height': max(side // 10, 1)})
            before, placed = call('doc.place', {'path': source, 'scale': 10})
            if not placed.get('ok'):
                sys.exit(f'place: {placed}')
            held = status('VmRSS')
            save = {'path': os.path.join(work, 'placed.' + fmt)}
            if fmt == 'tif':
                save['tiffLayers'] = True
            ahead, saved = call('doc.save', save)
            peak = status('VmHWM')
            size = os.path.getsize(save['path']) / 2**20 if os.path.exists(save['path']) else 0
            said = 'written' if saved.get('ok') else 'refused: ' + saved.get('error', '')
            print(f'{fmt:6} held after place +{held - before:5} MB   save peak +{peak - ahead:5} MB   '
                  f'{size:7.1f} MB {said}')
            server.stdin.close()
            server.wait()
            try:
                os.remove(save['path'])
            except OSError:
                pass
    finally:
        subprocess.run(['rm', '-rf', work])


if __name__ == '__main__':
    main()
