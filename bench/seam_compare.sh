#!/usr/bin/env bash
# The peer of content_aware_bench's BM_SeamCarve: ImageMagick's -liquid-rescale (liblqr) takes the
# same 6,000 × 4,000 photo (the sample jpeg/orientation/Landscape_1.jpg laid side by side) to 80 %
# of its width, file to file from uncompressed PPM on a RAM disk. Prints wall time and peak resident
# memory of the whole process (/usr/bin/time); a run longer than LIMIT seconds (default 1800) is
# stopped and reported as such.
#
#   bench/seam_compare.sh [WORK_DIR]
set -euo pipefail
work=${1:-/dev/shm/ostrel-seam-compare}
limit=${LIMIT:-1800}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
im=""
for name in convert-im6.q16 convert-im7.q16 magick /usr/bin/convert; do
  path=$(command -v "$name") || continue
  if "$path" -version 2>/dev/null | grep -q ImageMagick; then im=$path; break; fi
done
[[ -n $im ]] || { echo "no ImageMagick found" >&2; exit 1; }
"$im" -list configure | grep -q 'DELEGATES.*lqr' || { echo "$im has no liblqr delegate" >&2; exit 1; }
source "$here/im_policy.sh"
im_scratch "$work"
vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/tiles.v" 4 4
vips crop "$work/tiles.v" "$work/in.ppm" 0 0 6000 4000
rm -f "$work/tiles.v"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
if out=$(/usr/bin/time -f '%e %M' timeout "$limit" "$im" "$work/in.ppm" -liquid-rescale '4800x4000!' \
  "$work/out.ppm" 2>&1 >/dev/null); then
  echo "$out" | tail -1 | awk '{ printf "ImageMagick -liquid-rescale 6000x4000 to 4800x4000: %.1f s, %.0f MB peak\n", $1, $2 / 1024 }'
else
  echo "ImageMagick -liquid-rescale did not finish within $limit s"
fi
