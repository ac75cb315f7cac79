#!/usr/bin/env bash
# Median (filter.noise.median, a disc of the given radius) beside ImageMagick's
# `-statistic Median` (a square of side 2r + 1), whole processes from and to PPM on a RAM disk:
# wall time, CPU time and peak resident memory, at 1 thread and at all of the machine's.
#
# First the growth with the radius on a SMALL × SMALL crop (default 1000) of a photo (the sample
# jpeg/orientation/Landscape_1.jpg laid side by side), with the cost per pixel per thread, then
# the SIZE × SIZE (default 10000) picture at radius BIG (default 500). A run is cut at TIMEOUT
# seconds (600) and shown as X; ImageMagick's square window grows its cost with the radius much as
# ours does, but from a far higher start, so its big row needs hours and is only run with IM_BIG=1.
#
#   bench/median_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
set -euo pipefail
build=${1:?usage: median_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-median-compare}
limit=${TIMEOUT:-600}
small=${SMALL:-1000}
size=${SIZE:-10000}
big=${BIG:-500}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
im=$(command -v convert-im6.q16 || command -v magick || command -v convert)
source "$here/im_policy.sh"
mkdir -p "$work"
im_policy "$work"
all=$(nproc)
for s in "$small" "$size"; do
  if [[ ! -f $work/in$s.ppm ]]; then
    n=$(((s + 1199) / 1200))  # the photo is 1800 × 1200
    vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/tiles.v" "$n" "$n"
    vips crop "$work/tiles.v" "$work/in$s.ppm" 0 0 "$s" "$s"
    rm -f "$work/tiles.v"
  fi
done

cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "0-$(($1 - 1))"; }

# "ms MB cpu-ms" of a whole command, or "X X X" past the limit.
whole() {  # threads, command...
  local threads=$1 out start end
  shift
  start=$(date +%s%N)
  if out=$(env MAGICK_THREAD_LIMIT="$threads" OMP_NUM_THREADS="$threads" \
        taskset -c "$(cpus "$threads")" /usr/bin/time -f '%M %U %S' timeout "$limit" "$@" 2>&1 >/dev/null); then
    end=$(date +%s%N)
    echo "$out" | tail -1 | awk -v ns=$((end - start)) '{ printf "%.0f %.0f %.0f\n", ns / 1e6, $1 / 1024, ($2 + $3) * 1000 }'
  else
    echo "X X X"
  fi
}
# CPU nanoseconds per output pixel.
per_px() { [[ $1 =~ ^[0-9]+$ ]] && echo "scale=0; $1 * 1000000 / ($2 * $2)" | bc || echo "-"; }
row() { printf '%-8s %7s %3s %9s %7s %9s %8s %9s %7s %9s %8s\n' "$@"; }

one() {  # side, radius, threads, run ImageMagick (1 or 0)
  local s=$1 r=$2 t=$3 in=$work/in$1.ppm o i
  o=$(whole "$t" "$cli" run "$in" --cmd filter.noise.median --params "{\"radius\":$r}" --out "$work/out.ppm")
  if [[ $4 == 1 ]]; then
    i=$(whole "$t" "$im" "$in" -statistic Median "$((2 * r + 1))x$((2 * r + 1))" "$work/out_im.ppm")
  else
    i="- - -"
  fi
  read -r ot om oc <<<"$o"
  read -r it imm ic <<<"$i"
  row "$r" "$s" "$t" "$ot" "$om" "$oc" "$(per_px "$oc" "$s")" "$it" "$imm" "$ic" "$(per_px "$ic" "$s")"
}

uptime
row "radius" "side" "th" "ours ms" "MB" "cpu ms" "ns/px" "IM ms" "MB" "cpu ms" "ns/px"
for t in 1 "$all"; do
  for r in ${RADII:-5 20 50 100 200 500}; do
    # ImageMagick past radius 100 on one thread takes longer than the limit.
    one "$small" "$r" "$t" "$([[ $r -le 100 || $t != 1 ]] && echo 1 || echo 0)"
  done
done
uptime
one "$size" "$big" "$all" "${IM_BIG:-0}"
uptime
