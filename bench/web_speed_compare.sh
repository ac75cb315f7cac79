#!/usr/bin/env bash
# Save for Web's PNG-24, JPEG of an Adobe RGB photo and GIF beside their peers, whole processes from
# file to file, alternated round by round (compare_lib.sh), on one core (taskset -c 0) and on eight
# (-c 0-7), with the time, the peak resident memory and the file size of each against the peer's:
#   sfw-png24   Save for Web PNG-24 of the 24 MP photo      beside `vips copy … [strip]`
#   sfw-adobe   its JPEG Q 90 of the photo in Adobe RGB      beside `vips icc_transform … srgb` (Q 90)
#               (converted to sRGB, as Save for Web does by default)
#   sfw-gif     its GIF, 256 colours, diffusion dither       beside ImageMagick's
#                                                            `-dither FloydSteinberg -colors 256`
# The photo is bench/compare_lib.sh's 6,000 × 4,000 one; its Adobe RGB copy is made by libvips with
# the compatibleWithAdobeRGB1998 profile of icc-profiles-free, embedded. The PNG-24's deflate level
# is the default PNG writer's (level 6), so its file is smaller than libvips' zlib one at the same
# level: the size ratio is shown, not held equal.
#
#   bench/web_speed_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
#
# RUNS sets the rounds (3), JOBS the jobs (all), CORES the core sets ("0 0-7"); CLOCK=cpu gives the
# CPU time instead of the wall time. With RESULTS, the medians go through record.sh. Needs
# libvips-tools, ImageMagick and icc-profiles-free.
set -euo pipefail

build=$(cd "${1:?usage: web_speed_compare.sh BUILD [WORK_DIR]}" && pwd)
work=${2:-/dev/shm/ostrel-web-speed}
# shellcheck disable=SC2034  # runs, core_sets and clock are read by compare_lib.sh
runs=${RUNS:-3}
jobs=${JOBS:-sfw-png24 sfw-adobe sfw-gif}
# shellcheck disable=SC2034
core_sets=${CORES:-0 0-7}
# shellcheck disable=SC2034
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=$(cd "$here/../testdata" && pwd)
adobe_icc=${ADOBE_ICC:-/usr/share/color/icc/compatibleWithAdobeRGB1998.icc}
[[ -f $adobe_icc ]] || { echo "no Adobe RGB profile at $adobe_icc (icc-profiles-free)" >&2; exit 1; }
# shellcheck source=im_policy.sh
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
mkdir -p "$work"

photo=$work/photo.png adobe=$work/adobe.png
photo_24mp "$work" "$testdata"
[[ -f $adobe ]] || vips icc_transform "$photo" "$adobe" "$adobe_icc" --input-profile srgb

tools_of() {
  case $1 in
    sfw-gif) echo ours im ;;
    *) echo ours vips ;;
  esac
}

sfw() {  # input, params (without the path)
  cmd=("$cli" run "$1" --cmd file.export.saveForWebLegacy --params "{$2,\"path\":\"$out\"}")
}

# shellcheck disable=SC2034  # cmd and out are read by compare_lib.sh's measure
command_of() {  # job tool -> fills cmd[] and out
  local job=$1 tool=$2
  case $job in
    sfw-png24) out=$work/$job-$tool.png ;;
    sfw-adobe) out=$work/$job-$tool.jpg ;;
    sfw-gif) out=$work/$job-$tool.gif ;;
  esac
  case $job:$tool in
    sfw-png24:ours) sfw "$photo" '"format":"png24"' ;;
    sfw-png24:vips) cmd=(vips copy "$photo" "${out}[strip]") ;;
    sfw-adobe:ours) sfw "$adobe" '"format":"jpeg","quality":90' ;;
    sfw-adobe:vips) cmd=(vips icc_transform "$adobe" "${out}[Q=90]" srgb) ;;
    sfw-gif:ours) sfw "$photo" '"format":"gif","colors":256' ;;
    sfw-gif:im) cmd=("$im" "$photo" -dither FloydSteinberg -colors 256 "$out") ;;
  esac
}

run_rounds
print_table
