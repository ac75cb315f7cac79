#!/usr/bin/env bash
# SVG rasterising as whole processes: svg_bench --rasterize (parse, render, write a PNG) beside
# rsvg-convert on the same drawings at the same zoom, timed with hyperfine, and the peak resident
# memory of one run of each (/usr/bin/time). The machine's load is printed before and after.
#
#   bench/svg_compare.sh BUILD TESTDATA   (BUILD holds bench/svg_bench, from tools/build --release)
set -euo pipefail
build=${1:?usage: svg_compare.sh path/to/release-build path/to/testdata}
testdata=${2:?usage: svg_compare.sh path/to/release-build path/to/testdata}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/svg_bench" --write-many-shapes "$work/many_shapes.svg"
"$build/bench/svg_bench" --write-text-lines "$work/text_lines.svg"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for pair in "$testdata/svg/filter_gaussian_blur.svg:4" "$testdata/svg/mask_simple.svg:4" \
  "$testdata/svg/pattern_simple.svg:4" "$testdata/svg/stroke_linejoin_miter_clip.svg:4" "$work/many_shapes.svg:2" \
  "$work/text_lines.svg:1"; do
  file=${pair%:*} zoom=${pair##*:}
  name=$(basename "$file" .svg)
  ours=("$build/bench/svg_bench" --rasterize "$file" "$zoom" "$work/ours.png")
  peer=(rsvg-convert -z "$zoom" -o "$work/peer.png" "$file")
  hyperfine -N -w 2 -r 15 --export-json "$work/$name.json" -n ours "${ours[*]}" -n rsvg-convert "${peer[*]}" >/dev/null
  mem_ours=$(/usr/bin/time -f '%M' "${ours[@]}" 2>&1 >/dev/null | tail -1)
  mem_peer=$(/usr/bin/time -f '%M' "${peer[@]}" 2>&1 >/dev/null | tail -1)
  python3 - "$work/$name.json" "$name" "$zoom" "$mem_ours" "$mem_peer" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
o, p = r["ours"]["median"] * 1000, r["rsvg-convert"]["median"] * 1000
print(f"{sys.argv[2]:28} x{sys.argv[3]}: ours {o:7.1f} ms {int(sys.argv[4])/1024:6.1f} MB | rsvg-convert {p:7.1f} ms {int(sys.argv[5])/1024:6.1f} MB | time ratio {o/p:.2f}")
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
