#!/usr/bin/env bash
# Save for Web of two 24 MP photos as PNG-8 (the Selective and the Adaptive palette, 256 colours,
# diffusion dither) beside pngquant, and as GIF beside ImageMagick and gifsicle (fed by
# ImageMagick's own GIF since gifsicle reads only GIFs), file to file. Each row: wall time and peak
# resident memory (/usr/bin/time, median of REPS runs), the file size and its ratio to the peer's
# (pngquant's for PNG-8), and the PSNR of the result against the source photo (ImageMagick
# `compare`) with its difference from the peer's, so that a small but poor file shows. Last, each
# pngquant file saved again by ostrel-cli: the same pixels, so the bytes alone tell the palette
# PNG writer from pngquant's. For the photo also Save for Web's JPEG beside libvips', and the open
# of the photo alone (JPEG=0 leaves these out).
#
#   bench/web_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
#   BEFORE=OTHER_BUILD bench/web_compare.sh BUILD   adds the rows of another build, an older one,
#                                                   beside each of BUILD's
# INPUTS picks the photos ("photo landscape"), PALETTES our PNG-8 palettes ("selective perceptual
# adaptive"); GIF=0 leaves out the GIF rows.
set -euo pipefail
build=${1:?usage: web_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-web-compare}
reps=${REPS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
before=${BEFORE:+$(cd "$BEFORE" && pwd)/apps/ostrel-cli/ostrel-cli}
for tool in pngquant gifsicle vips; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
source "$here/compare_lib.sh"
im_scratch "$work"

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

psnr() { "$im_compare" -metric PSNR "$1" "$2" null: 2>&1 || true; }

# row NAME OUT PEER_OUT COMMAND…: PEER_OUT is the file the bytes and decibels are held against
# (empty: none).
row() {
  local name=$1 out=$2 peer=$3
  shift 3
  local m secs kb db bytes ratio=- diff=-
  m=$(measure "$out" "$@")
  secs=${m% *} kb=${m#* }
  db=$(psnr "$photo" "$out")
  bytes=$(stat -c %s "$out")
  if [[ -n $peer ]]; then
    ratio=$(awk -v a="$bytes" -v b="$(stat -c %s "$peer")" 'BEGIN { printf "%.3f", a / b }')
    diff=$(awk -v a="$db" -v b="$(psnr "$photo" "$peer")" 'BEGIN { printf "%+.2f", a - b }')
  fi
  printf '%-48s %6s s %5d MB %9d bytes %6s x %8s dB %6s dB\n' "$name" "$secs" $((kb / 1024)) "$bytes" "$ratio" \
    "$db" "$diff"
  record "$input/$name/s" "$secs"
  record "$input/$name/MiB" $((kb / 1024))
  record "$input/$name/bytes" "$bytes"
}

sfw() {  # cli format out [extra params]
  echo "$1 run $photo --cmd file.export.saveForWebLegacy --params {\"format\":\"$2\",\"colors\":256,\"path\":\"$3\"${4:-}}"
}

# Each build's rows, the older build's first.
ours() {  # label out peer format [extra params]
  local label=$1 out=$2 peer=$3 format=$4 extra=${5:-}
  if [[ -n $before ]]; then
    row "$label (before)" "${out%.*}-before.${out##*.}" "$peer" $(sfw "$before" "$format" "${out%.*}-before.${out##*.}" "$extra")
  fi
  row "$label" "$out" "$peer" $(sfw "$cli" "$format" "$out" "$extra")
}

# The pngquant file saved again: opened as an indexed document and written through the palette
# writer.
resave() {  # label cli pngquant-file out
  local m secs kb
  m=$(measure "$4" "$2" convert "$3" "$4")
  secs=${m% *} kb=${m#* }
  printf '%-48s %6s s %5d MB %9d bytes %6s x %8s dB\n' "$1" "$secs" $((kb / 1024)) "$(stat -c %s "$4")" \
    "$(awk -v a="$(stat -c %s "$4")" -v b="$(stat -c %s "$3")" 'BEGIN { printf "%.3f", a / b }')" "$(psnr "$3" "$4")"
}

printf '%-48s %8s %8s %15s %8s %11s %9s\n' "" time peak size /peer PSNR "-peer"
for input in ${INPUTS:-photo landscape}; do
  photo=$work/$input.png
  if [[ $input == photo ]]; then
    photo_24mp "$work" "$testdata"
    title="24 MP photo (an enlarged sample with sensor-like grain)"
  else
    landscape_24mp "$photo" "$testdata"
    title="24 MP landscape (a sample photo laid 4 x 4)"
  fi
  echo
  echo "$title, $(stat -c %s "$photo") bytes of PNG; $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  pq=$work/pq-$input.png
  row "pngquant 256 (dithered)" "$pq" "" pngquant 256 --force --output "$pq" "$photo"
  # The default palette is Selective, which clusters in Lab and then pulls colours near the web cube
  # onto it; Perceptual is the same palette without that pull, and Adaptive clusters in RGB and
  # keeps its k-means colours, which is what pngquant's palette is.
  palettes=" ${PALETTES:-selective perceptual adaptive} "
  [[ $palettes != *" selective "* ]] || ours "ostrel Save for Web PNG-8 selective" "$work/ours8-$input.png" "$pq" png8
  [[ $palettes != *" perceptual "* ]] ||
    ours "ostrel Save for Web PNG-8 perceptual" "$work/ours8p-$input.png" "$pq" png8 ',"palette":"perceptual"'
  [[ $palettes != *" adaptive "* ]] ||
    ours "ostrel Save for Web PNG-8 adaptive" "$work/ours8a-$input.png" "$pq" png8 ',"palette":"adaptive"'
  if [[ $input == photo && ${GIF:-1} != 0 ]]; then
    "$im" "$photo" -dither FloydSteinberg -colors 256 "$work/im.gif"
    row "ImageMagick GIF (256, dithered)" "$work/im2.gif" "" "$im" "$photo" -dither FloydSteinberg -colors 256 \
      "$work/im2.gif"
    row "gifsicle -O3 of ImageMagick's GIF" "$work/gs.gif" "" gifsicle -O3 --colors 256 -o "$work/gs.gif" "$work/im.gif"
    ours "ostrel Save for Web GIF" "$work/ours.gif" "$work/gs.gif" gif
  fi
  if [[ $input == photo && ${JPEG:-1} != 0 ]]; then
    # Save for Web's JPEG beside libvips' (same quality; 4:4:4 by our quality rule, libvips' default
    # sampling), and the open of the photo alone, which is most of our peak: the layer's tiles and
    # a band of rows, never the decoded picture beside them.
    row "libvips copy JPEG Q90" "$work/vips.jpg" "" vips copy "$photo" "$work/vips.jpg[Q=90]"
    for who in ${before:+before} ours; do
      tool=$cli label=
      [[ $who == ours ]] || tool=$before label=" (before)"
      row "ostrel Save for Web JPEG Q90$label" "$work/sfw-$who.jpg" "$work/vips.jpg" "$tool" run "$photo" \
        --cmd file.export.saveForWebLegacy --params "{\"format\":\"jpeg\",\"quality\":90,\"path\":\"$work/sfw-$who.jpg\"}"
      m=$(measure "$work/none" "$tool" run "$photo" --cmd select.all)
      printf '%-48s %6s s %5d MB\n' "ostrel open alone (run --cmd select.all)$label" "${m% *}" $((${m#* } / 1024))
      record "$input/open$label/MiB" $((${m#* } / 1024))
    done
  fi
  [[ -z $before ]] || resave "pngquant's file saved by ostrel (before)" "$before" "$pq" "$work/resaved-before.png"
  resave "pngquant's file saved by ostrel" "$cli" "$pq" "$work/resaved.png"
  rm -f "$work"/*-"$input".png "$work"/*-"$input"-before.png
done
