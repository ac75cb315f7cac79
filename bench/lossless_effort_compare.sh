#!/usr/bin/env bash
# Lossless AVIF and WebP saves at the effort the picture is counted for, beside the reference tools,
# whole processes on one core (CPU, 2 by default), the two sides alternated run by run, RUNS (3)
# rounds; the medians of wall and user time, the file sizes, and whether each file reads back as
# the picture (decoded by heif-convert, or dwebp):
#   checker1000  a 1000² one-pixel checkerboard of two greys (30 and 200): `ostrel-cli convert
#                c.png c.avif` beside `heif-enc --lossless -p chroma=444 -p threads=1`
#   checker3000  the same at 3000² (the hostile fixture's picture), ours alone: its time, and its
#                size beside Pillow's PNG of it
#   photo        the 6,000 × 4,000 mosaic of testdata's jpeg/orientation/Landscape_1.jpg beside
#                `heif-enc -L -p chroma=444 --matrix_coefficients=0 -p threads=1`. Debian 12's
#                libheif 1.15 writes that file with the BT.601 matrix whatever is asked (its colr
#                box says matrix 6), so it is not lossless: the read-back line says how many
#                samples it changes. Ours codes the identity matrix, every sample exact.
#   webp4000     a 4000² crop of the mosaic: `ostrel-cli convert p.png p.webp` beside `cwebp
#                -lossless` (the same bytes)
#   webp1000     the 1000² checkerboard the same way
# ROWS picks the rows ("checker1000 checker3000 photo webp4000"; webp1000 on request). With RESULTS
# naming a file, each row's medians go there too: "ROW SIDE/s" and "ROW SIDE/user_s" (SIDE ours,
# heif-enc or cwebp).
#
#   bench/lossless_effort_compare.sh BUILD-RELEASE [WORK_DIR]
#
# Needs libheif-examples, webp and the system's python3 with numpy, Pillow and OpenCV.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cli="$build/apps/ostrel-cli/ostrel-cli"
here=$(cd "$(dirname "$0")" && pwd)
cpu=${CPU:-2}
runs=${RUNS:-3}
rows=${ROWS:-checker1000 checker3000 photo webp4000}
py=/usr/bin/python3

"$py" - "$here/../testdata/jpeg/orientation/Landscape_1.jpg" "$work" <<'EOF'
import os, sys, numpy as np
from PIL import Image
work = sys.argv[2]
for side in (1000, 3000):
    path = f"{work}/checker{side}.png"
    if not os.path.exists(path):
        y, x = np.mgrid[0:side, 0:side]
        grey = np.where((x + y) % 2 == 0, 30, 200).astype(np.uint8)
        Image.fromarray(np.stack([grey] * 3, -1)).save(path)
EOF
[ -f "$work/photo.png" ] || "$py" "$here/photo_mosaic.py" "$here/../testdata/jpeg/orientation/Landscape_1.jpg" \
  "$work/photo.png" 4000 "$work/webp4000.png"

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A wall user
one() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U' -o "$work/time.txt" timeout 900 taskset -c "$cpu" "$@" >/dev/null 2>&1
  read -r e u <"$work/time.txt"
  wall[$name]+=" $e"
  user[$name]+=" $u"
}
source "$here/record.sh"
show() {
  printf '%-22s wall %7s s  user %7s s  %10s bytes\n' "$1" "$(echo "${wall[$1]}" | median)" \
    "$(echo "${user[$1]}" | median)" "$(stat -c %s "$2")"
  record "$1/s" "$(echo "${wall[$1]}" | median)"
  record "$1/user_s" "$(echo "${user[$1]}" | median)"
}
# Whether the file reads back as the picture: the samples it changes, of all.
exact() {
  "$py" - "$1" "$2" <<'EOF'
import sys, numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
b = np.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(int)
print(f"  {sys.argv[2].rsplit('/', 1)[-1]}: {(a != b).sum()} of {a.size} samples changed, at most {abs(a - b).max()}")
EOF
}
avif_back() { heif-convert "$1" "$work/$(basename "$1" .avif).png" >/dev/null && exact "$2" "$work/$(basename "$1" .avif).png"; }

for row in $rows; do
  case $row in
    checker1000 | photo)
      png="$work/$row.png"
      heif_args=(--lossless -p chroma=444 -p threads=1)
      [[ $row == photo ]] && heif_args=(-L -p chroma=444 --matrix_coefficients=0 -p threads=1)
      for _ in $(seq "$runs"); do
        one "$row ours" "$cli" convert "$png" "$work/$row-ours.avif"
        one "$row heif-enc" heif-enc "${heif_args[@]}" "$png" -o "$work/$row-heif.avif"
      done
      show "$row ours" "$work/$row-ours.avif"
      show "$row heif-enc" "$work/$row-heif.avif"
      avif_back "$work/$row-ours.avif" "$png"
      avif_back "$work/$row-heif.avif" "$png"
      ;;
    checker3000)
      one "checker3000 ours" "$cli" convert "$work/checker3000.png" "$work/checker3000-ours.avif"
      show "checker3000 ours" "$work/checker3000-ours.avif"
      echo "  Pillow's PNG of it: $(stat -c %s "$work/checker3000.png") bytes"
      avif_back "$work/checker3000-ours.avif" "$work/checker3000.png"
      ;;
    webp4000 | webp1000)
      png="$work/webp4000.png"
      [[ $row == webp1000 ]] && png="$work/checker1000.png"
      for _ in $(seq "$runs"); do
        one "$row ours" "$cli" convert "$png" "$work/$row-ours.webp"
        one "$row cwebp" cwebp -quiet -lossless "$png" -o "$work/$row-cwebp.webp"
      done
      show "$row ours" "$work/$row-ours.webp"
      show "$row cwebp" "$work/$row-cwebp.webp"
      cmp -s "$work/$row-ours.webp" "$work/$row-cwebp.webp" && echo "  the same bytes" || echo "  other bytes"
      ;;
  esac
done
