#!/usr/bin/env bash
# Whole processes from file to file, ours and the peers alternated round by round (A B A B), on one
# core (taskset -c 0) and on eight (-c 0-7), with the wall time, the peak resident memory and the
# size of the file each one writes:
#   jpeg-png   24-megapixel JPEG photo to PNG          ostrel-cli convert / vips copy / ImageMagick
#   png-jpeg   24-megapixel PNG photo to JPEG, Q 90, 4:2:0 on every side
#   png-jpeg-6mp, png-jpeg-96mp   the same photo at 3,000 × 2,000 and at 12,000 × 8,000 (the band
#              road's memory as the width grows)
#   png-tiff   24-megapixel PNG photo to uncompressed TIFF
#   png-webp   24-megapixel PNG photo to lossy WebP, Q 80 (cwebp -q 80 as well)
#   flatten    the 10-layer 6,000 × 4,000 document of compose_bench to PNG: `convert` of the native
#              bundle, `vips composite` of the same layers as .v files, ImageMagick -flatten of PAMs
#   tiff-blur  Gaussian from TIFF: the photo as an uncompressed strip TIFF, blurred at σ SIGMA (4) to PPM
#   tiff-half  Image Size to 50 % (bicubic) from the same TIFF to PPM (vips resize with the cubic kernel)
#   late-text  PNG with text after IDAT → JPEG, Q 90: the photo written again by ImageMagick with
#              a comment, its text chunks after the image data
# Every input lives on a RAM disk. The medians are printed with the ratios the goals name
# (ours/peer: time, memory, size) and the machine's load before and after.
#
#   bench/stream_compare.sh BUILD-RELEASE [WORK_DIR]
#
# CLOCK=cpu gives the CPU time (user and system) instead of the wall time: on a machine others
# share, it is the fairer measure of a run pinned to one core. RUNS sets the rounds (5), JOBS the jobs (all of them), CORES the core sets ("0 0-7"), SIGMA the blur's radius (4). Needs
# libvips-tools, imagemagick and webp (peers only).
set -euo pipefail

build=${1:?usage: stream_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-stream-compare}
runs=${RUNS:-5}
jobs=${JOBS:-jpeg-png png-jpeg png-jpeg-6mp png-jpeg-96mp png-tiff png-webp flatten tiff-blur tiff-half late-text}
core_sets=${CORES:-0 0-7}
sigma=${SIGMA:-4}
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
im=$(command -v convert-im6.q16 || command -v convert || command -v magick)
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"
im_policy "$work"

# The 24-megapixel photo, as PNG and as a quality-90 JPEG; the layered document for flatten.
photo_24mp "$work" "$testdata"
photo=$work/photo.png
[[ " $jobs " != *" png-jpeg-6mp "* ]] || photo_sized "$work/photo-6mp.png" "$testdata" 3000 2000
[[ " $jobs " != *" png-jpeg-96mp "* ]] || photo_sized "$work/photo-96mp.png" "$testdata" 12000 8000
[[ -f $work/photo.jpg ]] || vips copy "$photo" "$work/photo.jpg[Q=90,subsample-mode=on]"
[[ " $jobs " != *" flatten "* ]] || flatten_inputs "$build" "$work"
[[ " $jobs " != *" tiff-"* || -f $work/photo.tif ]] || vips copy "$photo" "$work/photo.tif"
if [[ " $jobs " == *" late-text "* && ! -f $work/late.png ]]; then
  "$im" "$photo" -set comment "text after the image data" "$work/late.png"
  # The job means nothing unless a text chunk does follow the image data.
  pngcheck -v "$work/late.png" | awk '/chunk IDAT/ { idat = 1 } idat && /chunk (tEXt|zTXt|iTXt)/ { late = 1 } END { exit !late }' ||
    { echo "late.png has no text chunk after IDAT" >&2; exit 1; }
fi

# The commands of one job for one tool; the output file is the last argument but one of `out`.
command_of() {  # job tool -> prints nothing, fills cmd[] and out
  local job=$1 tool=$2
  case $job:$tool in
    jpeg-png:ours) out=$work/o-ours.png; cmd=("$cli" convert "$work/photo.jpg" "$out") ;;
    jpeg-png:vips) out=$work/o-vips.png; cmd=(vips copy "$work/photo.jpg" "$out") ;;
    jpeg-png:im) out=$work/o-im.png; cmd=("$im" "$work/photo.jpg" "$out") ;;
    png-jpeg:ours) out=$work/o-ours.jpg; cmd=("$cli" convert "$photo" "$out" --quality 90 --jpeg-subsampling 420) ;;
    png-jpeg:vips) out=$work/o-vips.jpg; cmd=(vips copy "$photo" "$out[Q=90,subsample-mode=on]") ;;
    png-jpeg:im) out=$work/o-im.jpg; cmd=("$im" "$photo" -quality 90 -sampling-factor 4:2:0 "$out") ;;
    png-jpeg-*:ours) out=$work/o-ours-${job#png-jpeg-}.jpg; cmd=("$cli" convert "$work/photo-${job#png-jpeg-}.png" "$out" --quality 90 --jpeg-subsampling 420) ;;
    png-jpeg-*:vips) out=$work/o-vips-${job#png-jpeg-}.jpg; cmd=(vips copy "$work/photo-${job#png-jpeg-}.png" "$out[Q=90,subsample-mode=on]") ;;
    png-jpeg-*:im) out=$work/o-im-${job#png-jpeg-}.jpg; cmd=("$im" "$work/photo-${job#png-jpeg-}.png" -quality 90 -sampling-factor 4:2:0 "$out") ;;
    png-tiff:ours) out=$work/o-ours.tif; cmd=("$cli" convert "$photo" "$out") ;;
    png-tiff:vips) out=$work/o-vips.tif; cmd=(vips copy "$photo" "$out") ;;
    png-tiff:im) out=$work/o-im.tif; cmd=("$im" "$photo" -compress none "$out") ;;
    png-webp:ours) out=$work/o-ours.webp; cmd=("$cli" convert "$photo" "$out" --quality 80) ;;
    png-webp:vips) out=$work/o-vips.webp; cmd=(vips copy "$photo" "$out[Q=80]") ;;
    png-webp:im) out=$work/o-im.webp; cmd=("$im" "$photo" -quality 80 "$out") ;;
    png-webp:cwebp) out=$work/o-cwebp.webp; cmd=(cwebp -quiet -q 80 "$photo" -o "$out") ;;
    flatten:ours) out=$work/f-ours.png; cmd=("$cli" convert "$work/doc.ostrel" "$out") ;;
    flatten:vips) out=$work/f-vips.png; cmd=(vips composite "${vips_inputs[*]}" "$out" "${vips_modes[*]}") ;;
    flatten:im) out=$work/f-im.png; cmd=("$im" "${im_args[@]}" -flatten "$out") ;;
    tiff-blur:ours) out=$work/b-ours.ppm; cmd=("$cli" run "$work/photo.tif" --cmd filter.blur.gaussianBlur --params "{\"radius\":$sigma}" --out "$out") ;;
    tiff-blur:vips) out=$work/b-vips.ppm; cmd=(vips gaussblur "$work/photo.tif" "$out" "$sigma") ;;
    tiff-blur:im) out=$work/b-im.ppm; cmd=("$im" "$work/photo.tif" -blur "0x$sigma" "$out") ;;
    tiff-half:ours) out=$work/h-ours.ppm; cmd=("$cli" run "$work/photo.tif" --cmd image.imageSize --params '{"width":3000,"height":2000,"resample":"bicubic"}' --out "$out") ;;
    tiff-half:vips) out=$work/h-vips.ppm; cmd=(vips resize "$work/photo.tif" "$out" 0.5 --kernel cubic) ;;
    tiff-half:im) out=$work/h-im.ppm; cmd=("$im" "$work/photo.tif" -filter Catrom -resize 3000x2000! "$out") ;;
    late-text:ours) out=$work/l-ours.jpg; cmd=("$cli" convert "$work/late.png" "$out" --quality 90 --jpeg-subsampling 420) ;;
    late-text:vips) out=$work/l-vips.jpg; cmd=(vips copy "$work/late.png" "$out[Q=90,subsample-mode=on]") ;;
    late-text:im) out=$work/l-im.jpg; cmd=("$im" "$work/late.png" -quality 90 -sampling-factor 4:2:0 "$out") ;;
    *) return 1 ;;
  esac
}

# The tools of a job, ours first; PEERS names the peers beside ours instead (all of them).
tools_of() {
  if [[ -n ${PEERS:-} ]]; then echo "ours $PEERS"; elif [[ $1 == png-webp ]]; then echo "ours vips im cwebp"; else echo "ours vips im"; fi
}

run_rounds
print_table
