#!/usr/bin/env bash
# Peak memory and time of tiny files that declare huge pictures, under an address-space limit so a
# run that would take the machine ends with an error instead: a 98-byte PSD of 30000 x 30000 (8-bit
# and 32-bit) converted to every writer that makes its file from the whole picture, an empty
# 300000 x 300000 canvas to PSD and PNG, and a 93-byte pattern file (and the PSD carrying it) whose
# one-pixel channel sits in a 20000 x 20000 rectangle; the empty canvas to the formats whose size
# is known before they are written, which the disk's free space must hold; sixteen type layers
# of text some 150,000 pixels wide beside a 64 x 64 canvas, made through serve; and two files of a
# 30000 x 60000 canvas grown with its background (4.9 MB each) loaded into a stack and aligned
# under a 2,048 MB memory preference, whose warps would hold 7 GB.
# With `none` for the limit the program runs as users run it, without an address-space limit: a
# watch then ends a run whose resident memory passes the watch limit (GiB, default 4), so that a
# run the budget fails to stop still cannot take the machine. Every run has a file size limit of
# 4 GiB, so that a file the free-space check fails to refuse cannot fill the disk either.
# Usage: bench/hostile_memory.sh [ostrel-cli] [address-space GiB or none, default 8] [watch GiB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-$root/build/apps/ostrel-cli/ostrel-cli}
limit=${2:-8}
watch=$(( ${3:-4} * 1024 * 1024 ))
[ "$limit" = none ] || limit=$(( limit * 1024 * 1024 * 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import struct, sys
w = sys.argv[1]
be16 = lambda v: struct.pack('>H', v)
be32 = lambda v: struct.pack('>I', v)
def psd(side, depth):
    layer = b'\0' * 16 + be16(0) + b'8BIMnorm' + b'\xff\0\0\0'
    extra = be32(0) + be32(0) + b'\0' * 4
    layer += be32(len(extra)) + extra
    info = be16(1) + layer
    masks = be32(len(info)) + info + be32(0)
    return (b'8BPS' + be16(1) + b'\0' * 6 + be16(3) + be32(side) + be32(side) + be16(depth) + be16(3) + be32(0) +
            be32(0) + be32(len(masks)) + masks + be16(0))
open(w + '/u8.psd', 'wb').write(psd(30000, 8))
open(w + '/f32.psd', 'wb').write(psd(30000, 32))
body = struct.pack('>iiiiI', 0, 0, 20000, 20000, 1) + struct.pack('>II', 1, 24)
body += struct.pack('>IiiiiHB', 8, 19999, 19999, 20000, 20000, 8, 0) + b'\x09'
rec = struct.pack('>IIHHI', 1, 1, 20000, 20000, 0) + b'\0' + struct.pack('>II', 3, len(body)) + body
open(w + '/sparse.pat', 'wb').write(b'8BPT' + be16(1) + be32(1) + rec)
patt = be32(len(rec)) + rec + b'\0' * ((-len(rec)) % 4)
tag = b'8BIMPatt' + be32(len(patt)) + patt
lm = be32(0) + be32(0) + tag
open(w + '/patt.psd', 'wb').write(b'8BPS' + be16(1) + b'\0' * 6 + be16(3) + be32(1) + be32(1) + be16(8) + be16(3) +
                                  be32(0) + be32(0) + be32(len(lm)) + lm + be16(0) + b'\x80\x80\x80')
EOF

# Runs the command, ending it once its resident memory passes `watch` KiB; writes "seconds peak-KiB"
# to time.txt and exits with the command's status (137 when the watch ended it).
cat >"$work/watch.py" <<'EOF'
import subprocess, sys, time
watch, out = int(sys.argv[1]), sys.argv[2]
begun = time.monotonic()
child = subprocess.Popen(sys.argv[3:])
peak = 0
while child.poll() is None:
    try:
        with open(f'/proc/{child.pid}/status') as status:
            rss = next(int(line.split()[1]) for line in status if line.startswith('VmRSS:'))
        peak = max(peak, rss)
        if rss > watch:
            child.kill()
    except (OSError, StopIteration):
        pass
    time.sleep(0.005)
with open(out, 'w') as f:
    f.write(f'{time.monotonic() - begun:.2f} {peak}\n')
sys.exit(137 if child.returncode < 0 else child.returncode)
EOF

run() {
  local label=$1
  shift
  local code=0
  if [ "$limit" = none ]; then
    prlimit --fsize=$((4 << 30)) python3 "$work/watch.py" "$watch" "$work/time.txt" "$@" >"$work/out.txt" 2>&1 ||
      code=$?
  else
    /usr/bin/time -f '%e %M' -o "$work/time.txt" prlimit --as="$limit" --fsize=$((4 << 30)) "$@" \
      >"$work/out.txt" 2>&1 || code=$?
  fi
  read -r t m < <(tail -1 "$work/time.txt")
  printf '%-28s %8s s %7s MiB  exit %-3s %s\n' "$label" "$t" "$((m / 1024))" "$code" \
    "$(grep -v '^warning' "$work/out.txt" | tail -1 | cut -c1-90)"
  rm -f "$work"/out.*
}

for source in u8 f32; do
  for ext in exr hdr pfm fits dpx pdf gif ico webp tga bmp qoi dds pam heic avif ora pcx xpm psd; do
    run "$source.psd -> .$ext" "$cli" convert "$work/$source.psd" "$work/out.$ext"
  done
done
"$cli" run --new '{"width":300000,"height":300000,"background":"transparent"}' --out "$work/empty.ostrel" >/dev/null
run "empty 300000^2 -> .psd" "$cli" convert "$work/empty.ostrel" "$work/out.psd"
for ext in tif bmp pam pfm dpx fits; do
  run "empty 300000^2 -> .$ext" "$cli" convert "$work/empty.ostrel" "$work/out.$ext"
done
"$cli" run --new '{"width":20000,"height":20000,"background":"transparent"}' --out "$work/empty20k.ostrel" >/dev/null
run "empty 20000^2 -> .png" "$cli" convert "$work/empty20k.ostrel" "$work/out.png"
run "pattern.import sparse.pat" "$cli" run --new '{"width":8,"height":8}' --cmd pattern.import \
  --params "{\"path\":\"$work/sparse.pat\"}"
run "open PSD with its Patt" "$cli" info "$work/patt.psd" --compact
run "serve: 16 type layers 1000pt" sh -c '"$0" serve < "$1"' "$cli" "$root/tests/cli/hostile/type_1000pt_x16.jsonl"
printf '%s\n' '{"id":1,"method":"doc.new","params":{"width":64,"height":48}}' \
  '{"id":2,"method":"engine.execute","params":{"command":"image.canvasSize","params":{"width":30000,"height":60000}}}' \
  '{"id":3,"method":"doc.save","params":{"path":"tall.ostrel"}}' |
  "$cli" serve --automation-read-root "$work" --automation-write-root "$work" >/dev/null
cp "$work/tall.ostrel" "$work/tall2.ostrel"
run "stack 30000x60000 aligned" "$cli" run --new '{"width":64,"height":48}' \
  --cmd prefs.set --params '{"path":"performance.memoryUsageMb","value":2048}' \
  --cmd file.scripts.loadFilesIntoStack --params "{\"paths\":[\"$work/tall.ostrel\",\"$work/tall2.ostrel\"],\"align\":true}"
