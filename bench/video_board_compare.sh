#!/usr/bin/env bash
# video_board_bench's cases, each in a process of its own under /usr/bin/time (wall time and peak
# resident memory), beside the peers doing the same work on the same pictures:
#   - the 300 rendered 1920 × 1080 frames written again as PNG files by ImageMagick, and made into a
#     looping animated GIF by ImageMagick (its own palette per frame) and by gifsicle (from
#     ImageMagick's single-frame GIFs, the assembly alone);
#   - the 20 artboard pages as JPEG files wrapped into a PDF by img2pdf;
#   - ImageMagick's -connected-components 8 on the same 400 MP mask (a PGM file).
# The peers' inputs are prepared outside their timing. ImageMagick runs with its own memory limits
# (IM_LIMITS, "-limit memory 2GiB -limit map 4GiB"), so that it spills its pixel cache into WORK_DIR
# instead of taking the machine's memory: put WORK_DIR on a disk with room (the 300 frames take
# about 4 GB as one MIFF file, the mask's pixel cache more). A run that takes longer than LIMIT
# seconds (1200) is stopped and reported as such.
#
#   bench/video_board_compare.sh [BENCH_BINARY] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:-$here/../build-release/bench/video_board_bench}
work=${2:-/dev/shm/ostrel-video-board-compare}
# ImageMagick itself, not a wrapper that may stand before it on the PATH.
im=$(command -v convert-im6.q16 || command -v magick || command -v convert)
source "$here/im_policy.sh"
im_scratch "$work"
limit=${LIMIT:-1200}
read -r -a im_limits <<<"${IM_LIMITS:--limit memory 2GiB -limit map 4GiB}"
mkdir -p "$work/im-tmp"
export MAGICK_TEMPORARY_PATH=$work/im-tmp

timed() {  # label, command...
  local label=$1 rc=0
  shift
  # time writes to a file of its own: the command's output, errors included, is thrown away.
  /usr/bin/time -o "$work/time.txt" -f '%e %M' timeout "$limit" "$@" >/dev/null 2>&1 || rc=$?
  if ((rc == 124)); then
    echo "$label: did not finish in $limit s"
  elif ((rc != 0)); then
    echo "$label: failed ($rc)"
  fi
  tail -1 "$work/time.txt" | awk -v l="$label" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    '{ printf "%s: %.2f s, %.0f MB peak (load %s)\n", l, $1, $2 / 1024, load }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for case in RenderPngSequence RenderGif ArtboardsToPdf Measure400Megapixels; do
  timed "ostrel $case" env OSTREL_BENCH_KEEP="$work/ours" "$bin" --benchmark_filter="^BM_$case/"
done

frames=("$work"/ours/png/clip_*.png)
"$im" "${im_limits[@]}" "${frames[@]}" "$work/frames.miff"
mkdir -p "$work/im-png"
timed "ImageMagick 300 frames to PNG" "$im" "${im_limits[@]}" "$work/frames.miff" "$work/im-png/f_%04d.png"
timed "ImageMagick 300 frames to an animated GIF" "$im" "${im_limits[@]}" "$work/frames.miff" -delay 3 -loop 0 "$work/im.gif"
mkdir -p "$work/single"
"$im" "${im_limits[@]}" "$work/frames.miff" "$work/single/f_%04d.gif"
timed "gifsicle assembling 300 GIF frames" sh -c "gifsicle --loopcount=forever --delay=3 '$work'/single/f_*.gif > '$work/gifsicle.gif'"
rm -rf "$work/single" "$work/im-png" "$work/frames.miff"

mkdir -p "$work/pages"
for k in $(seq -w 1 20); do cp "${frames[0]}" "$work/pages/p$k.png"; done
"$im" "${im_limits[@]}" "$work"/pages/p*.png -quality 84 "$work/pages/p%02d.jpg"
timed "img2pdf 20 JPEG pages" img2pdf "$work"/pages/p*.jpg -o "$work/img2pdf.pdf"
rm -rf "$work/pages"

timed "ImageMagick -connected-components 8 on 400 MP" \
  "$im" "${im_limits[@]}" "$work/ours/mask.pgm" -define connected-components:verbose=false -connected-components 8 null:
