#!/usr/bin/env bash
# The warps and distortions of a 24 MP photo beside their peers, file to file, and the core work in
# memory where a peer gives it too.
#
# The input is a 6,000 × 4,000 RGB photo (jpeg/orientation/Landscape_1.jpg laid side by side) as
# uncompressed PPM on a RAM disk. Rows:
#   - Perspective Warp through one plane (the frame's corners pulled in) against OpenCV's
#     warpPerspective with bicubic interpolation (python3-opencv), whole commands, and then the core
#     work alone: warp_bench's row against the warpPerspective call timed inside Python;
#   - Lens Correction of a barrel (k1 = 0.15 on the half diagonal) against ImageMagick
#     `-distort barrel` with the same polynomial on its own radius: warp_bench's row (the command is
#     not in this build) against the whole `convert`;
#   - Twirl, Spherize, Wave and Polar Coordinates through the filter commands against G'MIC's
#     twirl, spherize, wave and euclidean2polar, whole commands.
# Each row: wall time and peak resident memory (/usr/bin/time), the median of REPS (3) runs, the
# tools taking turns.
#
#   bench/warp_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli and bench/warp_bench)
# These peers are used for the benchmarks only (tools/deps does not install them): python3-opencv,
# imagemagick, gmic and libvips-tools (to make the input).
set -euo pipefail
build=${1:?usage: warp_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-warp-compare}
reps=${REPS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
bench=$build/bench/warp_bench
im=$(command -v convert-im6.q16 || command -v magick)
py=/usr/bin/python3
source "$here/im_policy.sh"
im_scratch "$work"
vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/tiles.v" 4 4
vips crop "$work/tiles.v" "$work/in.ppm" 0 0 6000 4000
rm -f "$work/tiles.v"

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
whole() {
  /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f %.0f\n", $1 * 1000, $2 / 1024 }'
}
row() {  # name, then commands separated by "--"; prints median ms and peak MB per tool
  local name=$1
  shift
  local -a cmds=() cur=()
  for a in "$@"; do
    if [[ $a == "--" ]]; then cmds+=("$(printf "%q " "${cur[@]}")"); cur=(); else cur+=("$a"); fi
  done
  cmds+=("$(printf "%q " "${cur[@]}")")
  local -A t=() m=()
  for ((r = 0; r < reps; r++)); do
    for i in "${!cmds[@]}"; do
      read -r ms mb < <(whole bash -c "${cmds[$i]}")
      t[$i]+="$ms " m[$i]=$(( ${m[$i]:-0} > mb ? ${m[$i]:-0} : mb ))
    done
  done
  printf '%-30s' "$name"
  for i in "${!cmds[@]}"; do printf ' %8s ms %6s MB |' "$(echo "${t[$i]}" | median)" "${m[$i]}"; done
  echo
}

echo "load: $(uptime)"
echo "columns: ours | peer"
cat > "$work/persp.py" <<'PY'
import sys, time, cv2, numpy as np
img = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
src = np.float32([[0, 0], [6000, 0], [6000, 4000], [0, 4000]])
dst = np.float32([[240, 160], [5880, 0], [6000, 4000], [0, 3760]])
h = cv2.getPerspectiveTransform(src, dst)
best = None
for _ in range(int(sys.argv[3])):
    t = time.perf_counter()
    out = cv2.warpPerspective(img, h, (6000, 4000), flags=cv2.INTER_CUBIC)
    best = min(best or 1e9, time.perf_counter() - t)
cv2.imwrite(sys.argv[2], out)
print(f"{best * 1000:.0f}")
PY
plane='{"planes":[{"src":[[0,0],[6000,0],[6000,4000],[0,4000]],"dst":[[240,160],[5880,0],[6000,4000],[0,3760]]}]}'
row "perspective warp, 1 plane" \
  "$cli" run "$work/in.ppm" --cmd edit.perspectiveWarp --params "$plane" --out "$work/ours.ppm" -- \
  "$py" "$work/persp.py" "$work/in.ppm" "$work/cv.ppm" 1
echo "    core: ours $("$bench" --benchmark_filter=BM_PerspectiveWarp --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_/ { printf "%.0f ms", $3 }'), OpenCV warpPerspective $("$py" "$work/persp.py" "$work/in.ppm" "$work/cv.ppm" 3) ms"
rm -f "$work"/ours.ppm "$work"/cv.ppm

# k1 = 0.15 over the half diagonal (3605.55 px) is 0.15 × (2000 / 3605.55)² = 0.04615 over
# ImageMagick's radius, half the shorter side.
echo "lens correction (ours in memory, ImageMagick whole command):"
"$bench" --benchmark_filter=BM_LensCorrection 2>/dev/null | grep BM_ | sed 's/^/    ours /'
row "    ImageMagick -distort barrel" \
  "$im" "$work/in.ppm" -virtual-pixel transparent -distort barrel "0 0.04615 0 1" "$work/im.ppm"
rm -f "$work/im.ppm"

for f in twirl spherize wave polar; do
  case $f in
    twirl) ours=(filter.distort.twirl '{"angle":120}'); peer=(twirl 0.33) ;;
    spherize) ours=(filter.distort.spherize '{"amount":80}'); peer=(spherize 50,0.8) ;;
    wave) ours=(filter.distort.wave '{"generators":5}'); peer=(wave 10,0.4) ;;
    polar) ours=(filter.distort.polarCoordinates '{"mode":"rectangularToPolar"}'); peer=(euclidean2polar 0.5,0.5,1,1) ;;
  esac
  row "$f" \
    "$cli" run "$work/in.ppm" --cmd "${ours[0]}" --params "${ours[1]}" --out "$work/ours.ppm" -- \
    env HOME="$work" gmic "$work/in.ppm" "${peer[@]}" -o "$work/gmic.ppm"
  rm -f "$work"/ours.ppm "$work"/gmic.ppm
done
