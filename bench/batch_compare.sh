#!/usr/bin/env bash
# `ostrel-cli batch` playing a five-step action over 500 JPEGs, beside ImageMagick's `mogrify` doing
# the same five steps, on every core, file to file.
#
# The inputs are 500 copies of a 2,400 × 1,600 photo (the sample jpeg/orientation/Landscape_1.jpg
# enlarged), on a RAM disk. The action:
#   Image Size to 1,200 × 800 (bicubic)   -filter Catrom -resize 1200x800!
#   90° clockwise                         -rotate 90
#   Flip Canvas Horizontal                -flop
#   Desaturate                            -modulate 100,0
#   Unsharp Mask 50 %, radius 1           -unsharp 0x1+0.5+0
# and each result is written as a JPEG of quality 90. Rows:
#   - ostrel-cli batch: the files split into one folder per core, one batch per folder, run side by
#     side by GNU parallel (the README's recipe for many machines, on one);
#   - mogrify the same way, one thread each (MAGICK_THREAD_LIMIT=1), one process per core;
#   - one mogrify over all 500 with its own OpenMP threads.
# Each row: wall time, files per second, and the peak resident memory of the largest process
# (/usr/bin/time), the median of REPS (3) runs; then the PSNR of one of our results against
# ImageMagick's (`compare`), so that a fast wrong answer shows.
#
# One process alone (one core; eight threads) beside one mogrify: bench/batch_one_process.sh.
#
#   bench/batch_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli; tools/build --release)
#   BASELINE=OTHER_BUILD bench/batch_compare.sh BUILD   adds that build's processes as a row
# FILES (500) sets the number of inputs, PROCESSES (the machine's processors) the processes side by
# side. The rows take turns within each of the REPS rounds, so that the machine's other work falls
# on all of them alike. With RESULTS, each row's medians are also handed back through record.sh
# (ours, base, theirs_sets, theirs_one); ONE=0 leaves out the one mogrify of OpenMP threads.
set -euo pipefail
build=${1:?usage: batch_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-batch-compare}
reps=${REPS:-3}
files=${FILES:-500}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
base_cli=
[[ -z ${BASELINE:-} ]] || base_cli=$(cd "$BASELINE" && pwd)/apps/ostrel-cli/ostrel-cli
cores=${PROCESSES:-$(nproc)}
command -v parallel >/dev/null || { echo "GNU parallel is missing (tools/deps installs it)" >&2; exit 1; }
source "$here/im_policy.sh"
source "$here/batch_action.sh"
source "$here/record.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
mogrify=$(pick_im mogrify-im6.q16 mogrify-im7.q16 /usr/bin/mogrify)
im_compare=$(pick_im compare-im6.q16 compare-im7.q16 /usr/bin/compare)
rm -rf "$work"
mkdir -p "$work/all"
im_scratch "$work"

batch_photo "$im" "$work/photo.jpg"
for i in $(seq -w 1 "$files"); do cp "$work/photo.jpg" "$work/all/p$i.jpg"; done
for ((s = 0; s < cores; s++)); do mkdir -p "$work/sets/set$s"; done
n=0
for f in "$work"/all/*.jpg; do
  ln -s "$f" "$work/sets/set$((n % cores))/$(basename "$f")"
  n=$((n + 1))
done
batch_action "$work/action.json"
steps=("${batch_steps[@]}")

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Runs "$@" once; prints "ms peakMB" (the largest process's resident memory among the jobs' time files).
timed() {
  rm -rf "$work/mem" && mkdir -p "$work/mem"
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  local peak
  peak=$(cat "$work"/mem/* 2>/dev/null | sort -n | tail -1)
  echo "$(((end - start) / 1000000)) $((${peak:-0} / 1024))"
}
batch_sets() {  # program, output folder
  rm -rf "${work:?}/$2"
  (cd "$work" && parallel --will-cite -j "$cores" /usr/bin/time -f %M -o "mem/{/}" \
    "$1" batch --actions action.json --in {} --out "$2/{/}" --format jpg --quality 90 ::: sets/* \
    >/dev/null 2>&1)
}
ours() { batch_sets "$cli" out-ostrel; }
base() { batch_sets "$base_cli" out-base; }
theirs_sets() {
  rm -rf "$work/out-im" && mkdir -p "$work/out-im"
  (cd "$work" && MAGICK_THREAD_LIMIT=1 parallel --will-cite -j "$cores" \
    "mkdir -p out-im/{/} && /usr/bin/time -f %M -o mem/{/} $mogrify -path out-im/{/} ${steps[*]@Q} {}/*.jpg" ::: sets/*)
}
theirs_one() {
  rm -rf "$work/out-im1" && mkdir -p "$work/out-im1"
  /usr/bin/time -f %M -o "$work/mem/one" "$mogrify" -path "$work/out-im1" "${steps[@]}" "$work"/all/*.jpg
}
declare -A ms mb
fns=(ours ${base_cli:+base} theirs_sets)
[[ ${ONE:-1} == 0 ]] || fns+=(theirs_one)
echo "$files JPEGs of 2400x1600, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < reps; i++)); do
  for fn in "${fns[@]}"; do
    r=$(timed "$fn")
    ms[$fn]+=" ${r% *}"
    mb[$fn]+=" ${r#* }"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
row() {
  local name=$1 fn=$2 m p
  m=$(echo "${ms[$fn]}" | median)
  p=$(echo "${mb[$fn]}" | median)
  printf '%-44s %8s ms %8.1f files/s %6s MB peak per process\n' "$name" "$m" "$(echo "$files * 1000 / $m" | bc -l)" "$p"
  record "$fn/ms" "$m"
  record "$fn/MiB" "$p"
}
row "ostrel-cli batch, $cores processes (parallel)" ours
[[ -z $base_cli ]] || row "the baseline build, $cores processes" base
row "mogrify, $cores processes of one thread" theirs_sets
[[ ${ONE:-1} == 0 ]] || row "mogrify, one process, OpenMP threads" theirs_one
ratio() { echo "$(echo "${ms[$1]}" | median) / $(echo "${ms[$2]}" | median)" | bc -l | xargs printf '%.2f'; }
echo "ours / mogrify's $cores processes: $(ratio ours theirs_sets)x${base_cli:+; ours / the baseline build: $(ratio ours base)x}"
count=$(find "$work/out-ostrel" -name '*.jpg' | wc -l)
echo "results written: ostrel $count, mogrify $(find "$work/out-im" -name '*.jpg' | wc -l)"
first=$(basename "$(ls "$work"/all/*.jpg | head -1)")
sample=$(find "$work/out-ostrel" -name "$first" | head -1)
theirs=$(find "$work/out-im" -name "$first" | head -1)
echo "PSNR of ostrel's $first against ImageMagick's: $("$im_compare" -metric PSNR "$sample" "$theirs" null: 2>&1 || true) dB"
