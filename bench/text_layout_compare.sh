#!/usr/bin/env bash
# The placeholder paragraph laid out by pango-view (DejaVu Sans 12, wrapped at 400 pixels, 72 dpi,
# rendering to a throw-away PNG) and by hb-view (the same font file at 12 pixels, one unwrapped
# line: HarfBuzz shapes and draws, it does not break lines) N times in one loop each, beside
# text_layout_bench's cold and warm rows. Their figures are whole processes (start-up, fonts,
# layout and a small render): they bound from above what one layout costs there.
#
#   bench/text_layout_compare.sh BUILD   (BUILD holds bench/text_layout_bench)
set -euo pipefail
build=${1:?usage: text_layout_compare.sh path/to/release-build}
n=${N:-50}
text="Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum."
out=$(mktemp --suffix=.png)
trap 'rm -f "$out"' EXIT
"$build/bench/text_layout_bench" --benchmark_min_time=0.5
if command -v pango-view >/dev/null; then
  start=$(date +%s%N)
  for _ in $(seq "$n"); do
    pango-view -q --font="DejaVu Sans 12" --dpi=72 --width=400 --wrap=word --text="$text" -o "$out"
  done
  end=$(date +%s%N)
  echo "pango-view per run: $(( (end - start) / n / 1000 )) us (whole process)"
fi
if command -v hb-view >/dev/null; then
  start=$(date +%s%N)
  for _ in $(seq "$n"); do
    hb-view --font-size=12 --output-format=png -o "$out" /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$text"
  done
  end=$(date +%s%N)
  echo "hb-view per run: $(( (end - start) / n / 1000 )) us (whole process)"
fi
