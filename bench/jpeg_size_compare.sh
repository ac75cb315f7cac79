#!/usr/bin/env bash
# JPEG file sizes beside ImageMagick's, at the qualities 85, 90, 95 and 100 and the samplings 4:2:0
# and 4:4:4, of two pictures without metadata: the sample photo jpeg/orientation/Landscape_1.jpg
# (1,800 × 1,200) and red text on white (Pillow's bitmap font at four times its size, 768 × 256).
# Each file is also held against the source: its PSNR, ours and ImageMagick's.
#
# ImageMagick runs twice: as it comes (its quantised coefficients are its own, from the float DCT
# below quality 95, so its PSNR differs from ours) and with -define jpeg:dct-method=islow, libjpeg's
# integer DCT as ours, where both files hold the same coefficients and the same PSNR and differ
# only by their Huffman coding: that is the comparison at the same PSNR.
#
#   bench/jpeg_size_compare.sh BUILD [WORK_DIR]
#
# With RESULTS naming a file, the figures go there too: jpeg/PICTURE/Q/SAMPLING/{ours,im,islow}/bytes
# and .../{ours,im}/dB, and jpeg/worst/{ours,islow}/bytes for the setting where ours ÷ ImageMagick's
# at the same PSNR is largest. Needs ImageMagick and Pillow.
set -euo pipefail
build=$(cd "${1:?usage: jpeg_size_compare.sh BUILD [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${2:-/dev/shm/ostrel-jpeg-size}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
source "$here/record.sh"
convert=$(pick_im convert-im6.q16 convert magick)
compare=$(pick_im compare-im6.q16 compare)
im_scratch "$work"

"$convert" "$here/../testdata/jpeg/orientation/Landscape_1.jpg" -strip "$work/photo.png"
/usr/bin/python3 - "$work/text.png" <<'PY'
import sys
from PIL import Image, ImageDraw
small = Image.new("RGB", (192, 64), "white")
draw = ImageDraw.Draw(small)
for line, words in enumerate(("Red text on white,", "thin strokes where", "halved colour shows.")):
    draw.text((6, 6 + 18 * line), words, fill=(220, 0, 0))
small.resize((768, 256), Image.NEAREST).save(sys.argv[1])
PY

psnr() { "$compare" -metric PSNR "$1" "$2" null: 2>&1 || true; }
worst_ratio=0 worst_ours="" worst_islow=""
printf '%-6s %4s %5s %10s %10s %6s %9s %9s %10s %6s\n' picture Q samp ours IM ratio "ours dB" "IM dB" IM-islow ratio
for picture in photo text; do
  for q in 85 90 95 100; do
    for sampling in 420 444; do
      factor=$([[ $sampling == 420 ]] && echo 2x2 || echo 1x1)
      key=jpeg/$picture/$q/$sampling
      "$cli" convert "$work/$picture.png" "$work/ours.jpg" --quality "$q" --jpeg-subsampling "$sampling" 2>/dev/null
      "$convert" "$work/$picture.png" -quality "$q" -sampling-factor "$factor" "$work/im.jpg"
      "$convert" "$work/$picture.png" -quality "$q" -sampling-factor "$factor" -define jpeg:dct-method=islow \
        "$work/islow.jpg"
      ours=$(stat -c %s "$work/ours.jpg") im=$(stat -c %s "$work/im.jpg") islow=$(stat -c %s "$work/islow.jpg")
      ours_db=$(psnr "$work/$picture.png" "$work/ours.jpg") im_db=$(psnr "$work/$picture.png" "$work/im.jpg")
      ratio=$(awk -v a="$ours" -v b="$im" 'BEGIN { printf "%.4f", a / b }')
      same=$(awk -v a="$ours" -v b="$islow" 'BEGIN { printf "%.4f", a / b }')
      printf '%-6s %4s %5s %10s %10s %6s %9.2f %9.2f %10s %6s\n' "$picture" "$q" "$sampling" "$ours" "$im" "$ratio" \
        "$ours_db" "$im_db" "$islow" "$same"
      record "$key/ours/bytes" "$ours"
      record "$key/im/bytes" "$im"
      record "$key/islow/bytes" "$islow"
      record "$key/ours/dB" "$ours_db"
      record "$key/im/dB" "$im_db"
      if awk -v r="$same" -v w="$worst_ratio" 'BEGIN { exit !(r > w) }'; then
        worst_ratio=$same worst_ours=$ours worst_islow=$islow
      fi
    done
  done
done
record jpeg/worst/ours/bytes "$worst_ours"
record jpeg/worst/islow/bytes "$worst_islow"
echo "largest ratio at the same PSNR: $worst_ratio"
