#!/usr/bin/env bash
# Printing a 24 MP photo to PDF: `ostrel-cli run` with file.print to an output file (the document
# opened, laid out on a page, its image deflated into a one-page PDF), beside img2pdf wrapping the
# same picture. img2pdf is given a PNG, which it re-deflates as we do (a JPEG it would copy as it is,
# which is no comparison). Each row: wall time and peak resident memory (/usr/bin/time), the median
# of REPS (3) runs, and the PDF's size; then both PDFs are drawn by pdftoppm and compared, so a fast
# wrong page shows.
#
#   bench/print_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
set -euo pipefail
build=${1:?usage: print_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-print-compare}
reps=${REPS:-3}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
command -v img2pdf >/dev/null || { echo "img2pdf is missing (tools/deps installs it)" >&2; exit 1; }
mkdir -p "$work"
photo=$work/photo.png
if [ ! -f "$photo" ]; then
  # 6000 × 4000 of smooth gradients with noise: compresses like a photo, not like a flat fill.
  convert -size 6000x4000 gradient:'#203040-#e0c080' \( -size 6000x4000 xc: +noise Random -blur 0x1 \) \
    -compose blend -define compose:args=15 -composite -depth 8 -type TrueColor "$photo"
fi

run() {  # label, command…: prints "label seconds peak-MiB"
  local label=$1
  shift
  local times=() mems=()
  for _ in $(seq "$reps"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r t m <"$work/time.txt"
    times+=("$t")
    mems+=("$m")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p")
  m=$(printf '%s\n' "${mems[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p")
  printf '%-28s %8.2f s %8.0f MiB\n' "$label" "$t" "$((m / 1024))"
}

# 72 ppi: the page is the picture's size in points, as img2pdf makes it.
run "ostrel-cli file.print" "$cli" run "$photo" --cmd file.print \
  --params "{\"output\":\"$work/ours.pdf\",\"paper\":[6000,4000]}"
run "img2pdf" img2pdf "$photo" -o "$work/img2pdf.pdf"
printf '%-28s %8s bytes\n' "ostrel PDF" "$(stat -c %s "$work/ours.pdf")" "img2pdf PDF" "$(stat -c %s "$work/img2pdf.pdf")"
# img2pdf takes an unmarked PNG for 96 ppi, we for 72: draw both pages at one pixel size.
pdftoppm -scale-to-x 1500 -scale-to-y 1000 -singlefile "$work/ours.pdf" "$work/ours"
pdftoppm -scale-to-x 1500 -scale-to-y 1000 -singlefile "$work/img2pdf.pdf" "$work/theirs"
printf '%-28s %s\n' "pages drawn, PSNR" "$(compare -metric PSNR "$work/ours.ppm" "$work/theirs.ppm" null: 2>&1 || true)"
