#!/usr/bin/env bash
# photo_bench beside its peers on the same 24 MP pictures: GEGL's gegl:shadows-highlights at radius
# 30 and 2,500, and pfstools' Merge to HDR (pfsinhdrgen | pfshdrcalibrate, Robertson's method) of the
# three brackets. The peers run as processes from and to files on a RAM disk, so their times include
# reading and writing; `cat` of the same input stands for that floor. Wall time and peak resident
# memory are the median and largest of REPS (3) runs (/usr/bin/time). The Camera Raw Filter has no
# peer that does the same work.
#
#   bench/photo_compare.sh BUILD [WORK_DIR]   (BUILD holds bench/photo_bench)
set -euo pipefail
build=${1:?usage: photo_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-photo-compare}
reps=${REPS:-3}
bench=$build/bench/photo_bench
mkdir -p "$work"
[[ -f $work/picture.ppm ]] || "$bench" --write-inputs="$work"

source "$(dirname "$0")/timing.sh"

echo "== ostrel (in memory)"
"$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "^BM_|Benchmark"
echo "== peers (file to file): seconds peak_MiB"
echo "read floor (cat):                     $(measure sh -c "cat '$work/picture.ppm' > /dev/null")"
for r in 30 2500; do
  echo "gegl:shadows-highlights radius=$r:  $(measure gegl "$work/picture.ppm" -o "$work/gegl_$r.png" -- gegl:shadows-highlights radius=$r)"
done
cat >"$work/brackets.hdrgen" <<EOT
$work/bracket_m2.ppm 4 1 100 0
$work/bracket_0.ppm 1 1 100 0
$work/bracket_p2.ppm 0.25 1 100 0
EOT
echo "pfshdrcalibrate (3 brackets):        $(measure sh -c "pfsinhdrgen '$work/brackets.hdrgen' | pfshdrcalibrate | pfsoutexr '$work/merged.exr'")"
