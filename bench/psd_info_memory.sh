#!/usr/bin/env bash
# What describing a large layered PSD costs: `ostrel-cli info` beside ImageMagick's `identify`,
# whole processes, peak resident memory and wall time from /usr/bin/time.
#
# The file: WIDTH x HEIGHT (default 16000 x 12000), LAYERS (default 3) full-canvas layers whose
# colour rows are RLE packets of noise broken by runs (they pack to about 60 % of their samples, as
# photographs do), an opaque alpha channel and a flat merged image: about 1.08 GB with the defaults.
# ALPHA=clear makes the alpha channel transparent instead, so that every row of it and of a colour
# channel is decoded to find where the layers' pixels are (what `info` gives as their bounds).
# `info` decodes no layer whole, so its memory is that of the file's structure and a row of each
# channel, and must not grow with the pixel count: it runs again at a quarter of the pixels to show
# that. Three runs of each, the least of them reported.
#
#   bench/psd_info_memory.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
set -euo pipefail
build=${1:?usage: psd_info_memory.sh path/to/build [work dir]}
work=${2:-$(mktemp -d /tmp/ostrel-psd-info.XXXXXX)}
width=${WIDTH:-16000}
height=${HEIGHT:-12000}
layers=${LAYERS:-3}
alpha=${ALPHA:-opaque}
cli=$build/apps/ostrel-cli/ostrel-cli
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work

make_psd() {  # OUT W H LAYERS ALPHA
  /usr/bin/python3 - "$@" <<'PY'
import os, struct, sys
out, w, h, n, alpha = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
random = os.urandom

def noisy_row():
    # 96 literal bytes then a run of 64: packets of (count - 1) or (257 - count).
    row, left = bytearray(), w
    while left > 0:
        k = min(96, left); row.append(k - 1); row += random(k); left -= k
        if left > 0:
            k = min(64, left)
            row += bytes([257 - k, 0x80]) if k > 1 else bytes([0, 0x80]); left -= k
    return bytes(row)

def flat_row(value):
    row, left = bytearray(), w
    while left > 0:
        k = min(128, left)
        row += bytes([257 - k, value]) if k > 1 else bytes([0, value]); left -= k
    return bytes(row)

rows = [noisy_row() for _ in range(97)]
opaque = flat_row(255 if alpha == 'opaque' else 0)
def channel(cid):
    picked = [opaque] * h if cid == -1 else [rows[(y * 31 + cid * 7) % len(rows)] for y in range(h)]
    return struct.pack('>H', 1) + b''.join(struct.pack('>H', len(r)) for r in picked), picked

records, data = b'', []
for i in range(n):
    chans = [channel(c) for c in (-1, 0, 1, 2)]
    rec = struct.pack('>iiiiH', 0, 0, h, w, 4)
    for cid, (head, picked) in zip((-1, 0, 1, 2), chans):
        rec += struct.pack('>hI', cid, len(head) + sum(len(r) for r in picked))
    name = b'Layer %d' % (i + 1)
    pname = bytes([len(name)]) + name
    pname += b'\0' * ((4 - len(pname) % 4) % 4)
    extra = struct.pack('>II', 0, 0) + pname
    records += rec + b'8BIMnorm' + bytes([255, 0, 0, 0]) + struct.pack('>I', len(extra)) + extra
    data += chans
size = 2 + len(records) + sum(len(head) + sum(len(r) for r in picked) for head, picked in data)
pad = size % 2
grey = flat_row(0x80)
with open(out, 'wb') as f:
    f.write(b'8BPS' + struct.pack('>H', 1) + b'\0' * 6 + struct.pack('>HIIHH', 3, h, w, 8, 3))
    f.write(struct.pack('>II', 0, 0))
    f.write(struct.pack('>I', 4 + size + pad + 4) + struct.pack('>I', size + pad) + struct.pack('>h', n) + records)
    for head, picked in data:
        f.write(head)
        for r in picked: f.write(r)
    f.write(b'\0' * pad + struct.pack('>I', 0))
    f.write(struct.pack('>H', 1) + struct.pack('>H', len(grey)) * (h * 3))
    for _ in range(h * 3): f.write(grey)
PY
}

best() {  # the least peak (KiB) and wall time (s) of three runs of the command
  local kib=0 secs=0 k s
  for _ in 1 2 3; do
    /usr/bin/time -f '%M %e' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
      { echo "failed: $* ($(tail -n 1 "$work/err.txt"))" >&2; exit 1; }
    read -r k s <"$work/time.txt"
    if [[ $kib == 0 || $k -lt $kib ]]; then kib=$k; fi
    if [[ $secs == 0 ]] || awk "BEGIN{exit !($s < $secs)}"; then secs=$s; fi
  done
  echo "$((kib / 1024)) MB, ${secs} s"
}

run_side() {  # W H
  local w=$1 h=$2 file=$work/in-$1x$2.psd
  make_psd "$file" "$w" "$h" "$layers" "$alpha"
  echo "${w} x ${h}, $layers layers with $alpha alpha, $(($(stat -c %s "$file") / 1000000)) MB:"
  echo "  ostrel-cli info: $(best "$cli" info "$file" --compact)"
  if command -v identify >/dev/null; then echo "  identify:        $(best identify "$file")"; fi
  rm -f "$file"
}

run_side "$width" "$height"
run_side $((width / 2)) $((height / 2))
