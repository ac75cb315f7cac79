#!/usr/bin/env bash
# Merge to HDR with a global tone map to 8 bits, of three 6 MP brackets two stops apart
# (photo_bench's scene at 3000 × 2000, as 16-bit TIFF), at 1 and 8 threads, beside luminance-hdr-cli
# doing the same: MTB alignment, the merge, Reinhard's global operator (reinhard02, the one ours
# names Highlight Compression) and an 8-bit TIFF. Both sides decode their inputs and encode their
# result. Each row: the median wall time, the largest peak resident memory and the median CPU time of
# REPS (5) runs taken in turn, with ours / luminance-hdr-cli; then the PSNR of our picture against
# the exact tone map of the scene (photo_bench --write-reference), so that a fast but poor merge,
# curve or table shows. One thread is CPU $CPU (default 1), eight are CPUs 0-7 (oneTBB and
# luminance-hdr-cli's OpenMP size their pools to the CPUs a process may use).
#
#   bench/hdr_tone_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli and bench/photo_bench)
# THREADS picks the thread counts ("1 8").
set -euo pipefail
build=${1:?usage: hdr_tone_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-hdr-tone-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-300}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$build" && pwd)
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
im_scratch "$work"
size=3000x2000
if [[ ! -f $work/bracket_p2.tif ]]; then
  "$build/bench/photo_bench" --size=$size --write-inputs="$work" >/dev/null
  for b in m2 0 p2; do "$im" "$work/bracket_$b.ppm" -depth 16 "$work/bracket_$b.tif" && rm "$work/bracket_$b.ppm"; done
  rm -f "$work/picture.ppm"
  "$build/bench/photo_bench" --size=$size --write-reference="$work/exact.ppm"
fi

brackets="\"$work/bracket_m2.tif\",\"$work/bracket_0.tif\",\"$work/bracket_p2.tif\""
params="{\"paths\":[$brackets],\"exposures\":[-2,0,2],\"mode\":\"8\",\"method\":\"highlightCompression\"}"
ours="$cli run --new {\"width\":8,\"height\":8} --cmd file.automate.mergeToHdrPro --params $params --out $work/ours.tif"
peer="luminance-hdr-cli -a MTB -e -2,0,2 --tmo reinhard02 -o $work/lhdr.tif $work/bracket_m2.tif $work/bracket_0.tif $work/bracket_p2.tif"

peer_threads="OMP_NUM_THREADS"
uptime
echo "HDR merge and global tone map of 3 x 6 MP (ms median, MB largest peak RSS, of $reps)"
pair_heading LHDR
for t in ${THREADS:-1 8}; do
  compare_pair "merge + tone map" "$t" "$peer" "$ours"
done
uptime
psnr() { "$im_compare" -quiet -metric PSNR "$work/exact.ppm" "$1" null: 2>&1 | awk '{ print $1 " dB" }' || true; }
# The reference is the formula ours names; luminance-hdr-cli's reinhard02 keys and scales the
# picture its own way, so its figure says how far apart the two operators are, not its quality.
echo "PSNR against the exact tone map: ours $(psnr "$work/ours.tif") (luminance-hdr-cli's reinhard02 $(psnr "$work/lhdr.tif"))"
