#!/usr/bin/env bash
# Times the development of camera raw files into 16-bit TIFF files as whole processes:
# `ostrel-cli convert x.dng out.tif` (AHD, ProPhoto RGB, a pure 1/1.8 power) beside LibRaw's
# dcraw_emu asked for the same (-T -6 -q 3 -w -o 4 -g 1.8 0 -W: TIFF, 16 bits, AHD, camera white
# balance, ProPhoto, gamma 1.8 without a toe, no automatic brightening), on one core and on eight
# threads, with each run's peak memory. The inputs: raw_bench's 24-megapixel DNGs (lossless JPEG
# tiles, and uncompressed strips) and the sample folder's real 1-megapixel lossy DNG. Then the
# sha256 of our TIFFs at one and at eight threads (the same bytes), and raw_bench's own decode and
# development figures (RAW_BENCH=0 leaves them out).
#
# The sides take turns REPS (5) times; times are medians, memory the largest peak, ratios ours /
# dcraw_emu. Runs of one thread are pinned to CPU $CPU (default 1) with OMP_NUM_THREADS=1, runs of
# eight to CPUs 0-7 (CPUS names others, e.g. CPUS=7-14) with OMP_NUM_THREADS=8. THREADS ("1 8") and
# FILES narrow the rows.
#
#   bench/raw_compare.sh BUILD [WORK_DIR]   (BUILD: a release build with apps/ostrel-cli and bench/raw_bench)
#
# Needs libraw-bin (for this comparison only).
set -euo pipefail
build=${1:?usage: raw_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-raw-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-120}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "${CPUS:-0-$(($1 - 1))}"; }
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
bench=$build/bench/raw_bench
for tool in dcraw_emu taskset /usr/bin/time sha256sum; do
  command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
mkdir -p "$work"
[[ -f $work/bayer24_ljpeg.dng && -f $work/bayer24_u16.dng ]] || "$bench" --write-inputs="$work"
cp "$testdata/raw/canon_eos_6d_lossy.dng" "$work/lossy1.dng"

peer_threads=OMP_NUM_THREADS
row() { printf '%-20s %2s %9s %6s %8s %8s %6s %8s %7s %7s %7s\n' "$@"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "Raw to 16-bit TIFF (ms median, MB largest peak RSS, of $reps; inputs and outputs on a RAM disk)"
row "file" "th" "libraw ms" "MB" "cpu ms" "ours ms" "MB" "cpu ms" "time x" "mem x" "cpu x"
files=${FILES:-bayer24_ljpeg bayer24_u16 lossy1}
for t in ${THREADS:-1 8}; do
  for f in $files; do
    compare_pair "$f" "$t" "dcraw_emu -T -6 -q 3 -w -o 4 -g 1.8 0 -W -Z $work/peer.tiff $work/$f.dng" \
      "$cli convert $work/$f.dng $work/ours.tif"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== our TIFFs at 1 and 8 threads =="
for f in $files; do
  for t in 1 8; do
    taskset -c "$(cpus "$t")" "$cli" convert "$work/$f.dng" "$work/ours_$t.tif" >/dev/null 2>&1
  done
  echo "$f: $(sha256sum "$work/ours_1.tif" | cut -d' ' -f1) (1) $(sha256sum "$work/ours_8.tif" | cut -d' ' -f1) (8)"
done
rm -f "$work"/ours*.tif "$work/peer.tiff"
if [[ ${RAW_BENCH:-1} != 0 ]]; then
  echo "== raw_bench: decode and AHD development, 1 thread and all =="
  "$bench" --benchmark_min_time=1 2>/dev/null | grep -E "^BM_"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
