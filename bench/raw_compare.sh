#!/usr/bin/env bash
# Times the conversion of 24-megapixel DNGs (lossless JPEG tiles, and uncompressed strips) into
# 16-bit TIFF files: `ostrel-cli convert x.dng out.tif` (AHD, ProPhoto RGB) beside LibRaw's
# dcraw_emu and dcraw, both asked for AHD, 16-bit TIFF, camera white balance and ProPhoto output
# (-T -6 -q 3 -w -o 4), on one core and on all of them, with each run's peak memory. Then
# raw_bench's own decode and development figures.
#
#   bench/raw_compare.sh BUILD/bench/raw_bench BUILD/apps/ostrel-cli/ostrel-cli [WORK_DIR]
#
# Needs libraw-bin, dcraw and hyperfine (for this comparison only).
set -euo pipefail

bench=${1:?usage: raw_compare.sh path/to/raw_bench path/to/ostrel-cli [work dir]}
cli=${2:?usage: raw_compare.sh path/to/raw_bench path/to/ostrel-cli [work dir]}
work=${3:-/dev/shm/ostrel-raw-compare}
for tool in dcraw_emu dcraw hyperfine taskset /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
mkdir -p "$work"
"$bench" --write-inputs="$work"
cores=$(nproc)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $cores cores"

peak() {  # command... -> peak resident memory in MB
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f MB", $1 / 1024}'
}

for f in bayer24_ljpeg.dng bayer24_u16.dng; do
  in="$work/$f"
  ours="$cli convert $in $work/ours.tif"
  libraw="dcraw_emu -T -6 -q 3 -w -o 4 $in"
  dc="dcraw -T -6 -q 3 -w -o 4 $in"
  echo "== $f, all cores =="
  hyperfine -w 1 -r 5 -N -n ostrel "$ours" -n dcraw_emu "$libraw" -n dcraw "$dc" 2>&1 | grep -E "^Benchmark|Time \(mean"
  echo "peak memory: ostrel $(peak $ours), dcraw_emu $(peak $libraw), dcraw $(peak $dc)"
  echo "== $f, one core =="
  hyperfine -w 1 -r 3 -N -n ostrel "taskset -c 0 $ours" -n dcraw_emu "env OMP_NUM_THREADS=1 taskset -c 0 $libraw" \
    -n dcraw "taskset -c 0 $dc" 2>&1 | grep -E "^Benchmark|Time \(mean"
done
echo "== raw_bench: decode and AHD development, 1 thread and all =="
"$bench" --benchmark_min_time=1 2>/dev/null | grep -E "^BM_"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
