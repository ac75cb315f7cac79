#!/usr/bin/env bash
# align_bench beside its peers on the same pictures (written by `align_bench --write-inputs`):
#   six 2000 × 1500 panorama frames: OpenCV's Stitcher registration (estimateTransform: features,
#     matching, bundle adjustment) and Hugin (pto_gen, cpfind --multirow, autooptimiser -a -l -s);
#   three 24 MP images on one canvas: enblend (seams and multi-band blending);
#   five 24 MP focus brackets: enfuse with contrast weighting and hard masks;
#   fifteen 24 MP layers: ImageMagick -evaluate-sequence median.
# The peers run file to file on a RAM disk, so their times include decoding and encoding; ostrel's
# figures are in memory. Each of ostrel's benchmarks also runs alone under /usr/bin/time for its
# peak resident memory (which includes its inputs). Wall time and peak memory are the median and
# largest of REPS (1) runs. The seam blend's output bytes are hashed as made on 1 and on 8 threads.
#
#   bench/align_compare.sh BUILD [WORK_DIR]   (BUILD holds bench/align_bench)
set -euo pipefail
build=${1:?usage: align_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-align-compare}
reps=${REPS:-1}
bench=$build/bench/align_bench
py=/usr/bin/python3  # Debian's python3-opencv lives beside the system interpreter
mkdir -p "$work"
source "$(dirname "$0")/im_policy.sh"
im_policy "$work"
if [[ ! -f $work/stack_14.ppm ]]; then
  "$bench" --write-inputs="$work"
  for i in 0 1 2; do convert "$work/blend_$i.pam" -compress lzw "$work/blend_$i.tif" && rm "$work/blend_$i.pam"; done
  for i in 0 1 2 3 4 5; do convert "$work/pano_$i.ppm" "$work/pano_$i.tif"; done
  for i in 0 1 2 3 4; do convert "$work/focus_$i.ppm" "$work/focus_$i.tif"; done
fi

source "$(dirname "$0")/timing.sh"

echo "== ostrel (in memory): time, then seconds peak_MiB of the whole process"
for b in BM_PanoramaRegistration BM_SeamBlend3x24MP BM_FocusFusion5x24MP BM_MedianStack15x24MP; do
  "$bench" --benchmark_filter="^$b/" 2>/dev/null | grep -E "^BM_"
  echo "  process: $(measure "$bench" --benchmark_filter="^$b/")"
done

for t in 1 8; do
  echo "seam blend bytes on $t thread(s), sha256: $("$bench" --seam-bytes=$t | sha256sum | cut -d' ' -f1)"
done

cat >"$work/stitch.py" <<EOT
import sys, cv2
images = [cv2.imread(f"$work/pano_{i}.ppm") for i in range(6)]
stitcher = cv2.Stitcher.create(cv2.Stitcher_PANORAMA)
status = stitcher.estimateTransform(images)
sys.exit(0 if status == cv2.Stitcher_OK else 1)
EOT
echo "== peers (file to file): seconds peak_MiB"
echo "read floor (cat of 6 frames):        $(measure sh -c "cat '$work'/pano_*.ppm > /dev/null")"
echo "OpenCV Stitcher.estimateTransform:   $(measure "$py" "$work/stitch.py")"
echo "Hugin pto_gen+cpfind+autooptimiser:  $(measure sh -c "cd '$work' && pto_gen -o a.pto pano_*.tif && cpfind --multirow -o b.pto a.pto && autooptimiser -a -l -s -o c.pto b.pto")"
echo "enblend (3 × 24 MP):                 $(measure enblend -o "$work/enblend.tif" "$work"/blend_0.tif "$work"/blend_1.tif "$work"/blend_2.tif)"
echo "enfuse (5 × 24 MP, contrast):        $(measure enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask -o "$work/enfuse.tif" "$work"/focus_0.tif "$work"/focus_1.tif "$work"/focus_2.tif "$work"/focus_3.tif "$work"/focus_4.tif)"
echo "ImageMagick median (15 × 24 MP):     $(measure sh -c "convert '$work'/stack_*.ppm -evaluate-sequence median '$work/median.ppm'")"
