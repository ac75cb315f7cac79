#!/usr/bin/env bash
# The PSD round trip as users run it: a 20-layer 6,000 × 4,000 document saved by ostrel-cli itself,
# then `convert big.psd out.png` (the merged image, flattened on white) and `convert big.psd out.psd`
# (the layered file written anew) beside ImageMagick's `convert` doing the same, each a whole process
# on one core and on eight, wall time and peak resident memory, medians of alternated rounds.
#
# The document: a 24-megapixel photo (compare_lib.sh's photo_24mp) in mirrored and offset copies,
# stacked with `ostrel-cli run --cmd file.scripts.loadFilesIntoStack`, blend modes cycling Normal,
# Multiply, Screen, Overlay, Soft Light, Darken and Lighten and opacities from 0.38 to 0.92, the bottom
# layer a Background, written with `--out big.psd` (about 1.5 GB, RLE as Photoshop saves).
#
# Cores: "0" is one core pinned with taskset (the peers' thread variables at 1; ours sizes its pool by
# the cores it may use), "0-7" eight. RUNS rounds (default 3, a few minutes in all); every tool of
# every job on every core set once a round. The decoded size of the layers (RGBA, as the document
# holds them) is printed so that the peak can be read as a multiple of it.
#
# With BASE naming another build (an older commit's, configured without tests), its `convert` runs
# beside ours as a third tool, "base"; CLOCK=cpu puts user and system time in the table instead of
# wall time, as the goal against an older build is read.
#
#   bench/psd_roundtrip_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli/ostrel-cli)
set -euo pipefail

build=${1:?usage: psd_roundtrip_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-psd-roundtrip}
runs=${RUNS:-3}
jobs=${JOBS:-psd-png psd-psd}
core_sets=${CORES:-0 0-7}
clock=${CLOCK:-wall}
layers=20
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cli=$build/apps/ostrel-cli/ostrel-cli
base_cli=${BASE:+$(cd "$BASE" && pwd)/apps/ostrel-cli/ostrel-cli}
testdata=$(cd "$here/../testdata" && pwd)
source "$here/im_policy.sh"
source "$here/compare_lib.sh"
im=$(pick_im convert-im6.q16 convert magick)
mkdir -p "$work"
im_policy "$work"

# big_psd: WORK/big.psd from the photo's copies; the copies are dropped once it is written.
big_psd() {
  [[ -f $work/big.psd ]] && return 0
  photo_24mp "$work" "$testdata"
  local modes=(Normal Multiply Screen Overlay "Soft Light" Darken Lighten) paths="" props=() i src ids
  for ((i = 0; i < layers; i++)); do
    src=$work/photo.png
    if ((i % 2)); then
      vips flip "$src" "$work/flip.v" horizontal
      src=$work/flip.v
    fi
    # Offset copies: the picture rolled by a different amount each time, so no two layers are alike.
    vips wrap "$src" "$work/copy$i.ppm" --x $((i * 293)) --y $((i * 157))
    rm -f "$work/flip.v"
    paths+="\"$work/copy$i.ppm\","
  done
  # The stack's layers take the ids the new document hands out; read them back, bottom first.
  "$cli" run --new '{"width":8,"height":8}' --cmd file.scripts.loadFilesIntoStack \
    --params "{\"paths\":[${paths%,}]}" --out "$work/stack.psd" >/dev/null
  mapfile -t ids < <("$cli" info "$work/stack.psd" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
for layer in reversed(doc["layers"]): print(layer["id"])')
  ((${#ids[@]} == layers)) || { echo "the stack has ${#ids[@]} layers, not $layers" >&2; exit 1; }
  for ((i = 1; i < layers; i++)); do
    props+=(--cmd layer.setProps --params "$(printf '{"layer":%s,"blend":"%s","opacity":%.2f}' "${ids[$i]}" \
      "${modes[$((i % 7))]}" "$(echo "0.38 + 0.54 * ($i - 1) / ($layers - 2)" | bc -l)")")
  done
  "$cli" run "$work/stack.psd" "${props[@]}" --cmd layer.new.backgroundFromLayer --params "{\"layer\":${ids[0]}}" \
    --out "$work/big.psd" >/dev/null
  rm -f "$work"/copy*.ppm "$work/stack.psd"
}
big_psd
dims=$("$cli" info "$work/big.psd" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
print(len(doc["layers"]), doc["width"], doc["height"])')
read -r n w h <<<"$dims"
echo "big.psd: $(stat -c %s "$work/big.psd") bytes, $n layers of $w x $h; decoded layers $((n * w * h * 4 / 1048576)) MiB"

command_of() { # job tool -> fills cmd[] and out
  case $1:$2 in
    psd-png:ours) out=$work/out.png; cmd=("$cli" convert "$work/big.psd" "$out") ;;
    psd-png:im) out=$work/im.png; cmd=("$im" "$work/big.psd" -delete 0 -background white -flatten -alpha off "$out") ;;
    psd-psd:ours) out=$work/out.psd; cmd=("$cli" convert "$work/big.psd" "$out") ;;
    psd-psd:im) out=$work/im.psd; cmd=("$im" "$work/big.psd" "$out") ;;
    psd-png:base) out=$work/base.png; cmd=("$base_cli" convert "$work/big.psd" "$out") ;;
    psd-psd:base) out=$work/base.psd; cmd=("$base_cli" convert "$work/big.psd" "$out") ;;
    *) return 1 ;;
  esac
}

# TOOLS (a list beginning with ours) leaves the others out: "ours base" runs no ImageMagick.
tools_of() { echo "${TOOLS:-ours im${base_cli:+ base}}"; }

run_rounds
print_table
# The goal for the layered save reads the peak as a multiple of the decoded layers.
for job in $jobs; do
  for cores in $core_sets; do
    printf 'peak of ours, %s on %s: %.2f x the decoded layers\n' "$job" "$cores" \
      "$(echo "$(median ${mem[$job/$cores/ours]}) / ($n * $w * $h * 4 / 1024)" | bc -l)"
  done
done
echo "sha256: $(cd "$work" && sha256sum out.png out.psd 2>/dev/null | tr '\n' ' ')"
