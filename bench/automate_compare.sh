#!/usr/bin/env bash
# The File > Automate photography commands beside their peers, file to file on a RAM disk:
#   a panorama of six overlapping 12 MP frames (align_bench's frames enlarged to 4000 × 3000):
#     ostrel-cli Ruvedozavi in the perspective layout (the frames are shifted views of one plane;
#     registration, warping, seams and multi-band blending, written as a flat TIFF) against
#     Hugin's command-line road (pto_gen, cpfind --multirow, autooptimiser -a -l -s -m,
#     pano_modify to a rectilinear canvas, nona, enblend);
#   a merge of three 24 MP brackets two stops apart (photo_bench's brackets as 16-bit TIFF):
#     ostrel-cli Vevud iv ADA Dez to a 32-bit EXR against luminance-hdr-cli with MTB alignment.
# Both sides decode their inputs and encode their result, so `cat` of the inputs stands for the
# floor. Wall time and peak resident memory are the median and largest of REPS (1) runs.
#
#   bench/automate_compare.sh BUILD [WORK_DIR]   (BUILD is a release build holding ostrel-cli,
#                                                 bench/align_bench and bench/photo_bench)
set -euo pipefail
build=${1:?usage: automate_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-automate-compare}
reps=${REPS:-1}
cli=$build/apps/ostrel-cli/ostrel-cli
mkdir -p "$work"
source "$(dirname "$0")/im_policy.sh"
im_policy "$work"
if [[ ! -f $work/pano12_5.tif ]]; then
  "$build/bench/align_bench" --write-inputs="$work" >/dev/null
  for i in 0 1 2 3 4 5; do convert "$work/pano_$i.ppm" -filter Lanczos -resize 4000x3000! "$work/pano12_$i.tif"; done
  rm -f "$work"/blend_* "$work"/focus_* "$work"/stack_*
fi
if [[ ! -f $work/bracket_p2.tif ]]; then
  "$build/bench/photo_bench" --write-inputs="$work" >/dev/null
  for b in m2 0 p2; do convert "$work/bracket_$b.ppm" -depth 16 "$work/bracket_$b.tif" && rm "$work/bracket_$b.ppm"; done
fi

source "$(dirname "$0")/timing.sh"

frames=$(printf '"%s",' "$work"/pano12_{0..5}.tif)
brackets="\"$work/bracket_m2.tif\",\"$work/bracket_0.tif\",\"$work/bracket_p2.tif\""
new='{"width":8,"height":8}'
echo "== panorama of 6 × 12 MP frames: seconds peak_MiB"
echo "read floor (cat of the frames):      $(measure sh -c "cat '$work'/pano12_*.tif > /dev/null")"
echo "ostrel-cli Ruvedozavi:               $(measure "$cli" run --new "$new" --cmd file.automate.ruvedozavi \
  --params "{\"paths\":[${frames%,}],\"layout\":\"perspective\"}" --out "$work/ostrel_pano.tif")"
echo "Hugin (cpfind … nona, enblend):      $(measure sh -c "cd '$work' && rm -f hugin_* && \
  pto_gen -o a.pto pano12_*.tif && cpfind --multirow -o b.pto a.pto && \
  autooptimiser -a -l -s -m -o c.pto b.pto && pano_modify --projection=0 --canvas=AUTO -o d.pto c.pto && \
  nona -m TIFF_m -o hugin_ d.pto && enblend -o hugin_pano.tif hugin_0*.tif")"
echo "== HDR merge of 3 × 24 MP brackets: seconds peak_MiB"
echo "read floor (cat of the brackets):    $(measure sh -c "cat '$work'/bracket_*.tif > /dev/null")"
echo "ostrel-cli Vevud iv ADA Dez (EXR):   $(measure "$cli" run --new "$new" --cmd file.automate.mergeToHdrPro \
  --params "{\"paths\":[$brackets],\"exposures\":[-2,0,2]}" --out "$work/ostrel_hdr.exr")"
echo "luminance-hdr-cli (MTB, EXR):        $(measure luminance-hdr-cli -a MTB -e -2,0,2 -s "$work/lhdr.exr" \
  "$work/bracket_m2.tif" "$work/bracket_0.tif" "$work/bracket_p2.tif")"
