#!/usr/bin/env bash
# `ostrel-cli info` of large layered files beside ImageMagick's `identify` and, with BASE naming
# another build, beside that build's info, whole processes run in turns on one core (CPU, default
# 0, pinned with taskset; CPU= empty leaves them unpinned), the median wall time of ROUNDS (21)
# rounds after a warm-up round:
#   psd20   a 20-layer RGB PSD of 12,000 × 9,000 layers (bench/psd_make_layers.py: RLE bands, opaque
#           alpha), about 1.5 GB
#   psb40   the same with 40 layers as a PSB, about 2.2 GB
#   psb16   a 16-bit RGB document of 6,000 × 6,000, a noise layer and seven copies of it, written by
#           this build's `run` (as a PSB: past 2 GB as estimated), about 1.6 GB, its layers in the
#           file's Lr16 block
#   f32     a 32-bit RGB document of 1,000 × 1,000, a noise layer and nine copies of it, written by
#           this build's `run` (its channels zlib streams with prediction), about 103 MB: info takes
#           such channels as their records say and inflates none of them, so it reads what identify
#           reads
#   zip3    a 16 × 16 canvas holding three 30,000 × 30,000 layers of zlib-compressed zeros, 10.5 MB:
#           finding their content would inflate 10.8 GB, past the memory budget, so info gives
#           their stored rectangles with a note (identify refuses the file; ours is held against 1 s)
# info gives each layer its content bounds (the pixels that are more than transparent black),
# which identify does not look for, and checks every channel by its compression code and row
# lengths, warning of one a whole read could not decode where those show it: it reads the row
# tables and the rows the bounds need (here each layer's first and last rows of transparency), not
# the file's pages. Each file is made in WORK_DIR before its runs and removed after them (2.2 GB at
# the largest). FILES picks the rows ("psd20.psd psb40.psb psb16.psb f32.psd zip3.psd").
#
#   bench/psd_info_compare.sh BUILD [WORK_DIR]        BASE=OTHER_BUILD bench/psd_info_compare.sh BUILD
#
# With RESULTS naming a file, the figures go there too: FILE/ours/ms, FILE/identify/ms and with BASE
# FILE/base/ms (zip3: ours only), and zip3/notes, the notes info gave. Needs ImageMagick.
set -euo pipefail
build=$(cd "${1:?usage: psd_info_compare.sh BUILD [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${2:-/dev/shm/ostrel-psd-info}
rounds=${ROUNDS:-21}
cli=$build/apps/ostrel-cli/ostrel-cli
base=${BASE:+$(cd "$BASE" && pwd)/apps/ostrel-cli/ostrel-cli}
pin=()
[[ -z ${CPU-0} ]] || pin=(taskset -c "${CPU-0}")
source "$here/im_policy.sh"
source "$here/record.sh"
identify=$(pick_im identify-im6.q16 identify magick)
im_scratch "$work"
export XDG_CONFIG_HOME=$work/config HOME=$work

# make FILE: the file of that name in the work folder.
make() {
  case $1 in
    psd20.psd) /usr/bin/python3 "$here/psd_make_layers.py" "$work/$1" 20 12000 9000 ;;
    psb40.psb) /usr/bin/python3 "$here/psd_make_layers.py" "$work/$1" 40 12000 9000 psb ;;
    psb16.psb)
      local steps=(--new '{"width":6000,"height":6000,"depth":16}' --cmd filter.noise.addNoise --params '{"amount":100}')
      for _ in 1 2 3 4 5 6 7; do steps+=(--cmd layer.duplicate); done
      "$cli" run "${steps[@]}" --out "$work/$1" >/dev/null 2>&1
      ;;
    f32.psd)
      local steps=(--new '{"width":1000,"height":1000,"depth":32}' --cmd filter.noise.addNoise --params '{"amount":100}')
      for _ in 1 2 3 4 5 6 7 8 9; do steps+=(--cmd layer.duplicate); done
      "$cli" run "${steps[@]}" --out "$work/$1" >/dev/null 2>&1
      ;;
    zip3.psd) /usr/bin/python3 - "$work/$1" <<'PY'
import struct, sys, zlib
side, canvas = 30000, 16
c = zlib.compressobj(9)
chunk = b"\0" * (1 << 20)
parts, left = [], side * side
while left:
    k = min(left, len(chunk))
    parts.append(c.compress(chunk[:k]))
    left -= k
parts.append(c.flush())
channel = struct.pack(">H", 2) + b"".join(parts)
records, data = b"", b""
for i in range(3):
    records += struct.pack(">iiiiH", 0, 0, side, side, 4)
    for cid in (-1, 0, 1, 2):
        records += struct.pack(">hI", cid, len(channel))
    name = b"z%d" % i
    pname = bytes([len(name)]) + name
    pname += b"\0" * ((4 - len(pname) % 4) % 4)
    extra = struct.pack(">II", 0, 0) + pname
    records += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
    data += channel * 4
info = struct.pack(">h", 3) + records + data
if len(info) % 2:
    info += b"\0"
section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
header = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 3, canvas, canvas, 8, 3)
with open(sys.argv[1], "wb") as f:
    f.write(header + struct.pack(">II", 0, 0) + struct.pack(">I", len(section)) + section)
    f.write(struct.pack(">H", 0) + b"\xff" * (3 * canvas * canvas))
PY
      ;;
  esac
}

# One run's wall time in milliseconds; a run is cut at a minute (a build that inflates the zip
# layers takes about that for each).
ms() {
  local t0 t1
  t0=$(date +%s%N)
  timeout 60 "${pin[@]}" "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000)) | awk '{ printf "%.2f", $1 / 1000 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-6s %10s %10s %6s' file ours identify ratio
[[ -z $base ]] || printf ' %10s %6s' base ratio
printf '\n'
for file in ${FILES:-psd20.psd psb40.psb psb16.psb f32.psd zip3.psd}; do
  name=${file%.*}
  make "$file"
  ours=() theirs=() based=()
  n=$rounds
  [[ $name != zip3 ]] || n=$((rounds < 3 ? rounds : 3))
  for ((r = 0; r <= n; r++)); do
    o=$(ms "$cli" info "$work/$file" --compact)
    [[ $name == zip3 ]] || t=$(ms "$identify" "$work/$file")
    [[ $name == zip3 || -z $base ]] || b=$(ms "$base" info "$work/$file" --compact)
    ((r == 0)) && continue
    ours+=("$o")
    [[ $name == zip3 ]] || theirs+=("$t")
    [[ $name == zip3 || -z $base ]] || based+=("$b")
  done
  o=$(median "${ours[@]}")
  record "$name/ours/ms" "$o"
  if [[ $name == zip3 ]]; then
    notes=$("$cli" info "$work/$file" --compact | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["warnings"]))')
    record "$name/notes" "$notes"
    printf '%-6s %10s %10s %6s   (%s notes: the stored rectangles)\n' "$name" "$o" - - "$notes"
    rm -f "$work/$file"
    continue
  fi
  t=$(median "${theirs[@]}")
  record "$name/identify/ms" "$t"
  printf '%-6s %10s %10s %6s' "$name" "$o" "$t" "$(ratio "$o" "$t")"
  if [[ -n $base ]]; then
    b=$(median "${based[@]}")
    record "$name/base/ms" "$b"
    printf ' %10s %6s' "$b" "$(ratio "$o" "$b")"
  fi
  printf '\n'
  rm -f "$work/$file"
done
