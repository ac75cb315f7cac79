#!/usr/bin/env bash
# 10,000 glyph outlines of Inter rasterised at 16 and 64 pixels per em: text_bench's rows for our
# rasteriser and for FreeType in the same process, then ftbench (freetype2-demos) loading and
# rendering every glyph of the same font unhinted (-f 2), which prints its time per glyph.
#
#   bench/text_raster_compare.sh BUILD   (BUILD holds bench/text_bench)
set -euo pipefail
build=${1:?usage: text_raster_compare.sh path/to/release-build}
font=/usr/share/fonts/opentype/inter/Inter-Regular.otf
"$build/bench/text_bench" --benchmark_filter='Rasterise' --benchmark_min_time=1
if command -v ftbench >/dev/null; then
  for size in 16 64; do
    echo "ftbench at $size px:"
    ftbench -p -f 2 -s "$size" -t 2 -b c "$font" | grep -i -E 'render|glyph'
  done
fi
