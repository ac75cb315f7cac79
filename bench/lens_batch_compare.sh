#!/usr/bin/env bash
# File > Automate > Lens Correction over a folder of 20 photos beside ImageMagick `mogrify -distort
# barrel` over the same folder, file to file.
#
# The inputs are 20 copies of a 4,000 × 3,000 photo (jpeg/orientation/Landscape_1.jpg enlarged) as
# JPEGs on a RAM disk. Both remove the same barrel: our "distortion": -60 is k1 = 0.15 on the half
# diagonal, ImageMagick's polynomial is on half the shorter side, so B = 0.15 × (1500 / 2500)² =
# 0.054; edge pixels are extended on both sides. Each writes JPEGs (our quality 10 of 12, theirs 90).
# Rows: one ostrel-cli process running the batch command (its pixel work on every core), and one
# mogrify over all 20 with its own OpenMP threads. Each row: wall time, files per second and peak
# resident memory (/usr/bin/time), the median of REPS (3) runs, the tools taking turns; then the PSNR
# of one of our results against ImageMagick's, so that a fast wrong answer shows.
#
#   bench/lens_batch_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
# The peer is used for the benchmark only (tools/deps does not install it): imagemagick.
set -euo pipefail
build=${1:?usage: lens_batch_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-lens-batch-compare}
reps=${REPS:-3}
files=20
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
mogrify=$(pick_im mogrify-im6.q16 mogrify-im7.q16 /usr/bin/mogrify)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
rm -rf "$work"
mkdir -p "$work/in"
im_scratch "$work"

"$im" "$testdata/jpeg/orientation/Landscape_1.jpg" -resize '4000x3000!' -quality 92 "$work/photo.jpg"
for i in $(seq -w 1 "$files"); do cp "$work/photo.jpg" "$work/in/p$i.jpg"; done
cat >"$work/params.json" <<PARAMS
{"input": "$work/in", "output": "$work/out-ostrel", "format": "jpg", "quality": 10,
 "profile": "none", "distortion": -60, "edge": "edgeExtension"}
PARAMS

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Runs the program "$@" once; prints "ms peakMB".
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(($(cat "$work/mem") / 1024))"
}
ours() {
  rm -rf "$work/out-ostrel"
  timed "$cli" run --new '{"width": 1, "height": 1}' --cmd file.automate.lensCorrection --params "$(cat "$work/params.json")"
}
theirs() {
  rm -rf "$work/out-im" && mkdir -p "$work/out-im"
  timed "$mogrify" -path "$work/out-im" -virtual-pixel Edge -distort barrel "0 0.054 0 1" -quality 90 "$work"/in/*.jpg
}
declare -a ours_ms ours_mb im_ms im_mb
for ((i = 0; i < reps; i++)); do
  r=$(ours) && ours_ms+=("${r% *}") && ours_mb+=("${r#* }")
  r=$(theirs) && im_ms+=("${r% *}") && im_mb+=("${r#* }")
done
row() {
  local name=$1 m p
  m=$(echo "$2" | median)
  p=$(echo "$3" | median)
  printf '%-46s %8s ms %6.2f files/s %6s MB peak\n' "$name" "$m" "$(echo "$files * 1000 / $m" | bc -l)" "$p"
}
echo "$files JPEGs of 4000x3000, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
row "ostrel-cli file.automate.lensCorrection" "${ours_ms[*]}" "${ours_mb[*]}"
row "mogrify -distort barrel, OpenMP threads" "${im_ms[*]}" "${im_mb[*]}"
echo "results written: ostrel $(find "$work/out-ostrel" -name '*.jpg' | wc -l), mogrify $(find "$work/out-im" -name '*.jpg' | wc -l)"
echo "PSNR of ostrel's p01.jpg against ImageMagick's: $("$im_compare" -metric PSNR "$work/out-ostrel/p01.jpg" "$work/out-im/p01.jpg" null: 2>&1 || true) dB"
