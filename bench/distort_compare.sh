#!/usr/bin/env bash
# The distortion filters of a 24 MP photo file to file, whole processes, beside G'MIC for time and
# libvips for memory, on one core and on eight.
#
# The input is a 6,000 × 4,000 RGB photo (jpeg/orientation/Landscape_1.jpg laid side by side) as
# uncompressed PPM on a RAM disk; every tool writes PPM there too. Ours go band by band from file to
# file, each band reading the source rows its mapping reaches (the whole picture for Polar
# Coordinates and a wrapped Wave). The peers:
#   - G'MIC's twirl, spherize, wave and euclidean2polar (the same rows as warp_compare.sh), for time;
#   - `vips affine`, turning the picture by 20 degrees about its centre onto the same 6,000 × 4,000
#     canvas with bilinear interpolation, for memory: libvips has no twirl, and this is its nearest
#     whole-picture resampling (a twirl turns each ring about the centre by an angle of its own).
#     For such a random-access operation libvips reads the PPM into memory and holds only its
#     output tiles besides.
# Each row: the median wall time and the largest peak resident memory (/usr/bin/time) of REPS (3)
# runs, the tools taking turns, pinned with taskset and their thread variables set to the cores;
# then ours ÷ G'MIC in time and ours ÷ vips in memory.
#
#   bench/distort_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli, a release build)
# The peers, gmic and libvips-tools, are installed by tools/deps for the benchmarks.
set -euo pipefail
build=${1:?usage: distort_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-distort-compare}
reps=${REPS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
landscape_24mp "$work/in.ppm" "$testdata"

# timed CORES THREADS COMMAND…: wall milliseconds and peak MiB.
timed() {
  local cores=$1 threads=$2
  shift 2
  OMP_NUM_THREADS=$threads VIPS_CONCURRENCY=$threads /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    taskset -c "$cores" "$@" >/dev/null 2>&1
  awk '{ printf "%.0f %.0f\n", $1 * 1000, $2 / 1024 }' "$work/time.txt"
}

vips_turn=(vips affine "$work/in.ppm" "$work/vips.ppm" "0.939692621 -0.342020143 0.342020143 0.939692621"
  --interpolate bilinear --oarea "0 0 6000 4000" --odx 864.962424 --ody -905.445672)

echo "load: $(uptime)"
printf '%-36s %-5s %21s %21s %21s %8s %8s\n' row cores "ours ms / MiB" "G'MIC ms / MiB" "vips affine ms / MiB" \
  "t ratio" "m ratio"
for f in twirl spherize wave polar; do
  case $f in
    twirl) ours=(filter.distort.twirl '{"angle":120}'); peer=(twirl 0.33) ;;
    spherize) ours=(filter.distort.spherize '{"amount":80}'); peer=(spherize 50,0.8) ;;
    wave) ours=(filter.distort.wave '{"generators":5}'); peer=(wave 10,0.4) ;;
    polar) ours=(filter.distort.polarCoordinates '{"mode":"rectangularToPolar"}'); peer=(euclidean2polar 0.5,0.5,1,1) ;;
  esac
  for cores in 0 0-7; do
    threads=$([[ $cores == 0 ]] && echo 1 || echo 8)
    declare -A t=() m=()
    for ((r = 0; r < reps; r++)); do
      read -r ms mb < <(timed "$cores" "$threads" "$cli" run "$work/in.ppm" --cmd "${ours[0]}" --params "${ours[1]}" \
        --out "$work/ours.ppm")
      t[ours]+="$ms " m[ours]=$((${m[ours]:-0} > mb ? ${m[ours]:-0} : mb))
      read -r ms mb < <(timed "$cores" "$threads" env HOME="$work" gmic "$work/in.ppm" "${peer[@]}" -o "$work/gmic.ppm")
      t[gmic]+="$ms " m[gmic]=$((${m[gmic]:-0} > mb ? ${m[gmic]:-0} : mb))
      read -r ms mb < <(timed "$cores" "$threads" "${vips_turn[@]}")
      t[vips]+="$ms " m[vips]=$((${m[vips]:-0} > mb ? ${m[vips]:-0} : mb))
    done
    to=$(echo "${t[ours]}" | med) tg=$(echo "${t[gmic]}" | med) tv=$(echo "${t[vips]}" | med)
    printf '%-36s %-5s %12s / %6s %12s / %6s %12s / %6s %8.2f %8.2f\n' "$f ${ours[1]}" "$cores" "$to" "${m[ours]}" \
      "$tg" "${m[gmic]}" "$tv" "${m[vips]}" "$(echo "$to / $tg" | bc -l)" "$(echo "${m[ours]} / ${m[vips]}" | bc -l)"
    unset t m
    rm -f "$work"/ours.ppm "$work"/gmic.ppm "$work"/vips.ppm
  done
done
echo "load: $(uptime)"
