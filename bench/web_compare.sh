#!/usr/bin/env bash
# Save for Web of a 24 MP photo as PNG-8 and GIF (256 colours, diffusion dither), beside pngquant
# (PNG-8) and gifsicle (GIF, fed by ImageMagick's own GIF since gifsicle reads only GIFs), file to
# file. Each row: wall time and peak resident memory (/usr/bin/time, median of REPS runs), the file
# size, and the PSNR of the result against the source photo (ImageMagick `compare`), so that a fast
# or small but poor result shows.
#
#   bench/web_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
set -euo pipefail
build=${1:?usage: web_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-web-compare}
reps=${REPS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
for tool in pngquant gifsicle vips; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
source "$here/compare_lib.sh"
mkdir -p "$work"
im_policy "$work"
trap 'rm -rf "$work"' EXIT
photo_24mp "$work" "$testdata"
photo=$work/photo.png

# median of the runs' "seconds kilobytes" lines
measure() {
  local out=$1
  shift
  local runs=()
  for ((r = 0; r < reps; r++)); do
    rm -f "$out"
    runs+=("$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p"
}

row() {
  local name=$1 out=$2
  shift 2
  local m secs kb psnr
  m=$(measure "$out" "$@")
  secs=${m% *} kb=${m#* }
  psnr=$("$im_compare" -metric PSNR "$photo" "$out" null: 2>&1 || true)
  printf '%-34s %8s s %8d MB %10d bytes %10s dB\n' "$name" "$secs" $((kb / 1024)) "$(stat -c %s "$out")" "$psnr"
}

sfw() {
  echo "$cli run $photo --cmd file.export.saveForWebLegacy --params {\"format\":\"$1\",\"colors\":256,\"path\":\"$2\"${3:-}}"
}

echo "24 MP photo ($(stat -c %s "$photo") bytes of PNG), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
row "ostrel Save for Web PNG-8" "$work/ours8.png" $(sfw png8 "$work/ours8.png")
# The default palette is Selective, which pulls colours near the web cube onto it; Adaptive keeps
# the k-means colours, which is what pngquant's palette is.
row "ostrel Save for Web PNG-8 adaptive" "$work/ours8a.png" $(sfw png8 "$work/ours8a.png" ',"palette":"adaptive"')
row "pngquant 256 (dithered)" "$work/pq.png" pngquant 256 --force --output "$work/pq.png" "$photo"
row "ostrel Save for Web GIF" "$work/ours.gif" $(sfw gif "$work/ours.gif")
"$im" "$photo" -dither FloydSteinberg -colors 256 "$work/im.gif"
row "ImageMagick GIF (256, dithered)" "$work/im2.gif" "$im" "$photo" -dither FloydSteinberg -colors 256 "$work/im2.gif"
row "gifsicle -O3 of ImageMagick's GIF" "$work/gs.gif" gifsicle -O3 --colors 256 -o "$work/gs.gif" "$work/im.gif"
