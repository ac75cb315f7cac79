#!/usr/bin/env bash
# The PNG writer: its speed on photographs beside the build before the shared libraries and beside
# the peers, and the size of its graphics files beside the peers' files of the same layout. Every
# file ours writes of an RGB picture must be colour type 2 at 8 bits (the picture's own layout).
#   ppm-png    the 24-megapixel photo (6,000 × 4,000) from PPM to PNG        ostrel-cli convert
#   jpeg-png   the same photo as a quality-90 JPEG to PNG                     / BASELINE / vips copy
#              Whole processes on one core (CPU 1) and on eight (CPUs 0-7), ours, BASELINE's program
#              (when given) and the peers (PEERS, "vips" by default; "vips im" adds ImageMagick)
#              alternated run by run, RUNS (5) rounds; the medians of the wall time (CLOCK=cpu: of the
#              CPU time, user and system). Ours must write the bytes BASELINE writes.
#   page       the text page of text_raster_compare.sh (2,480 × 3,508, 12 pt DejaVu Sans at 300 ppi,
#              black on white) made and written by `ostrel-cli run --new … --out` beside pango-view's
#              page, whole processes on one core and on eight (CPU 1, CPUs 0-7), RUNS rounds: the
#              wall time, the peak resident memory and the bytes (page/CORES/TOOL/s and /MiB,
#              page/TOOL/bytes). Beside them the same pixels as others write them at colour type 2:
#              ImageMagick (`convert page.png -strip PNG24:…`, libpng's adaptive filters at
#              ImageMagick's level) and libvips (`vips copy`); and pango-view's own page written
#              again by `ostrel-cli convert` (page-pango/ours/bytes), ours on the peer's pixels
#   screen     a screenshot-like picture (1,920 × 1,080: a title bar, a side bar with a selected row,
#              a pane of text and four buttons, in nine flat colours, the text unsmoothed) drawn by
#              ImageMagick as a 24-bit PNG, written again by `ostrel-cli convert` beside
#              `vips copy screen.png …` (RGB as it is) and `convert screen.png -strip PNG24:…`;
#              screen-aa the same with smoothed text (710 colours)
# The sizes are recorded in bytes, the times in seconds, under JOB/CORES/TOOL (page/ours/bytes …).
#
#   bench/png_write_compare.sh BUILD-RELEASE [WORK_DIR]
#
# JOBS picks the jobs ("ppm-png jpeg-png page screen"), CORES the core sets ("1 0-7"). Needs
# libvips-tools, imagemagick, pango1.0-tools, pngcheck and the DejaVu fonts.
set -euo pipefail
build=${1:?usage: png_write_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-png-write-compare}
runs=${RUNS:-5}
want=" ${JOBS:-ppm-png jpeg-png page screen} "
core_sets=${CORES:-1 0-7}
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
baseline=${BASELINE:-}
im=$(command -v convert-im6.q16 || command -v convert)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/im_policy.sh"
source "$here/compare_lib.sh"
mkdir -p "$work"
im_policy "$work"
landscape_24mp "$work/photo.ppm" "$here/../testdata"
[[ -f $work/photo.jpg ]] || vips copy "$work/photo.ppm" "$work/photo.jpg[Q=90,subsample-mode=on]"

command_of() {  # job tool -> fills cmd[] and out
  local job=$1 tool=$2 in=$work/photo.ppm
  [[ $job == ppm-png ]] || in=$work/photo.jpg
  out=$work/$job-$tool.png
  case $tool in
    ours) cmd=("$cli" convert "$in" "$out") ;;
    baseline) cmd=("$baseline" convert "$in" "$out") ;;
    vips) cmd=(vips copy "$in" "$out") ;;
    im) cmd=("$im" "$in" "$out") ;;
  esac
}
tools_of() { echo "ours ${baseline:+baseline} ${PEERS:-vips}"; }
declare -A written
checked_output() {
  written[$1/$2]=$(sha256sum "$3" | cut -d' ' -f1)
  record "$1/$2/bytes" "$(stat -c %s "$3")"
  rm -f "$3"
}

jobs=""
for job in ppm-png jpeg-png; do [[ $want != *" $job "* ]] || jobs+=" $job"; done
if [[ -n $jobs ]]; then
  run_rounds
  print_table
  if [[ -n $baseline ]]; then
    for job in $jobs; do
      [[ ${written[$job/ours]} == "${written[$job/baseline]}" ]] || { echo "$job: ours and the baseline's files differ" >&2; exit 1; }
      echo "$job: ours writes the baseline's bytes (${written[$job/ours]:0:16}…)"
    done
  fi
fi

# size JOB TOOL FILE: the file's size, printed and recorded.
size_of() {
  local bytes
  bytes=$(stat -c %s "$3")
  printf '%-10s %-7s %10d B\n' "$1" "$2" "$bytes"
  record "$1/$2/bytes" "$bytes"
}

# rgb8 LABEL FILE: fails unless the PNG is colour type 2 at 8 bits, as pngcheck reads it.
rgb8() {
  local said
  said=$(pngcheck "$2") || { echo "$1: pngcheck: $said" >&2; exit 1; }
  [[ $said == *"24-bit RGB"* ]] || { echo "$1: not 8-bit RGB (colour type 2): $said" >&2; exit 1; }
}

# same_pixels LABEL A B: fails unless the two files hold the same 8-bit RGB samples.
same_pixels() {
  [[ $("$im" "$2" -depth 8 rgb:- | sha256sum) == $("$im" "$3" -depth 8 rgb:- | sha256sum) ]] ||
    { echo "$1: $2 does not hold the pixels of $3" >&2; exit 1; }
}

if [[ $want == *" page "* ]]; then
  # Its time and peak memory beside pango-view's, recorded by text_raster_compare.sh under page/CORES/TOOL.
  JOBS=page RUNS="$runs" CORES="$core_sets" bash "$here/text_raster_compare.sh" "$build" "$work/page"
  page=$work/page/page-ours.png
  rgb8 "page (ours)" "$page"
  "$im" "$page" -strip "PNG24:$work/page-im.png"
  vips copy "$page" "$work/page-vips.png"
  "$cli" convert "$work/page/page-pango.png" "$work/page-pango-ours.png" >/dev/null
  for f in "$work/page-im.png" "$work/page-vips.png"; do rgb8 "page ($f)" "$f" && same_pixels page "$f" "$page"; done
  rgb8 "pango-view's page (ours)" "$work/page-pango-ours.png"
  same_pixels "pango-view's page" "$work/page-pango-ours.png" "$work/page/page-pango.png"
  size_of page ours "$page"
  size_of page pango "$work/page/page-pango.png"
  size_of page im "$work/page-im.png"
  size_of page vips "$work/page-vips.png"
  size_of page-pango ours "$work/page-pango-ours.png"
fi

if [[ $want == *" screen "* ]]; then
  for kind in screen screen-aa; do
    shot=$work/$kind.png
    if [[ ! -f $shot ]]; then
      draw=(-size 1920x1080 xc:'#f3f3f3' -font DejaVu-Sans -fill '#2b579a' -draw 'rectangle 0,0 1919,39')
      [[ $kind == screen-aa ]] || draw=(+antialias "${draw[@]}")
      draw+=(-fill white -pointsize 15 -annotate +16+26 'Project Atlas — Settings' -fill '#e6e6e6'
             -draw 'rectangle 0,40 279,1079' -fill '#c8c8c8' -draw 'line 280,40 280,1079')
      for i in $(seq 0 19); do
        y=$((80 + i * 36))
        ((i != 3)) || draw+=(-fill '#cce4f7' -draw "rectangle 0,$((y - 22)) 279,$((y + 10))")
        draw+=(-fill '#333333' -pointsize 14 -annotate "+24+$y" "Menu item number $i")
      done
      for i in $(seq 0 24); do
        draw+=(-fill '#222222' -pointsize 14 -annotate "+320+$((100 + i * 34))"
               "Line $i of the preferences pane: the option, its value and a short note about what it changes.")
      done
      for i in 0 1 2 3; do
        x=$((320 + i * 180))
        draw+=(-fill '#0078d4' -draw "roundrectangle $x,980 $((x + 160)),1016 4,4" -fill white -pointsize 14
               -annotate "+$((x + 40))+1004" "Button $i")
      done
      # Drawn at ImageMagick's 16 bits, stored at 8 as 24-bit RGB: the file ours reads opens as an
      # RGB document.
      "$im" "${draw[@]}" -alpha off -depth 8 -strip "PNG24:$shot"
    fi
    echo "$kind: $("$im" "$shot" -format '%w × %h, %k colours' info:-)"
    "$cli" convert "$shot" "$work/$kind-ours.png" >/dev/null
    vips copy "$shot" "$work/$kind-vips.png"
    "$im" "$shot" -strip "PNG24:$work/$kind-im.png"
    size_of "$kind" ours "$work/$kind-ours.png"
    size_of "$kind" vips "$work/$kind-vips.png"
    size_of "$kind" im "$work/$kind-im.png"
    for f in ours vips im; do
      rgb8 "$kind ($f)" "$work/$kind-$f.png"
      same_pixels "$kind" "$work/$kind-$f.png" "$shot"
    done
  done
fi
