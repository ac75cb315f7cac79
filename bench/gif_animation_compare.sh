#!/usr/bin/env bash
# Render Video to a looping animated GIF of 60 frames of 640 × 480 (a pan across the sample photo
# jpeg/orientation/Landscape_1.jpg, 8 pixels a frame, so every frame holds tens of thousands of
# colours of its own), at 1 and 8 threads, beside ImageMagick making the same GIF from the same
# PNG frames (its own palette per frame; dithered as by default, and with +dither as ours). File to file on a RAM disk: ostrel-cli
# opens the folder of frames as a video layer and renders it; ImageMagick reads the PNGs and writes
# the GIF. Each row: the median wall time, the largest peak resident memory and the median CPU time
# of REPS (5) runs taken in turn, with ours / ImageMagick; then each side's mean PSNR of a frame
# against its PNG (ImageMagick `compare`), so that a fast but poor palette shows. One thread is
# CPU $CPU (default 1), eight are CPUs 0-7 (oneTBB and ImageMagick's OpenMP size their pools to the
# CPUs a process may use).
#
#   bench/gif_animation_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
# THREADS picks the thread counts ("1 8").
set -euo pipefail
build=${1:?usage: gif_animation_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-gif-animation-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-300}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
im_scratch "$work"

frames=60
mkdir -p "$work/frames" "$work/ours"
if [[ ! -f $work/frames/f_0059.png ]]; then
  # 1800 × 1200 scaled to 1200 × 800: room for 60 steps of 8 pixels across and 4 down.
  vips resize "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/wide.v" 0.6666667
  for ((k = 0; k < frames; k++)); do
    vips crop "$work/wide.v" "$work/frames/$(printf 'f_%04d.png' "$k")" $((k * 8)) $((k * 4)) 640 480
  done
  rm -f "$work/wide.v"
fi

new='{"width":640,"height":480}'
steps="--cmd layer.videoLayers.newVideoLayerFromFile --params {\"path\":\"$work/frames\",\"fps\":30}"
ours="$cli run --new $new $steps --cmd file.export.renderVideo --params {\"dir\":\"$work/ours\",\"format\":\"gif\"}"
# ImageMagick as users run it (its own palette per frame, dithered), and without the dither (the
# work ours does).
peer="$im $work/frames/f_*.png -delay 3 -loop 0 $work/im.gif"
plain="$im $work/frames/f_*.png +dither -colors 256 -delay 3 -loop 0 $work/im_plain.gif"

peer_threads="MAGICK_THREAD_LIMIT OMP_NUM_THREADS"
uptime
echo "$frames frames of 640 x 480 to an animated GIF (ms median, MB largest peak RSS, of $reps)"
pair_heading IM
for t in ${THREADS:-1 8}; do
  compare_pair "IM (dithered)" "$t" "$peer" "$ours"
  compare_pair "IM (+dither)" "$t" "$plain" "$ours"
done
uptime

# The mean PSNR of the frames of GIF $1 against the PNG frames.
psnr() {
  local gif=$1 k sum=0 db
  rm -rf "$work/split" && mkdir -p "$work/split"
  "$im" "$gif" -coalesce "$work/split/g_%04d.png"
  for ((k = 0; k < frames; k++)); do
    db=$("$im_compare" -metric PSNR "$work/frames/$(printf 'f_%04d.png' "$k")" \
      "$work/split/$(printf 'g_%04d.png' "$k")" null: 2>&1 || true)
    sum=$(echo "$sum + ${db%% *}" | bc -l)
  done
  printf '%.2f dB\n' "$(echo "$sum / $frames" | bc -l)"
}
echo "mean PSNR of a frame: ours $(psnr "$(ls "$work"/ours/*.gif | head -1)"), ImageMagick $(psnr "$work/im.gif")," \
  "with +dither $(psnr "$work/im_plain.gif")"
