#!/usr/bin/env bash
# ImageMagick's -shadow, the nearest thing a peer offers to layer effects, on the first layer of
# effects_bench: a drop shadow of the same opacity, blur and offset (75 %, a Gaussian of about the
# tent's spread, 5 right and 9 down) under the layer, flattened onto white, on 1, 2, 4 and 8
# threads; then effects_bench's same job (BM_FlattenOneShadow) and its ten styled layers at the same
# thread counts. ImageMagick reads uncompressed PAM from a RAM disk; "reading the layer only" shows
# how much of its time is input.
#
#   bench/effects_compare.sh BUILD/bench/effects_bench [WORK_DIR]
#
# THREADS="1 8" picks other thread counts; RUNS sets hyperfine's runs (3).
set -euo pipefail

bench=${1:?usage: effects_compare.sh path/to/effects_bench [work dir]}
work=${2:-/dev/shm/ostrel-effects-compare}
im=$(command -v convert-im6.q16 || command -v magick || true)
[[ -n $im ]] || { echo "ImageMagick not found (tools/deps installs it)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine not found (apt-get install hyperfine)" >&2; exit 1; }

mkdir -p "$work"
[[ -f $work/layer9.pam ]] || "$bench" --write-layers="$work"
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
im_policy "$work"

args=(-size 6000x4000 xc:white "(" "$work/layer0.pam" "(" +clone -background black -shadow 75x6+5+9 ")" +swap
      -background none -layers merge ")")
im_cmd=$(printf '%q ' "$im" "${args[@]}" -background white -layers flatten "$work/out-im.pam")
im_load="$im $work/layer0.pam null:"

for threads in ${THREADS:-1 2 4 8}; do
  echo "== ImageMagick on $threads thread(s)"
  env MAGICK_THREAD_LIMIT="$threads" OMP_NUM_THREADS="$threads" \
    hyperfine --warmup 0 --runs "${RUNS:-3}" --export-markdown "$work/im-$threads.md" \
    -n "ImageMagick -shadow and flatten, one layer" "$im_cmd" \
    -n "ImageMagick reading the layer only" "$im_load"
done

echo "== ostrel (effects_bench, threads as the number after the name)"
"$bench" --benchmark_filter='BM_Flatten(OneShadow|Styled)/' --benchmark_counters_tabular=true
