#!/usr/bin/env bash
# The JPEG writer's time and memory, whole processes from file to file, ours, the baseline build's
# and libvips' alternated round by round (compare_lib.sh), on one core (taskset -c 0) and on eight
# (-c 0-7):
#   png-jpeg-6mp, png-jpeg-24mp, png-jpeg-96mp   PNG photo → JPEG, Q 90, 4:2:0 (vips subsample-mode=on)
#   png-jpeg-24mp-444                            the same at 4:4:4 (vips subsample-mode=off)
#   sfw-jpeg-24mp                                Save for Web's JPEG, Q 90 (4:4:4 by its quality
#                                                rule), beside `vips copy` with libvips' defaults
#   serve-jpeg-24mp, serve-jpeg-96mp             the PNG photo opened and saved as JPEG, Q 90, 4:2:0
#                                                in one `serve` session (doc.open, then doc.save):
#                                                the whole picture is held as a document between the
#                                                two, where `convert` feeds the encoder band by band
# The photos are bench/compare_lib.sh's at 3,000 × 2,000, 6,000 × 4,000 and 12,000 × 8,000 without
# their metadata, on a RAM disk. Every JPEG of ours is checked byte for byte against libjpeg's own
# optimised file of the same picture, quality and sampling (Pillow's optimize=True, with the photo's
# resolution), and Save for Web's against what `convert` writes at the same quality and sampling: a
# row that differs says so.
#
#   bench/jpeg_speed_compare.sh BUILD [WORK_DIR]
#   BASELINE=OTHER_BUILD bench/jpeg_speed_compare.sh BUILD   adds that build's rows (tool "base")
#
# RUNS sets the rounds (5), JOBS the jobs (all), CORES the core sets ("0 0-7"); CLOCK=cpu gives the
# CPU time instead of the wall time. With RESULTS, the medians go through record.sh. Needs
# libvips-tools and Pillow (python3-pil).
set -euo pipefail

build=$(cd "${1:?usage: jpeg_speed_compare.sh BUILD [WORK_DIR]}" && pwd)
work=${2:-/dev/shm/ostrel-jpeg-speed}
# shellcheck disable=SC2034  # runs, core_sets and clock are read by compare_lib.sh
runs=${RUNS:-5}
jobs=${JOBS:-png-jpeg-6mp png-jpeg-24mp png-jpeg-24mp-444 png-jpeg-96mp sfw-jpeg-24mp serve-jpeg-24mp serve-jpeg-96mp}
# shellcheck disable=SC2034
core_sets=${CORES:-0 0-7}
# shellcheck disable=SC2034
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
base_cli=
[[ -z ${BASELINE:-} ]] || base_cli=$(cd "$BASELINE" && pwd)/apps/ostrel-cli/ostrel-cli
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata" && pwd)
# shellcheck source=compare_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"

for size in 6mp:3000:2000 24mp:6000:4000 96mp:12000:8000; do
  IFS=: read -r name w h <<<"$size"
  [[ " $jobs " == *"-$name"* ]] || continue
  photo_sized "$work/photo-$name.png" "$testdata" "$w" "$h"
  [[ -f $work/plain-$name.png ]] || vips copy "$work/photo-$name.png" "$work/plain-$name.png[strip]"
done

sampling_of() { [[ $1 == *-444 || $1 == sfw-* ]] && echo 444 || echo 420; }
photo_of() { local j=${1#*jpeg-}; echo "$work/plain-${j%-444}.png"; }

tools_of() { echo ours ${base_cli:+base} vips; }

# A session's process, its two requests on its standard input, run in the work folder (its read and
# write root); a refused request fails the run, so that a quick wrong answer does not pass for a fast one.
session() {  # program photo out
  printf '%s\n' "{\"id\":1,\"method\":\"doc.open\",\"params\":{\"path\":\"${2##*/}\"}}" \
    "{\"id\":2,\"method\":\"doc.save\",\"params\":{\"path\":\"${3##*/}\",\"quality\":90,\"jpegSubsampling\":420}}" \
    >"$3.jsonl"
  cmd=(sh -c 'cd "$1" && "$2" serve --automation-read-root . --automation-write-root . <"$3" | { ! grep -q "\"ok\":false"; }'
    sh "$work" "$1" "$3.jsonl")
}

# shellcheck disable=SC2034  # cmd and out are read by compare_lib.sh's measure
command_of() {  # job tool -> fills cmd[] and out
  local job=$1 tool=$2 photo sampling mode
  photo=$(photo_of "$job") sampling=$(sampling_of "$job")
  mode=$([[ $sampling == 420 ]] && echo on || echo off)
  out=$work/$job-$tool.jpg
  case $job:$tool in
    png-jpeg-*:ours) cmd=("$cli" convert "$photo" "$out" --quality 90 --jpeg-subsampling "$sampling") ;;
    png-jpeg-*:base) cmd=("$base_cli" convert "$photo" "$out" --quality 90 --jpeg-subsampling "$sampling") ;;
    png-jpeg-*:vips) cmd=(vips copy "$photo" "${out}[Q=90,subsample-mode=$mode]") ;;
    sfw-*:ours | sfw-*:base)
      local which=$cli
      [[ $tool == ours ]] || which=$base_cli
      cmd=("$which" run "$photo" --cmd file.export.saveForWebLegacy
        --params "{\"format\":\"jpeg\",\"quality\":90,\"path\":\"$out\"}") ;;
    sfw-*:vips) cmd=(vips copy "$photo" "${out}[Q=90]") ;;
    serve-*:ours) session "$cli" "$photo" "$out" ;;
    serve-*:base) session "$base_cli" "$photo" "$out" ;;
    serve-*:vips) cmd=(vips copy "$photo" "${out}[Q=90,subsample-mode=on]") ;;
  esac
}

# The file each of our jobs must write, made once: libjpeg's optimised file, and for Save for Web
# the file of `convert`.
expected() {
  local job=$1 photo sampling ref
  photo=$(photo_of "$job") sampling=$(sampling_of "$job")
  ref=$work/$job-expected.jpg
  if [[ ! -f $ref ]]; then
    if [[ $job == sfw-* ]]; then
      "$cli" convert "$photo" "$ref" --quality 90 --jpeg-subsampling "$sampling" 2>/dev/null
    else
      /usr/bin/python3 - "$photo" "$ref" "$sampling" <<'PY'
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
im = Image.open(sys.argv[1])
im.save(sys.argv[2], "JPEG", quality=90, subsampling=2 if sys.argv[3] == "420" else 0, optimize=True,
        dpi=im.info.get("dpi", (72, 72)))
PY
    fi
  fi
  echo "$ref"
}
declare -A differs
checked_output() {  # job tool file
  [[ $2 == ours ]] || return 0
  cmp -s "$3" "$(expected "$1")" || differs[$1]=1
}

run_rounds
print_table
for job in $jobs; do
  what="libjpeg's optimised file"
  [[ $job != sfw-* ]] || what="convert's file"
  if [[ -n ${differs[$job]:-} ]]; then echo "$job: DIFFERS from $what"; else echo "$job: the same bytes as $what"; fi
  record "$job/identical" "$([[ -n ${differs[$job]:-} ]] && echo 0 || echo 1)"
done
