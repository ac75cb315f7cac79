#!/usr/bin/env bash
# Runs libvips (gaussblur, rank as a median) and ImageMagick (-gaussian-blur, -unsharp) on filter_bench's
# 6,000 × 4,000 RGBA picture at 1 and 8 threads, then filter_bench itself, in one run. Peers read
# uncompressed input from a RAM disk (libvips its .v format, ImageMagick PAM); the time of a plain
# copy with each tool is printed first so their input and output can be told apart from the
# filtering. A peer run is cut at TIMEOUT seconds (60) and shown as ">TIMEOUT".
#
#   bench/filter_compare.sh BUILD/bench/filter_bench [WORK_DIR]
set -euo pipefail
bench=${1:?usage: filter_compare.sh path/to/filter_bench [work dir]}
work=${2:-/dev/shm/ostrel-filter-compare}
limit=${TIMEOUT:-60}
im=$(command -v convert-im6.q16 || command -v magick)
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
im_policy "$work"
[[ -f $work/in.pam ]] || "$bench" --write-input="$work/in.pam"
[[ -f $work/in.v ]] || vips copy "$work/in.pam" "$work/in.v"

timed() {  # name, threads, command...
  local name=$1 threads=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  if env VIPS_CONCURRENCY="$threads" MAGICK_THREAD_LIMIT="$threads" OMP_NUM_THREADS="$threads" \
      timeout "$limit" "$@" >/dev/null 2>&1; then
    end=$(date +%s.%N)
    printf '%-40s %2s threads %8.0f ms\n' "$name" "$threads" "$(echo "($end - $start) * 1000" | bc)"
  else
    printf '%-40s %2s threads %8s\n' "$name" "$threads" ">${limit}s"
  fi
}

uptime
for t in 1 8; do
  timed "vips copy (input and output only)" "$t" vips copy "$work/in.v" "$work/out.v"
  timed "ImageMagick copy (input and output only)" "$t" "$im" "$work/in.pam" "$work/out.pam"
  for s in 1 4 20 100 1000; do
    timed "vips gaussblur sigma $s" "$t" vips gaussblur "$work/in.v" "$work/out.v" "$s"
    timed "ImageMagick -gaussian-blur 0x$s" "$t" "$im" "$work/in.pam" -gaussian-blur "0x$s" "$work/out.pam"
  done
  for r in 1 10 100; do
    w=$((2 * r + 1))
    timed "vips rank ${w}x${w} (median)" "$t" vips rank "$work/in.v" "$work/out.v" "$w" "$w" $((w * w / 2))
  done
  for r in 1 64 1000; do
    timed "ImageMagick -unsharp 0x$r" "$t" "$im" "$work/in.pam" -unsharp "0x$r+1+0" "$work/out.pam"
  done
done
"$bench" --benchmark_counters_tabular=true
uptime
