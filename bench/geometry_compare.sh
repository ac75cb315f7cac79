#!/usr/bin/env bash
# Image Size, a projective (rotating) warp and the rotated crop of a 24 MP photo, beside libvips and
# ImageMagick, file to file.
#
# The input is a 6,000 × 4,000 RGB photo (the sample jpeg/orientation/Landscape_1.jpg laid side by
# side), uncompressed PPM for us and ImageMagick and .v for libvips, on a RAM disk. Rows:
#   - Image Size to 3,000 × 2,000 and to 12,000 × 8,000 with each method, against `vips resize` with
#     the nearest kernel and ImageMagick `-resize` with the filter of the same family;
#   - canvas rotation by 10° (the projective warp) against `vips rotate` and `vips affine`;
#   - a perspective Free Transform of the 24 MP layer against `vips mapim` with the same map;
#   - a crop rotated by 5° (rotation, then the crop, one step).
# Each row: wall time and peak resident memory of the whole process (/usr/bin/time), the median of
# REPS (3) runs, the tools taking turns; and for Image Size the PSNR of our result against each peer's
# (ImageMagick `compare`), so a fast wrong answer shows.
#
#   bench/geometry_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
# SIZES ("3000x2000 12000x8000") and METHODS (all six) narrow the Image Size rows; SKIP_WARPS=1
# leaves out the rotation rows.
set -euo pipefail
build=${1:?usage: geometry_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-geometry-compare}
reps=${REPS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 magick /usr/bin/convert)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
im_scratch "$work"
vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/tiles.v" 4 4
vips crop "$work/tiles.v" "$work/in.ppm" 0 0 6000 4000
rm -f "$work/tiles.v"
vips copy "$work/in.ppm" "$work/in.v"

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# "ms MB" of a whole command.
whole() {
  /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f %.0f\n", $1 * 1000, $2 / 1024 }'
}
row() {  # name, then commands separated by "--"; prints median ms and peak MB per tool
  local name=$1
  shift
  # Each command is kept as shell words quoted again (printf %q), so that JSON parameters reach the
  # program whole rather than with their quotes stripped by `bash -c`.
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
  printf '%-34s' "$name"
  for i in "${!cmds[@]}"; do printf ' %8s ms %6s MB |' "$(echo "${t[$i]}" | median)" "${m[$i]}"; done
  echo
}
# A peer that failed leaves no picture: say so instead of comparing against nothing.
psnr() {
  if [[ ! -s $1 || ! -s $2 ]]; then echo "n/a (no output)"; return; fi
  "$im_compare" -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print $1 }'
}

echo "load: $(uptime)"
echo "columns: ours | vips | ImageMagick"
for size in ${SIZES:-3000x2000 12000x8000}; do
  w=${size%x*} h=${size#*x}
  for m in ${METHODS:-nearest bilinear bicubic bicubicSharper lanczos preserveDetails}; do
    case $m in
      nearest) vk=nearest imf=Point ;; bilinear) vk=linear imf=Triangle ;;
      lanczos | preserveDetails) vk=lanczos3 imf=Lanczos ;; *) vk=cubic imf=Catrom ;;
    esac
    scale=$(echo "scale=6; $w / 6000" | bc)
    row "imageSize $m ${w}x$h" \
      "$cli" run "$work/in.ppm" --cmd image.imageSize --params "{\"width\":$w,\"height\":$h,\"resample\":\"$m\"}" --out "$work/ours.ppm" -- \
      vips resize "$work/in.v" "$work/vips.v" "$scale" --kernel "$vk" -- \
      "$im" "$work/in.ppm" -filter "$imf" -resize "${w}x$h!" "$work/im.ppm"
    [[ -s $work/vips.v ]] && vips copy "$work/vips.v" "$work/vips.ppm"
    echo "    PSNR vs vips $(psnr "$work/ours.ppm" "$work/vips.ppm") dB, vs ImageMagick $(psnr "$work/ours.ppm" "$work/im.ppm") dB"
    rm -f "$work"/ours.ppm "$work"/vips.v "$work"/vips.ppm "$work"/im.ppm
  done
done
if [[ -z ${SKIP_WARPS:-} ]]; then
  row "rotate 10deg bicubic (warp)" \
    "$cli" run "$work/in.ppm" --cmd image.rotation.arbitrary --params '{"angle":10}' --out "$work/ours.ppm" -- \
    vips rotate "$work/in.v" "$work/vips.v" 10 -- \
    vips affine "$work/in.v" "$work/vips2.v" "0.98481 -0.17365 0.17365 0.98481" --interpolate bicubic
  rm -f "$work"/ours.ppm "$work"/vips.v "$work"/vips2.v
  # A perspective Free Transform of the whole layer (the frame's corners pulled in), beside `vips
  # mapim` through the same map: the inverse homography, written out once per pixel beforehand
  # (not timed), sampled at pixel centres as ours is.
  quad='[[240,160],[5880,0],[6000,4000],[0,3760]]'
  python3 - "$work/persp.mat" <<'PY'
import sys
src = [(0, 0), (6000, 0), (6000, 4000), (0, 4000)]
dst = [(240, 160), (5880, 0), (6000, 4000), (0, 3760)]
# dst -> src: solve the eight unknowns of the homography taking each quad corner to its frame corner.
rows, rhs = [], []
for (x, y), (u, v) in zip(dst, src):
    rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); rhs.append(u)
    rows.append([0, 0, 0, x, y, 1, -v * x, -v * y]); rhs.append(v)
n = 8
a = [r + [b] for r, b in zip(rows, rhs)]
for c in range(n):
    p = max(range(c, n), key=lambda r: abs(a[r][c]))
    a[c], a[p] = a[p], a[c]
    for r in range(n):
        if r != c:
            f = a[r][c] / a[c][c]
            a[r] = [x - f * y for x, y in zip(a[r], a[c])]
h = [a[i][n] / a[i][i] for i in range(n)] + [1.0]
m = [h[0:3], h[3:6], h[6:9]]
# Pixel centres: sample at H(p + 0.5) - 0.5.
t = [[m[i][0], m[i][1], 0.5 * (m[i][0] + m[i][1]) + m[i][2]] for i in range(3)]
t[0] = [t[0][j] - 0.5 * t[2][j] for j in range(3)]
t[1] = [t[1][j] - 0.5 * t[2][j] for j in range(3)]
with open(sys.argv[1], "w") as f:
    f.write("3 3\n" + "\n".join(" ".join(repr(v) for v in r) for r in t) + "\n")
PY
  vips xyz "$work/xy.v" 6000 4000
  vips bandjoin_const "$work/xy.v" "$work/xy1.v" 1
  vips recomb "$work/xy1.v" "$work/xyw.v" "$work/persp.mat"
  vips extract_band "$work/xyw.v" "$work/w.v" 2
  vips divide "$work/xyw.v" "$work/w.v" "$work/q.v"
  vips extract_band "$work/q.v" "$work/map.v" 0 --n 2
  rm -f "$work"/xy.v "$work"/xy1.v "$work"/xyw.v "$work"/w.v "$work"/q.v
  row "perspective transform bicubic" \
    "$cli" run "$work/in.ppm" --cmd edit.transform --params "{\"rect\":[0,0,6000,4000],\"quad\":$quad}" --out "$work/ours.ppm" -- \
    vips mapim "$work/in.v" "$work/vips.v" "$work/map.v" --interpolate bicubic
  # Ours leaves the uncovered corners transparent, vips black: both are compared over black.
  if [[ -s $work/ours.ppm && -s $work/vips.v ]]; then
    "$im" "$work/ours.ppm" -background black -flatten "$work/ours_flat.ppm"
    vips copy "$work/vips.v" "$work/vips.ppm"
    echo "    PSNR vs vips mapim $(psnr "$work/ours_flat.ppm" "$work/vips.ppm") dB"
  fi
  rm -f "$work"/ours.ppm "$work"/ours_flat.ppm "$work"/vips.v "$work"/vips.ppm "$work"/map.v
  row "rotated crop 5deg" \
    "$cli" run "$work/in.ppm" --cmd image.crop --params '{"x":300,"y":300,"width":5400,"height":3400,"angle":5}' --out "$work/ours.ppm" -- \
    vips rotate "$work/in.v" "$work/vips.v" 5
fi
echo "load: $(uptime)"
