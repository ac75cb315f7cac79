#!/usr/bin/env bash
# Plug-in filters beside the same filters built in, whole processes file to file on a 24 MP photo:
#   - the Invert test plug-in (libs/plugins/tests/fixtures/invert.c) beside image.adjustments.invert;
#   - docs/plugins.md's Posterize example beside image.adjustments.posterize with 4 levels;
# both plug-ins built here with clang for wasm32 at -O2, as the plug-in guide builds them, and
# installed from their files in the same run. The photo is compare_lib.sh's landscape_24mp (the
# sample jpeg/orientation/Landscape_1.jpg laid side by side, 6,000 × 4,000 RGB) as an uncompressed
# TIFF on a RAM disk.
# Each row: wall time, peak resident memory and CPU time (user and system) of the built-in's process
# and of the plug-in's, taking turns REPS (5) times; times are medians, memory the largest peak, and
# the ratios are the plug-in's over the built-in's. One thread runs pinned to CPU $CPU (default 1),
# eight to CPUs 0-7; THREADS ("1 8") narrows them. The goals: on one core the Invert plug-in within
# 4× the built-in's time and Posterize within 6×.
# With REFERENCE naming another build (one made before a change of the interpreter or the plug-in
# host), rows "… vs reference" put that build's plug-in in the built-in's place, taking turns the same
# way. The outputs are checked: the Invert plug-in's file must equal the built-in's byte for byte,
# and each plug-in's file must equal what the reference build's plug-in writes.
#
#   bench/plugin_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; a release build)
set -euo pipefail
build=${1:?usage: plugin_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-plugin-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-120}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/compare_lib.sh"
mkdir -p "$work"
landscape_24mp "$work/photo.ppm" "$testdata"
[[ -f $work/photo.tif ]] || vips copy "$work/photo.ppm" "$work/photo.tif"
wasm() { clang-16 --target=wasm32 -O2 -nostdlib -fno-builtin -Wl,--no-entry -I"$here/../docs" -o "$@"; }
wasm "$work/invert.wasm" "$here/../libs/plugins/tests/fixtures/invert.c"
# The guide's code block headed "```c posterize.c", as a reader copies it.
awk '/^```c posterize.c$/ { keep = 1; next } /^```/ { keep = 0 } keep' "$here/../docs/plugins.md" >"$work/posterize.c"
wasm "$work/posterize.wasm" "$work/posterize.c"

peer_threads=""
row() { printf '%-24s %2s %8s %6s %8s %8s %6s %8s %7s %6s %7s\n' "$@"; }
p=$work/photo.tif o=$work/out
plugin() {  # cli wasm id params output
  echo "$1 run $p --cmd plugin.install --params {\"path\":\"$2\"} --cmd plugin.run --params {\"id\":\"$3\"$4} --out $5"
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "File to file (ms median, MB largest peak RSS, of $reps; 6000 x 4000 RGB photo, TIFF on a RAM disk)"
pair_heading built-in
ref=${REFERENCE:+$REFERENCE/apps/ostrel-cli/ostrel-cli}
for t in ${THREADS:-1 8}; do
  compare_pair "invert" "$t" "$cli run $p --cmd image.adjustments.invert --out $o.builtin-invert.tif" \
    "$(plugin "$cli" "$work/invert.wasm" test.invert "" "$o.plugin-invert.tif")"
  compare_pair "posterize" "$t" \
    "$cli run $p --cmd image.adjustments.posterize --params {\"levels\":4} --out $o.builtin-posterize.tif" \
    "$(plugin "$cli" "$work/posterize.wasm" example.posterize ',"levels":4' "$o.plugin-posterize.tif")"
  [[ -z $ref ]] && continue
  compare_pair "invert vs reference" "$t" "$(plugin "$ref" "$work/invert.wasm" test.invert "" "$o.reference-invert.tif")" \
    "$(plugin "$cli" "$work/invert.wasm" test.invert "" "$o.plugin-invert.tif")"
  compare_pair "posterize vs reference" "$t" \
    "$(plugin "$ref" "$work/posterize.wasm" example.posterize ',"levels":4' "$o.reference-posterize.tif")" \
    "$(plugin "$cli" "$work/posterize.wasm" example.posterize ',"levels":4' "$o.plugin-posterize.tif")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
if cmp -s "$o.builtin-invert.tif" "$o.plugin-invert.tif"; then
  echo "outputs: the Invert plug-in's file equals the built-in's"
else
  echo "outputs: the Invert plug-in's file differs from the built-in's" && status=1
fi
if [[ -n $ref ]]; then
  for f in invert posterize; do
    if cmp -s "$o.reference-$f.tif" "$o.plugin-$f.tif"; then
      echo "outputs: the $f plug-in's file equals the reference build's"
    else
      echo "outputs: the $f plug-in's file differs from the reference build's" && status=1
    fi
  done
fi
rm -f "$o".*
exit $status
