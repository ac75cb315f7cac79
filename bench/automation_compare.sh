#!/usr/bin/env bash
# Whole processes, from files to a file, ours and the peers alternated in one run:
#  1. convert: a 6,000 × 4,000 PNG photo to JPEG (quality 90) with `ostrel-cli convert`, `vips copy`
#     and ImageMagick `convert`;
#  2. flattening the 10-layer document of compose_bench (Normal, Multiply, Screen, Overlay, half
#     masked) to a PNG: `ostrel-cli convert` of the native bundle, `vips composite` of the same layers
#     as uncompressed .v files and ImageMagick `-flatten` of them as PAM (masks multiplied into alpha).
# Every input lives on a RAM disk; each round runs every tool once, in turn, and the medians are
# printed with the ratios the goals name.
#
#   bench/automation_compare.sh BUILD-RELEASE [WORK_DIR]
#
# RUNS sets the rounds (5); CORES pins every process to those cores (a taskset list such as 0-5),
# so that the other work on a shared machine disturbs all tools alike; JOBS picks the jobs
# ("convert flatten"). Needs libvips-tools and imagemagick (peers only).
set -euo pipefail

build=${1:?usage: automation_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-automation-compare}
runs=${RUNS:-5}
jobs=${JOBS:-convert flatten}
pin=()
[[ -n ${CORES:-} ]] && pin=(taskset -c "$CORES")
cli=$build/apps/ostrel-cli/ostrel-cli
im=$(command -v convert-im6.q16 || command -v convert || command -v magick)
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../shared/testdata" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
im_policy "$work"

# A 24-megapixel photograph: a sample photo enlarged to 6,000 × 4,000 with sensor-like grain added,
# so that the PNG is as hard to decode as a real one (about 36 MB).
photo=$work/photo.png
if [[ ! -f $photo ]]; then
  vips resize "$testdata/jpeg/iptc.jpg" "$work/big.v" 9.375
  vips crop "$work/big.v" "$work/cut.v" 0 0 6000 4000
  vips gaussnoise "$work/noise.v" 6000 4000 --sigma 6 --mean 0
  vips add "$work/cut.v" "$work/noise.v" "$work/sum.v"
  vips cast "$work/sum.v" "$photo" uchar
  rm -f "$work/big.v" "$work/cut.v" "$work/noise.v" "$work/sum.v"
fi
# The layers and the bundle.
if [[ ! -f $work/doc.ostrel ]]; then
  "$build/bench/compose_bench" --write-layers="$work"
  "$build/bench/compose_bench" --write-bundle="$work/doc.ostrel"
fi
mapfile -t modes <"$work/modes.txt"
vips_inputs=() vips_modes=() im_args=()
for i in "${!modes[@]}"; do
  [[ -f $work/layer$i.v ]] || vips copy "$work/layer$i.pam" "$work/layer$i.v"
  vips_inputs+=("$work/layer$i.v")
  if ((i == 0)); then im_args+=("$work/layer$i.pam"); continue; fi
  case ${modes[$i]} in
    Normal) vips_modes+=(2) ;; Multiply) vips_modes+=(14) ;; Screen) vips_modes+=(15) ;; Overlay) vips_modes+=(16) ;;
  esac
  im_args+=("(" "$work/layer$i.pam" -set compose "${modes[$i]}" ")")
done

declare -A times
seconds() { local t0 t1; t0=$(date +%s.%N); "${pin[@]}" "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for ((r = 0; r < runs; r++)); do
  if [[ " $jobs " == *" convert "* ]]; then
    times[convert_ours]+=" $(seconds "$cli" convert "$photo" "$work/out-ours.jpg" --quality 90)"
    times[convert_vips]+=" $(seconds vips copy "$photo" "$work/out-vips.jpg[Q=90]")"
    times[convert_im]+=" $(seconds "$im" "$photo" -quality 90 "$work/out-im.jpg")"
  fi
  if [[ " $jobs " == *" flatten "* ]]; then
    times[flatten_ours]+=" $(seconds "$cli" convert "$work/doc.ostrel" "$work/flat-ours.png")"
    times[flatten_vips]+=" $(seconds vips composite "${vips_inputs[*]}" "$work/flat-vips.png" "${vips_modes[*]}")"
    times[flatten_im]+=" $(seconds "$im" "${im_args[@]}" -flatten "$work/flat-im.png")"
  fi
done

echo "load: $(uptime)"
for job in $jobs; do
  ours=$(median ${times[${job}_ours]})
  vips=$(median ${times[${job}_vips]})
  im=$(median ${times[${job}_im]})
  printf '%-8s ours %6.2f s   libvips %6.2f s (ours/libvips %.2f)   ImageMagick %6.2f s (ours/IM %.2f)\n' \
    "$job" "$ours" "$vips" "$(echo "$ours / $vips" | bc -l)" "$im" "$(echo "$ours / $im" | bc -l)"
done
