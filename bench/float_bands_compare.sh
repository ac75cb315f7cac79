#!/usr/bin/env bash
# Float converts between every pair of the float formats: `ostrel-cli convert` of a 24 MP linear
# float picture (the 6,000 × 4,000 mosaic of testdata's jpeg/orientation/Landscape_1.jpg, brought to
# 32 bits in linear light as exr_save_compare.sh makes it) from a TIFF, a PFM and an OpenEXR file
# (ZIP, RGB floats) into each of the three, beside OLD_BUILD's program and OpenCV's imread +
# imwrite (EXR as floats with ZIP), whole processes on one core (CPU, 2 by default), the three
# alternated run by run, RUNS (3) rounds. Prints for each pair the median CPU time (user and system:
# a mapped file's pages are the system's work) and the largest peak resident memory of each side,
# and the ratios of ours to the baseline's and to OpenCV's.
#
#   bench/float_bands_compare.sh BUILD-RELEASE OLD_BUILD [WORK_DIR]
#
# Needs python3-opencv and python3-numpy (the system's /usr/bin/python3).
set -euo pipefail
build=$(cd "$1" && pwd)
old=$(cd "${2:?usage: float_bands_compare.sh BUILD-RELEASE OLD_BUILD [WORK_DIR]}" && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"
cli="$build/apps/ostrel-cli/ostrel-cli"
old_cli="$old/apps/ostrel-cli/ostrel-cli"
here=$(cd "$(dirname "$0")" && pwd)
cpu=${CPU:-2}
runs=${RUNS:-3}
py=/usr/bin/python3
export OPENCV_IO_ENABLE_OPENEXR=1

if [ ! -f "$work/p32.tif" ]; then
  "$py" "$here/photo_mosaic.py" "$here/../testdata/jpeg/orientation/Landscape_1.jpg" "$work/mosaic.png"
  "$cli" run "$work/mosaic.png" --cmd image.mode.bits32 --out "$work/p32.tif" >/dev/null
fi
[ -f "$work/p32.pfm" ] || "$cli" convert "$work/p32.tif" "$work/p32.pfm" >/dev/null
[ -f "$work/p32.exr" ] || "$cli" convert "$work/p32.tif" "$work/p32.exr" >/dev/null
cat >"$work/opencv_convert.py" <<'EOF'
import sys, cv2
cv2.setNumThreads(1)
image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
params = [cv2.IMWRITE_EXR_TYPE, cv2.IMWRITE_EXR_TYPE_FLOAT, cv2.IMWRITE_EXR_COMPRESSION,
          cv2.IMWRITE_EXR_COMPRESSION_ZIP] if sys.argv[2].endswith(".exr") else []
sys.exit(0 if image is not None and cv2.imwrite(sys.argv[2], image, params) else 1)
EOF

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
largest() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }
declare -A user peak
one() {
  local key=$1
  shift
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" taskset -c "$cpu" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  read -r u s m <"$work/time.txt"
  user[$key]+=" $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"
  peak[$key]+=" $((m / 1024))"
}
printf '%-11s %22s %22s %22s %14s %14s\n' "convert" "ours CPU s / MiB" "baseline CPU s / MiB" \
  "OpenCV CPU s / MiB" "ours ÷ base" "ours ÷ OpenCV"
for from in tif pfm exr; do
  for to in exr tif pfm; do
    pair="$from→$to"
    for _ in $(seq "$runs"); do
      rm -f "$work/out.$to"
      one "ours $pair" "$cli" convert "$work/p32.$from" "$work/out.$to"
      rm -f "$work/out.$to"
      one "base $pair" "$old_cli" convert "$work/p32.$from" "$work/out.$to"
      rm -f "$work/out.$to"
      one "opencv $pair" "$py" "$work/opencv_convert.py" "$work/p32.$from" "$work/out.$to"
    done
    rm -f "$work/out.$to"
    ou=$(echo "${user[ours $pair]}" | median) om=$(echo "${peak[ours $pair]}" | largest)
    bu=$(echo "${user[base $pair]}" | median) bm=$(echo "${peak[base $pair]}" | largest)
    cu=$(echo "${user[opencv $pair]}" | median) cm=$(echo "${peak[opencv $pair]}" | largest)
    awk -v p="$pair" -v ou="$ou" -v om="$om" -v bu="$bu" -v bm="$bm" -v cu="$cu" -v cm="$cm" 'BEGIN {
      printf "%-11s %14.2f / %5d %14.2f / %5d %14.2f / %5d %6.2f / %5.2f %6.2f / %5.2f\n", p, ou, om, bu, bm, cu, cm,
        ou / bu, om / bm, ou / cu, om / cm }'
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
