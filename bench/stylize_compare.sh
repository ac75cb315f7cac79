#!/usr/bin/env bash
# stylize_bench's 6,000 × 4,000 photo through the peers that have a like filter, each timed as a
# whole command with its peak resident memory (GNU time), at 8 threads: ImageMagick's -paint (oil
# paint) and G'MIC's light_relief (relief lighting); pngquant's 256-colour palette with
# Floyd–Steinberg dithering, with the error of its result against the source (ImageMagick's compare,
# mean absolute error and PSNR). Then stylize_bench itself, each benchmark in its own process so its
# peak memory is its own. Nobody here has Crystallize or Lens Flare.
#
#   bench/stylize_compare.sh BUILD/bench/stylize_bench [WORK_DIR]
set -euo pipefail
bench=${1:?usage: stylize_compare.sh path/to/stylize_bench [work dir]}
work=${2:-/dev/shm/ostrel-stylize-compare}
mkdir -p "$work"
[[ -f $work/in.ppm ]] || "$bench" --write-input="$work/in.ppm"
[[ -f $work/in.png ]] || convert "$work/in.ppm" "$work/in.png"

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" env MAGICK_THREAD_LIMIT=8 OMP_NUM_THREADS=8 taskset -c 0-7 "$@" \
    >/dev/null 2>&1 || { echo "$label: failed"; return; }
  read -r secs kb <"$work/time.txt"
  printf '%-44s %8.0f ms %8.0f MB\n' "$label" "$(echo "$secs * 1000" | bc)" "$(echo "$kb / 1024" | bc)"
}

uptime
measure "ImageMagick -paint 4" convert "$work/in.ppm" -paint 4 "$work/im_paint.ppm"
measure "G'MIC light_relief" gmic "$work/in.ppm" light_relief 0.3,0.2,0.2,0,0.5,0.5,5,0.5,0 -o "$work/gmic_relief.ppm"
measure "pngquant 256 colours, Floyd-Steinberg" pngquant --force --floyd=1 --speed 4 256 --output "$work/pq.png" "$work/in.png"
if [[ -f $work/pq.png ]]; then
  mae=$( (compare -metric MAE "$work/in.png" "$work/pq.png" null: 2>&1 || true) | sed -E 's/.*\(([0-9.e+-]+)\).*/\1/')
  psnr=$(compare -metric PSNR "$work/in.png" "$work/pq.png" null: 2>&1 || true)
  printf '%-44s MAE %.3f (0..255)  PSNR %s dB\n' "pngquant error against the source" "$(echo "$mae * 255" | bc -l)" "$psnr"
fi
for b in OilPaint/8/ Crystallize/8/ LensFlare/8/ LightingEffects/8/ Palette256Diffusion/; do
  /usr/bin/time -f "%M" -o "$work/mem.txt" taskset -c 0-7 "$bench" --benchmark_filter="^BM_$b" \
    --benchmark_format=console 2>/dev/null | grep "BM_" || true
  printf '  peak %d MB\n' "$(( $(cat "$work/mem.txt") / 1024 ))"
done
