#!/usr/bin/env bash
# A 15° canvas rotation and a Gaussian blur read from TIFF, file to file on a 24-megapixel photo,
# beside libvips, on one core (taskset -c 0) and on eight (-c 0-7), the tools alternated round by
# round, with the medians of the wall time and of the peak resident memory:
#   rotate     the photo of geometry_cores_compare.sh (PPM for us, .v for vips) turned 15° (bicubic)
#   tiff-blur  the photo of stream_compare.sh as an uncompressed strip TIFF, blurred at σ SIGMA to PPM
# With a second build (OLD, an earlier commit's release build) its runs take their turn beside ours
# and vips, and its outputs are compared with ours byte for byte: a speed-up must not change a pixel.
#
#   bench/rotate_blur_compare.sh BUILD-RELEASE [OLD-BUILD-RELEASE] [WORK_DIR]
#
# RUNS sets the rounds (5), JOBS the jobs ("rotate tiff-blur"), CORES the core sets ("0 0-7"),
# SIGMA the blur's radius (1), CLOCK=cpu the CPU time instead of the wall time. Needs libvips-tools.
set -euo pipefail

build=${1:?usage: rotate_blur_compare.sh path/to/build-release [old build] [work dir]}
old=${2:-}
work=${3:-/dev/shm/ostrel-rotate-blur}
runs=${RUNS:-5}
jobs=${JOBS:-rotate tiff-blur}
core_sets=${CORES:-0 0-7}
sigma=${SIGMA:-1}
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
old_cli=${old:+$old/apps/ostrel-cli/ostrel-cli}
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

if [[ " $jobs " == *" rotate "* ]]; then
  landscape_24mp "$work/land.ppm" "$testdata"
  [[ -f $work/land.v ]] || vips copy "$work/land.ppm" "$work/land.v"
fi
if [[ " $jobs " == *" tiff-blur "* && ! -f $work/photo.tif ]]; then
  photo_24mp "$work" "$testdata"
  vips copy "$work/photo.png" "$work/photo.tif"
  rm -f "$work/photo.png"
fi

# The command of one job for one tool: fills cmd[] and out.
command_of() {
  local job=$1 tool=$2 bin=$cli
  [[ $tool != old ]] || bin=$old_cli
  case $job:$tool in
    rotate:ours | rotate:old)
      out=$work/r-$tool.ppm
      cmd=("$bin" run "$work/land.ppm" --cmd image.rotation.arbitrary --params '{"angle":15}' --out "$out") ;;
    rotate:vips) out=$work/r-vips.v; cmd=(vips rotate "$work/land.v" "$out" 15) ;;
    tiff-blur:ours | tiff-blur:old)
      out=$work/b-$tool.ppm
      cmd=("$bin" run "$work/photo.tif" --cmd filter.blur.gaussianBlur --params "{\"radius\":$sigma}" --out "$out") ;;
    tiff-blur:vips) out=$work/b-vips.ppm; cmd=(vips gaussblur "$work/photo.tif" "$out" "$sigma") ;;
    *) return 1 ;;
  esac
}

tools_of() { [[ -n $old ]] && echo "ours old vips" || echo "ours vips"; }

# The old build's output, held against ours.
checked_output() {  # job tool file
  [[ $2 == old ]] || return 0
  local mine=${3/-old./-ours.}
  [[ ! -f $mine ]] || cmp -s "$mine" "$3" || { echo "$1: ours and the old build's output differ" >&2; exit 1; }
}

run_rounds
print_table
