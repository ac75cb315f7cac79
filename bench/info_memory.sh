#!/usr/bin/env bash
# What `info` costs to describe large files, beside a reference build (the program before it read
# headers, say) run on the same files in the same run.
#
#   bench/info_memory.sh [ostrel-cli] [reference ostrel-cli] [side]
#
# The files, side × side (12000 by default): a flat uncompressed RGB TIFF (its directory first, rows
# in strips of 64), the same cut to 60 % of its bytes, a four-layer native bundle (noise, a gradient,
# a filled layer and an empty one) and the same document as a PSD; and the hostile manifest
# ostrel_psd_blocks_7900k.ostrel (tests/cli/hostile), also opened by a confined `serve` under a
# 2,048 MB memory preference. Each run is a process of its own under `prlimit --as` 3.5 GB, one at a
# time; the table gives its wall seconds and its peak resident megabytes (/usr/bin/time), for the
# program and for the reference, or how it ended.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/apps/ostrel-cli/ostrel-cli}")
ref=${2:-}
[ -n "$ref" ] && ref=$(realpath "$ref")
side=${3:-12000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config HOME=$work

/usr/bin/python3 - "$side" <<'PY'
import os, struct, sys
side = int(sys.argv[1])
rps = 64
strips = (side + rps - 1) // rps
row = os.urandom(side * 3)
entries = 10
arrays = 8 + 2 + entries * 12 + 4
bits_at = arrays + 8 * strips
data_at = bits_at + 6
def ent(tag, typ, count, val):
    if typ == 3 and count == 1:
        return struct.pack('<HHIHH', tag, typ, count, val, 0)
    return struct.pack('<HHII', tag, typ, count, val)
head = b'II*\0' + struct.pack('<IH', 8, entries)
head += b''.join([ent(256, 4, 1, side), ent(257, 4, 1, side), ent(258, 3, 3, bits_at), ent(259, 3, 1, 1),
                  ent(262, 3, 1, 2), ent(273, 4, strips, arrays), ent(277, 3, 1, 3), ent(278, 4, 1, rps),
                  ent(279, 4, strips, arrays + 4 * strips), ent(284, 3, 1, 1)]) + struct.pack('<I', 0)
head += struct.pack('<%dI' % strips, *[data_at + s * rps * len(row) for s in range(strips)])
head += struct.pack('<%dI' % strips, *[min(rps, side - s * rps) * len(row) for s in range(strips)])
head += struct.pack('<3H', 8, 8, 8)
with open('flat.tif', 'wb') as f:
    f.write(head)
    for y in range(side):
        k = (y % 97) * 3
        f.write(row[k:] + row[:k])
size = os.path.getsize('flat.tif')
with open('flat.tif', 'rb') as f, open('cut.tif', 'wb') as g:
    g.write(f.read(size * 6 // 10))
PY

"$cli" run --new "{\"width\":$side,\"height\":$side}" --cmd filter.noise.addNoise --params '{"amount":8}' \
  --cmd layer.new.layer --cmd paint.gradient \
  --params "{\"from\":[0,0],\"to\":[$side,$side],\"colors\":[\"#ff0000\",\"#0000ff\"]}" \
  --cmd layer.new.layer --cmd edit.fillForeground --cmd layer.new.layer --out four.ostrel >/dev/null
"$cli" convert four.ostrel four.psd >/dev/null 2>&1
cp "$root/tests/cli/hostile/ostrel_psd_blocks_7900k.ostrel" blocks.ostrel
printf '%s\n' \
  '{"id":1,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":2048}}}' \
  '{"id":2,"method":"doc.open","params":{"path":"blocks.ostrel"}}' >serve.jsonl

measure() { # program, then its words: "seconds MB" or how it ended
  local program=$1
  shift
  if /usr/bin/time -f '%e %M' -o time.txt prlimit --as=3500000000 "$program" "$@" <serve.jsonl >out.txt 2>err.txt; then
    if grep -q '"ok":false' out.txt; then
      read -r s k <time.txt
      echo "$s s $((k / 1024)) MB (refused: $(sed -n 's/.*"error":"\([^"]*\)".*/\1/p' out.txt | head -c 40))"
    else
      read -r s k <time.txt
      echo "$s s $((k / 1024)) MB"
    fi
  else
    read -r s k < <(tail -1 time.txt)
    echo "$s s $((k / 1024)) MB (exit: $(tail -1 err.txt | head -c 48))"
  fi
}

printf '%-22s %-10s %-46s %s\n' file MB "ostrel-cli" "reference"
for file in flat.tif cut.tif four.ostrel four.psd blocks.ostrel; do
  mine=$(measure "$cli" info "$file" --compact)
  theirs=$([ -n "$ref" ] && measure "$ref" info "$file" --compact || echo "-")
  printf '%-22s %-10s %-46s %s\n' "info $file" $(($(stat -c %s "$file") / 1000000)) "$mine" "$theirs"
done
mine=$(measure "$cli" serve --automation-read-root . --automation-write-root .)
theirs=$([ -n "$ref" ] && measure "$ref" serve --automation-read-root . --automation-write-root . || echo "-")
printf '%-22s %-10s %-46s %s\n' "serve doc.open blocks" 0 "$mine" "$theirs"
