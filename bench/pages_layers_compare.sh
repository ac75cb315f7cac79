#!/usr/bin/env bash
# A multi-page TIFF opened with every page a layer (`doc.open` with "pagesAsLayers": true) in a
# `serve` of its own, whole processes pinned to one core (CPU, 1 by default), ROUNDS (5) rounds, the
# builds alternated run by run where BASELINE names another ostrel-cli: the median wall and user
# time and the largest peak resident memory, and the layers the document holds, of
#   pages1700   the hostile fixture tiff_pages_1700_as_layers.tif (194 KB, 1,700 small pages)
#   pages10000  10,000 pages of 1 × 1 grey sharing one strip, made here
# beside a `serve` that opens a one-page TIFF (what the server costs before the pages). Runs are cut
# at TIMEOUT seconds (600). FILES picks the rows ("pages1700 pages10000").
#
#   bench/pages_layers_compare.sh BUILD [WORK_DIR]
#
# With RESULTS naming a file, the figures go there too: NAME/ours/s, NAME/ours/user_s,
# NAME/ours/MiB, NAME/ours/layers, NAME/added/MiB (the peak past the one-page open's), and with
# BASELINE the same under NAME/base/….
set -euo pipefail
build=$(cd "${1:?usage: pages_layers_compare.sh BUILD [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${2:-/dev/shm/ostrel-pages-layers}
cli=$build/apps/ostrel-cli/ostrel-cli
base=${BASELINE:-}
rounds=${ROUNDS:-5}
limit=${TIMEOUT:-600}
fixtures=${FIXTURES:-$here/../../shared/fixtures/hostile}
source "$here/record.sh"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$fixtures/tiff_pages_1700_as_layers.tif" pages1700.tif
/usr/bin/python3 - <<'PY'
import struct
def pages(name, n):
    ifd = 2 + 9 * 12 + 4
    data = 8 + n * ifd
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for i in range(n):
        e = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, data),
             (277, 3, 1, 1), (278, 3, 1, 1), (279, 4, 1, 1)]
        out += struct.pack("<H", 9) + b"".join(struct.pack("<HHII", *x) for x in e)
        out += struct.pack("<I", 8 + (i + 1) * ifd if i < n - 1 else 0)
    open(name, "wb").write(out + b"\x80")
pages("pages10000.tif", 10000)
pages("pages1.tif", 1)
PY

# one PROGRAM FILE: "wall user peak_KiB layers" of a serve that opens FILE's pages as layers.
one() {
  local program=$1 file=$2
  printf '%s\n' "{\"id\":1,\"method\":\"doc.open\",\"params\":{\"path\":\"$file\",\"pagesAsLayers\":true}}" \
    >requests.jsonl
  timeout "$limit" /usr/bin/time -o time.txt -f '%e %U %M' taskset -c "${CPU:-1}" "$program" serve \
    --automation-read-root . --automation-write-root . <requests.jsonl >replies.txt 2>/dev/null || true
  local layers
  layers=$(/usr/bin/python3 -c '
import json, sys
n = "-"
for line in open("replies.txt"):
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("id") == 1 and isinstance(r.get("result"), dict):
        n = r["result"].get("layers", "-")
print(n)')
  echo "$(tail -1 time.txt) $layers"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -1; }

sides=(ours)
[[ -z $base ]] || sides+=(base)
declare -A idle
for side in "${sides[@]}"; do
  program=$cli
  [[ $side == ours ]] || program=$base
  read -r _ _ idle[$side] _ <<<"$(one "$program" pages1.tif)"
done
printf '%-11s %-5s %9s %9s %9s %9s %7s\n' file build wall_s user_s peak_MiB added_MiB layers
for name in ${FILES:-pages1700 pages10000}; do
  declare -A walls=() users=() peaks=() count=()
  for ((r = 0; r < rounds; r++)); do
    for side in "${sides[@]}"; do
      program=$cli
      [[ $side == ours ]] || program=$base
      read -r w u m l <<<"$(one "$program" "$name.tif")"
      walls[$side]+=" $w" users[$side]+=" $u" peaks[$side]+=" $m" count[$side]=$l
    done
  done
  for side in "${sides[@]}"; do
    # shellcheck disable=SC2086
    w=$(median ${walls[$side]}) u=$(median ${users[$side]}) m=$(largest ${peaks[$side]})
    mib=$(awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }')
    added=$(awk -v k="$m" -v i="${idle[$side]}" 'BEGIN { printf "%.1f", (k - i) / 1024 }')
    printf '%-11s %-5s %9s %9s %9s %9s %7s\n' "$name" "$side" "$w" "$u" "$mib" "$added" "${count[$side]}"
    record "$name/$side/s" "$w"
    record "$name/$side/user_s" "$u"
    record "$name/$side/MiB" "$mib"
    record "$name/$side/layers" "${count[$side]}"
    record "$name/added/$side/MiB" "$added"
  done
done
