#!/usr/bin/env bash
# Two comparisons of the text rasteriser:
#   glyphs  10,000 glyph outlines of Inter rasterised at 16 and 64 pixels per em: text_bench's rows
#           for our rasteriser and for FreeType in the same process, then ftbench (freetype2-demos)
#           loading and rendering every glyph of the same font unhinted (-f 2), which prints its
#           time per glyph.
#   page    a page of 12 pt DejaVu Sans at 300 ppi (2,480 × 3,508, margins of an inch, the placeholder
#           paragraph eight times) written as PNG, whole processes alternated round by round:
#           `ostrel-cli run --new … --cmd type.create … --out page.png` against `pango-view`, on one
#           core (taskset -c 2) and on all but the first two (-c 2-14), with the wall time, the peak
#           resident memory and the size of the PNG each one writes, and the machine's load.
#
#   bench/text_raster_compare.sh BUILD-RELEASE [WORK_DIR]   (BUILD holds bench/text_bench and the CLI)
#
# JOBS picks the comparisons ("glyphs page"); RUNS the rounds of the page (5), CORES its core sets
# ("2 2-14"), CLOCK=cpu the CPU time instead of the wall time. Needs pango1.0-tools for the peer.
# Our page must be the same bytes on every core set and in every round; GOLDEN (a SHA-256) also
# checks them against a known page (f7f55761…bcfe with DejaVu Sans 2.37).
set -euo pipefail
build=${1:?usage: text_raster_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-text-compare}
want=${JOBS:-glyphs page}
font=/usr/share/fonts/opentype/inter/Inter-Regular.otf

if [[ " $want " == *" glyphs "* ]]; then
  "$build/bench/text_bench" --benchmark_filter='Rasterise' --benchmark_min_time=1
  if command -v ftbench >/dev/null; then
    for px in 16 64; do
      echo "ftbench at $px px:"
      ftbench -p -f 2 -s "$px" -t 2 -b c "$font" | grep -i -E 'render|glyph'
    done
  fi
fi

[[ " $want " == *" page "* ]] || exit 0
command -v pango-view >/dev/null || { echo "page: pango-view is not installed" >&2; exit 1; }
runs=${RUNS:-5}
jobs=page
core_sets=${CORES:-2 2-14}
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"

paragraph="Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum."
text=$paragraph
for _ in 2 3 4 5 6 7 8; do text+=" $paragraph"; done
# The same page for both: 2,480 pixels wide with 300-pixel margins, so the text is 1,880 pixels
# (pango-view takes the width in points: 1,880 × 72 / 300 = 451).
params=$(printf '{"box":[300,300,1880,2908],"font":"DejaVu Sans","size":12,"text":"%s"}' "$text")
page='{"width":2480,"height":3508,"resolution":300}'

tools_of() { echo "ours pango"; }

measure() {  # key cores job tool
  local key=$1 cores=$2 tool=$4 out
  out=$work/page-$tool.png
  rm -f "$out"
  local cmd
  case $tool in
    ours) cmd=("$cli" run --new "$page" --cmd type.create --params "$params" --out "$out") ;;
    pango) cmd=(pango-view -q --font="DejaVu Sans 12" --dpi=300 --width=451 --margin=300 --wrap=word
                --text="$text" -o "$out") ;;
  esac
  timed "$key" "$cores" "${cmd[@]}"
  size[$key]=$(stat -c %s "$out")
  [[ $tool == ours ]] && pages+=" $(sha256sum "$out" | cut -d' ' -f1)"
  return 0
}
pages=
run_rounds
print_table
read -r -a hashes <<<"$pages"
for h in "${hashes[@]}"; do
  [[ $h == "${hashes[0]}" ]] || { echo "page: our PNG differs between runs: $pages" >&2; exit 1; }
done
echo "our page, every run: ${hashes[0]}"
if [[ -n ${GOLDEN:-} && $GOLDEN != "${hashes[0]}" ]]; then
  echo "page: our PNG is not the golden page $GOLDEN" >&2
  exit 1
fi
