#!/usr/bin/env bash
# AVIF decode and encode of a 24 MP photo, whole processes, beside libvips's heifload and heifsave
# (--compression av1), on one core and on eight.
#
# The input is a 6,000 × 4,000 RGB photo (jpeg/orientation/Landscape_1.jpg laid side by side) as
# uncompressed PPM on a RAM disk, and every tool writes PPM there when it decodes. Both sides go
# through Debian's libheif (dav1d to decode, aom to encode); the rows are:
#   - decode: the AVIF that `vips heifsave -Q 60` makes of the photo, to PPM, by
#     `ostrel-cli convert` and `vips heifload`;
#   - encode at quality 60: `ostrel-cli convert … --quality 60` and `vips heifsave -Q 60 --effort 3`
#     (effort 3 is aom speed 6, libheif's own default, which ours keeps; both 4:2:0 at this quality);
#   - lossless encode: `ostrel-cli convert` without --quality and `vips heifsave --lossless --effort 3`.
# Each row: the median wall time, the largest peak resident memory (/usr/bin/time) and the median CPU
# time of REPS (3) runs, the two sides taking turns, pinned with taskset (CPU $CPU, default 1, for one
# thread; CPUs 0-7 for eight, or the set CORES names, 7-14 say) and VIPS_CONCURRENCY set to the
# threads; then ours ÷ vips. The file sizes of the encodes follow, with the PSNR of the lossy files
# against the photo. A run is cut at TIMEOUT seconds (600).
#
# With HEIF_ENC=1 the quality-60 encode is also held against libheif's own heif-enc (-q 60, aom at
# speed 6 with as many threads as the row, as ours), fed a PNG stored without compression so that
# its reading costs little.
# THREADS picks the thread counts ("1 8"), ROWS the rows ("decode q60 lossless").
#
#   bench/avif_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli, a release build)
set -euo pipefail
build=${1:?usage: avif_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-avif-compare}
reps=${REPS:-3}
limit=${TIMEOUT:-600}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
source "$here/im_policy.sh"
[[ -z ${CORES:-} ]] || cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "$CORES"; }
compare=$(pick_im compare-im6.q16 compare)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
im_policy "$work"
landscape_24mp "$work/photo.ppm" "$testdata"
rows=" ${ROWS:-decode q60 lossless} "
[[ -z ${HEIF_ENC:-} ]] || vips pngsave "$work/photo.ppm" "$work/photo.png" --compression 0
VIPS_CONCURRENCY=8 vips heifsave "$work/photo.ppm" "$work/photo.avif" --compression av1 -Q 60 --effort 3

peer_threads="VIPS_CONCURRENCY"
row() { printf '%-16s %2s %9s %7s %9s %9s %7s %9s %7s %7s %7s\n' "$@"; }

echo "load: $(uptime)"
row case th "vips ms" "MiB" "cpu ms" "ours ms" "MiB" "cpu ms" "t x" "m x" "cpu x"
for t in ${THREADS:-1 8}; do
  [[ $rows != *" decode "* ]] || compare_pair decode "$t" "vips heifload $work/photo.avif $work/vips.ppm" \
    "$cli convert $work/photo.avif $work/ours.ppm"
  [[ $rows != *" q60 "* ]] || compare_pair "encode q60" "$t" \
    "vips heifsave $work/photo.ppm $work/vips60.avif --compression av1 -Q 60 --effort 3" \
    "$cli convert $work/photo.ppm $work/ours60.avif --quality 60"
  [[ $rows != *" q60 "* || -z ${HEIF_ENC:-} ]] || compare_pair "encode q60 heif-enc" "$t" \
    "heif-enc -q 60 -p speed=6 -p threads=$t -o $work/heif60.avif $work/photo.png" \
    "$cli convert $work/photo.ppm $work/ours60.avif --quality 60"
  [[ $rows != *" lossless "* ]] || compare_pair "encode lossless" "$t" \
    "vips heifsave $work/photo.ppm $work/vipsll.avif --compression av1 --lossless --effort 3" \
    "$cli convert $work/photo.ppm $work/oursll.avif"
done

psnr() {  # file.avif: its PSNR against the photo, decoded by vips
  vips heifload "$1" "$work/check.ppm"
  "$compare" -metric PSNR "$work/photo.ppm" "$work/check.ppm" null: 2>&1 | cut -d' ' -f1 || true
}
echo "file sizes (bytes) and PSNR against the photo (dB):"
for f in vips60 ours60 heif60 vipsll oursll; do
  [[ -f $work/$f.avif ]] || continue
  printf '  %-7s %10d  %s\n' "$f" "$(stat -c %s "$work/$f.avif")" "$(psnr "$work/$f.avif")"
done
echo "load: $(uptime)"
