#!/usr/bin/env bash
# Invert, Levels, Hue/Saturation and a plug-in Invert of a 24 MP photo file to file, at 1 and 8 threads, beside
# libvips.
#
# The input is compare_lib.sh's 24 MP photo (6,000 × 4,000 RGB with sensor-like grain), as an
# uncompressed TIFF on a RAM disk, read and written as TIFF by both sides; and as PPM for us beside
# libvips' own .v format, where reading and writing cost least. The peers:
#   - Invert: `vips invert`;
#   - Levels (input black 20, white 230, no gamma): `vips linear` with the same stretch, rounded and
#     clipped to 8 bits (--uchar; the options before `--`, so that the negative offset is not one);
#   - Hue/Saturation (hue +30°, saturation +25): libvips has no such operation; vips_hue_peer.c runs
#     the nearest pipeline in one process (sRGB2HSV, the hue turned and the saturation scaled with
#     `linear`, HSV2sRGB), streaming as `vips` does;
#   - the plug-in Invert (the plug-in tests' invert.c, built here with clang for wasm32, installed
#     from its file in the same run): `vips invert`.
# Each row: wall time and peak resident memory of the whole process (/usr/bin/time), the sides taking
# turns REPS (5) times; times are medians, memory the largest peak, ratios ours / libvips. Runs of
# one thread are pinned to CPU $CPU (default 1) with VIPS_CONCURRENCY=1, runs of eight to CPUs 0-7.
#
# THREADS ("1 8"), FORMS ("tif ppm") and CASES ("invert levels hueSaturation pluginInvert") narrow
# the rows.
#
#   bench/point_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; a release build)
set -euo pipefail
build=${1:?usage: point_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-point-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-120}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/compare_lib.sh"
mkdir -p "$work"
photo_24mp "$work" "$testdata"
[[ -f $work/photo.tif ]] || vips copy "$work/photo.png" "$work/photo.tif"
[[ -f $work/photo.ppm ]] || vips copy "$work/photo.png" "$work/photo.ppm"
[[ -f $work/photo.v ]] || vips copy "$work/photo.png" "$work/photo.v"
# shellcheck disable=SC2046
cc -O2 -o "$work/vips_hue_peer" "$here/vips_hue_peer.c" $(pkg-config --cflags --libs vips)
clang-16 --target=wasm32 -O2 -nostdlib -Wl,--no-entry -I"$here/../docs" -o "$work/invert.wasm" \
  "$here/../libs/plugins/tests/fixtures/invert.c"

peer_threads=VIPS_CONCURRENCY
row() { printf '%-26s %2s %8s %6s %8s %8s %6s %8s %7s %7s %7s\n' "$@"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "File to file (ms median, MB largest peak RSS, of $reps; 6000 x 4000 RGB photo on a RAM disk)"
pair_heading vips
p=$work/photo o=$work/out
levels='{"inBlack":20,"inWhite":230}'
stretch=$(echo "scale=8; 255 / 210" | bc) lift=$(echo "scale=8; -20 * 255 / 210" | bc)
hue='{"hue":30,"saturation":25}'
install='{"path":"'$work/invert.wasm'"}'
cases=" ${CASES:-invert levels hueSaturation pluginInvert} "
for t in ${THREADS:-1 8}; do
  for form in ${FORMS:-tif ppm}; do
    # libvips reads and writes its own .v beside our PPM.
    v=$form && [[ $form == ppm ]] && v=v
    [[ $cases != *" invert "* ]] || compare_pair "invert $form" "$t" "vips invert $p.$v $o.$v" \
      "$cli run $p.$form --cmd image.adjustments.invert --out $o.$form"
    [[ $cases != *" levels "* ]] || compare_pair "levels $form" "$t" "vips linear --uchar $p.$v $o.$v -- $stretch $lift" \
      "$cli run $p.$form --cmd image.adjustments.levels --params $levels --out $o.$form"
    [[ $cases != *" hueSaturation "* ]] || compare_pair "hueSaturation $form" "$t" "$work/vips_hue_peer $p.$v $o.$v 30 1.25" \
      "$cli run $p.$form --cmd image.adjustments.hueSaturation --params $hue --out $o.$form"
    [[ $cases != *" pluginInvert "* ]] || compare_pair "plugin invert $form" "$t" "vips invert $p.$v $o.$v" \
      "$cli run $p.$form --cmd plugin.install --params $install --cmd plugin.run --params {\"id\":\"test.invert\"} --out $o.$form"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$o".*
