#!/usr/bin/env bash
# Gaussian blur, median and add noise on filter_bench's 6,000 × 4,000 RGBA picture at 1 and 8
# threads, each case run by libvips and by filter_bench one after the other, so a change in the
# machine's load touches both sides of a row. libvips is timed twice: the whole `vips` command from
# and to its uncompressed .v format on a RAM disk, and its core work alone (vips_core_peer.c: the
# picture already in memory, the result computed into memory, best of two runs, as filter_bench's
# figures are). ImageMagick's -gaussian-blur and -unsharp follow, whole commands only. Runs of one
# thread are pinned to CPU $CPU (default 1), runs of eight to CPUs 0-7. A run is cut at TIMEOUT
# seconds (60) and shown as ">TIMEOUT".
#
#   bench/filter_compare.sh BUILD/bench/filter_bench [WORK_DIR]
set -euo pipefail
bench=${1:?usage: filter_compare.sh path/to/filter_bench [work dir]}
work=${2:-/dev/shm/ostrel-filter-compare}
limit=${TIMEOUT:-60}
here=$(dirname "${BASH_SOURCE[0]}")
im=$(command -v convert-im6.q16 || command -v magick)
source "$here/im_policy.sh"
im_policy "$work"
[[ -f $work/in.pam ]] || "$bench" --write-input="$work/in.pam"
[[ -f $work/in.v ]] || vips copy "$work/in.pam" "$work/in.v"
core=""
if pkg-config --exists vips; then
  # shellcheck disable=SC2046
  cc -O2 -o "$work/vips_core_peer" "$here/vips_core_peer.c" $(pkg-config --cflags --libs vips) && core="$work/vips_core_peer"
fi
[[ -n $core ]] || echo "libvips-dev is missing: no core figures for libvips (apt-get install libvips-dev gives them)"

cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "0-$(($1 - 1))"; }

# Wall time of a whole command in ms, or >TIMEOUT.
whole() {  # threads, command...
  local threads=$1 start end
  shift
  start=$(date +%s.%N)
  if env VIPS_CONCURRENCY="$threads" MAGICK_THREAD_LIMIT="$threads" OMP_NUM_THREADS="$threads" \
      taskset -c "$(cpus "$threads")" timeout "$limit" "$@" >/dev/null 2>&1; then
    end=$(date +%s.%N)
    printf '%.0f' "$(echo "($end - $start) * 1000" | bc)"
  else
    printf '>%ss' "$limit"
  fi
}

vips_core() {  # threads, operation, value
  [[ -n $core ]] || { printf -- '-'; return; }
  VIPS_CONCURRENCY="$1" taskset -c "$(cpus "$1")" timeout "$limit" "$core" "$work/in.v" "$2" "$3" 2 2>/dev/null ||
    printf '>%ss' "$limit"
}

ours() {  # threads, benchmark name without the thread count and arguments, argument
  local out
  out=$(taskset -c "$(cpus "$1")" timeout "$limit" "$bench" --benchmark_format=csv \
        --benchmark_filter="^$2/$1/${3:+$3/}" 2>/dev/null | awk -F, '/BM_/ { printf "%.0f", $3 }') || true
  [[ -n $out ]] && printf '%s' "$out" || printf '>%ss' "$limit"
}

row() { printf '%-34s %2s %14s %12s %10s\n' "$@"; }

uptime
row "case (ms)" "th" "vips command" "vips core" "ostrel"
for t in 1 8; do
  row "copy (input and output only)" "$t" "$(whole "$t" vips copy "$work/in.v" "$work/out.v")" "$(vips_core "$t" copy 0)" "-"
  for s in 1 4 20 100 1000; do
    row "Gaussian blur sigma $s" "$t" "$(whole "$t" vips gaussblur "$work/in.v" "$work/out.v" "$s")" \
      "$(vips_core "$t" gaussblur "$s")" "$(ours "$t" BM_GaussianBlur "$s")"
  done
  # A one-thread median of radius 100 takes minutes on either side.
  for r in 1 10 100; do
    [[ $t == 1 && $r == 100 ]] && continue
    w=$((2 * r + 1))
    row "median radius $r (vips ${w}x${w})" "$t" "$(whole "$t" vips median "$work/in.v" "$work/out.v" "$w")" \
      "$(vips_core "$t" median "$w")" "$(ours "$t" BM_Median "$r")"
  done
  row "add noise (copy: bandwidth)" "$t" "-" "-" "$(ours "$t" BM_AddNoise) ($(ours "$t" BM_CopyBytes))"
done
uptime
for t in 1 8; do
  for s in 1 4 20 100 1000; do
    printf '%-40s %2s threads %8s ms\n' "ImageMagick -gaussian-blur 0x$s" "$t" \
      "$(whole "$t" "$im" "$work/in.pam" -gaussian-blur "0x$s" "$work/out.pam")"
  done
  for r in 1 64 1000; do
    printf '%-40s %2s threads %8s ms\n' "ImageMagick -unsharp 0x$r" "$t" \
      "$(whole "$t" "$im" "$work/in.pam" -unsharp "0x$r+1+0" "$work/out.pam")"
  done
done
"$bench" --benchmark_filter=UnsharpMask --benchmark_counters_tabular=true
uptime
