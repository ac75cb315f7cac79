#!/usr/bin/env bash
# Flattens the layers of compose_bench with libvips (`vips composite`) and ImageMagick (`-flatten`
# with each layer's compose mode) on this machine, timed by hyperfine, on 1, 2, 4 and all cores,
# then runs compose_bench's own flattening at the same thread counts. The peers read uncompressed
# inputs (libvips its own .v format, ImageMagick PAM) from a RAM disk, with the masks already
# multiplied into alpha, and write uncompressed outputs there; "reading the layers only" shows how
# much of ImageMagick's time is input. compose_bench holds its layers in memory.
#
#   bench/compose_compare.sh BUILD/bench/compose_bench [WORK_DIR]
#
# THREADS="1 8" picks other thread counts; RUNS sets hyperfine's runs (5).
#
# Needs the Debian packages libvips-tools, imagemagick and hyperfine (used for this comparison only).
set -euo pipefail

bench=${1:?usage: compose_compare.sh path/to/compose_bench [work dir]}
work=${2:-/dev/shm/ostrel-compose-compare}
im=$(command -v convert-im6.q16 || command -v magick || true)
command -v vips >/dev/null || { echo "vips not found (apt-get install libvips-tools)" >&2; exit 1; }
[[ -n $im ]] || { echo "ImageMagick not found (apt-get install imagemagick)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine not found (apt-get install hyperfine)" >&2; exit 1; }

mkdir -p "$work"
"$bench" --write-layers="$work"
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
im_policy "$work"
mapfile -t modes <"$work/modes.txt"

vips_inputs=() vips_modes=() im_args=()
for i in "${!modes[@]}"; do
  [[ -f $work/layer$i.v ]] || vips copy "$work/layer$i.pam" "$work/layer$i.v"
  vips_inputs+=("$work/layer$i.v")
  if ((i == 0)); then
    im_args+=("$work/layer$i.pam")
    continue
  fi
  case ${modes[$i]} in
    Normal) vips_modes+=(2) ;;
    Multiply) vips_modes+=(14) ;;
    Screen) vips_modes+=(15) ;;
    Overlay) vips_modes+=(16) ;;
    *) echo "no peer mode for ${modes[$i]}" >&2; exit 1 ;;
  esac
  im_args+=("(" "$work/layer$i.pam" -set compose "${modes[$i]}" ")")
done

vips_cmd="vips composite '${vips_inputs[*]}' $work/out-vips.v '${vips_modes[*]}'"
im_cmd=$(printf '%q ' "$im" "${im_args[@]}" -flatten "$work/out-im.pam")
im_load="$im $work/layer?.pam null:"

all=$(nproc)
for threads in ${THREADS:-1 2 4 $all}; do
  echo "== peers on $threads core(s)"
  env VIPS_CONCURRENCY="$threads" MAGICK_THREAD_LIMIT="$threads" OMP_NUM_THREADS="$threads" \
    hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/peers-$threads.md" \
    -n "vips composite" "$vips_cmd" \
    -n "ImageMagick -flatten" "$im_cmd" \
    -n "ImageMagick reading the layers only" "$im_load"
done

# The same job: each peer's result against ours, as ImageMagick's normalised RMSE (0 is identical).
echo "== agreement with compose_bench's flattening (RMSE, 0..1)"
compare=$(command -v compare-im6.q16 || true)
[[ -n $compare ]] || compare="$im compare"
vips copy "$work/out-vips.v" "$work/out-vips.png"
for peer in out-vips.png out-im.pam; do
  "$im" "$work/$peer" -alpha off "$work/$peer.rgb.pam"
  printf '%s: ' "$peer"
  $compare -metric RMSE "$work/ostrel.pam" "$work/$peer.rgb.pam" null: 2>&1 || true
  echo
done

echo "== ostrel (compose_bench, threads as the last number of each name)"
"$bench" --benchmark_filter='BM_FlattenToSurface' --benchmark_counters_tabular=true
