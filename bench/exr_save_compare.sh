#!/usr/bin/env bash
# A 32-bit float OpenEXR save beside OpenCV's writer: `ostrel-cli convert p32.tif o.exr` of a 24 MP
# linear float TIFF (288 MB: the 6,000 × 4,000 mosaic of testdata's jpeg/orientation/Landscape_1.jpg,
# as the benchmarks lay it, brought to 32 bits in linear light by `ostrel-cli run … --cmd
# image.mode.bits32`) against OpenCV's imread + imwrite (IMWRITE_EXR_TYPE_FLOAT, ZIP), whole
# processes on one core (CPU, 2 by default), alternated run by run, RUNS (5) rounds. Prints the
# medians of the wall and user time, the largest peak resident memory, each file's bytes, the
# ratios ours / OpenCV's, and whether both files read back (through OpenCV) as the TIFF's floats.
#
#   bench/exr_save_compare.sh BUILD-RELEASE [WORK_DIR]
#
# Needs python3-opencv and python3-numpy (the system's /usr/bin/python3).
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cli="$build/apps/ostrel-cli/ostrel-cli"
here=$(cd "$(dirname "$0")" && pwd)
cpu=${CPU:-2}
runs=${RUNS:-5}
py=/usr/bin/python3
export OPENCV_IO_ENABLE_OPENEXR=1

if [ ! -f "$work/p32.tif" ]; then
  "$py" "$here/photo_mosaic.py" "$here/../testdata/jpeg/orientation/Landscape_1.jpg" "$work/mosaic.png"
  "$cli" run "$work/mosaic.png" --cmd image.mode.bits32 --out "$work/p32.tif" >/dev/null
fi
cat >"$work/opencv_exr.py" <<'EOF'
import sys, cv2
cv2.setNumThreads(1)
image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
sys.exit(0 if cv2.imwrite(sys.argv[2], image, [cv2.IMWRITE_EXR_TYPE, cv2.IMWRITE_EXR_TYPE_FLOAT,
                                                cv2.IMWRITE_EXR_COMPRESSION, cv2.IMWRITE_EXR_COMPRESSION_ZIP]) else 1)
EOF

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
largest() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }
declare -A wall user peak
one() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %M' -o "$work/time.txt" taskset -c "$cpu" "$@" >/dev/null 2>&1
  read -r e u m <"$work/time.txt"
  wall[$name]+=" $e"
  user[$name]+=" $u"
  peak[$name]+=" $((m / 1024))"
}
for _ in $(seq "$runs"); do
  one ours "$cli" convert "$work/p32.tif" "$work/ours.exr"
  one opencv "$py" "$work/opencv_exr.py" "$work/p32.tif" "$work/opencv.exr"
done
for name in ours opencv; do
  printf '%-7s wall %6s s  user %6s s  peak %5s MiB  %s bytes\n' "$name" "$(echo "${wall[$name]}" | median)" \
    "$(echo "${user[$name]}" | median)" "$(echo "${peak[$name]}" | largest)" "$(stat -c %s "$work/$name.exr")"
done
# With RESULTS naming a file, the figures go there too: SIDE/s, SIDE/user_s and SIDE/MiB (SIDE ours
# or opencv).
source "$here/record.sh"
for name in ours opencv; do
  record "$name/s" "$(echo "${wall[$name]}" | median)"
  record "$name/user_s" "$(echo "${user[$name]}" | median)"
  record "$name/MiB" "$(echo "${peak[$name]}" | largest)"
done
awk -v a="$(echo "${wall[ours]}" | median)" -v b="$(echo "${wall[opencv]}" | median)" \
  -v c="$(echo "${peak[ours]}" | largest)" -v d="$(echo "${peak[opencv]}" | largest)" \
  -v e="$(stat -c %s "$work/ours.exr")" -v f="$(stat -c %s "$work/opencv.exr")" \
  'BEGIN { printf "ours / OpenCV: time %.3f, peak %.3f, bytes %.4f\n", a / b, c / d, e / f }'
"$py" - "$work" <<'EOF'
import sys, cv2, numpy as np
w = sys.argv[1]
tif = cv2.imread(w + "/p32.tif", cv2.IMREAD_UNCHANGED)
ours = cv2.imread(w + "/ours.exr", cv2.IMREAD_UNCHANGED)
theirs = cv2.imread(w + "/opencv.exr", cv2.IMREAD_UNCHANGED)
print("read back as the TIFF: ours", np.array_equal(tif, ours), "OpenCV's", np.array_equal(tif, theirs))
EOF
