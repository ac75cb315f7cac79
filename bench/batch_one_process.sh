#!/usr/bin/env bash
# One `ostrel-cli batch` process playing the five-step action of batch_compare.sh, beside one
# `mogrify` doing the same steps, on one core and on eight threads:
#   - "one process, 1 core, 25 photos": both pinned to the same processor, mogrify with
#     MAGICK_THREAD_LIMIT=1;
#   - "one process, 8 threads, 200 photos": both pinned to processors 0-7, mogrify with its OpenMP
#     threads; and ours on one processor over the same 200, which the eight threads must beat.
# The inputs are copies of a 2,400 × 1,600 photo (the sample jpeg/orientation/Landscape_1.jpg
# enlarged) on a RAM disk. The tools take turns within each round, so that the machine's other
# work falls on both alike; each row gives the median wall time, the median of the rounds' ratios
# ours/mogrify, the median peak resident memory of each and the load before and after.
#
# With BASELINE (another build's folder) that build runs in every round too, its ratio is shown
# beside, and every file it writes is compared byte for byte with ours: a change that was meant to
# be only faster must leave the results as they were.
#
#   bench/batch_one_process.sh BUILD [WORK_DIR]
# REPS (5) rounds; CORE (the last processor) the one-core rows' processor; EIGHT (0-7) the
# eight-thread rows' processors. With RESULTS, the medians are also handed back through record.sh.
set -euo pipefail
build=${1:?usage: batch_one_process.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-batch-one}
reps=${REPS:-5}
core=${CORE:-$(($(nproc) - 1))}
eight=${EIGHT:-0-7}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
base_cli=
[[ -z ${BASELINE:-} ]] || base_cli=$(cd "$BASELINE" && pwd)/apps/ostrel-cli/ostrel-cli
source "$here/im_policy.sh"
source "$here/batch_action.sh"
source "$here/compare_lib.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
mogrify=$(pick_im mogrify-im6.q16 mogrify-im7.q16 /usr/bin/mogrify)
rm -rf "$work"
im_scratch "$work"

batch_photo "$im" "$work/photo.jpg"
for n in 25 200; do
  mkdir -p "$work/in$n"
  for i in $(seq -w 1 "$n"); do cp "$work/photo.jpg" "$work/in$n/p$i.jpg"; done
done
batch_action "$work/action.json"
steps=("${batch_steps[@]}")

# run KEY CORES TOOL COUNT: one run; appends to secs[KEY] and mem[KEY] (timed, compare_lib.sh).
run() {
  local key=$1 cores=$2 tool=$3 n=$4 out=$work/out-$3-$4
  rm -rf "$out" && mkdir -p "$out"
  case $tool in
    ours) timed "$key" "$cores" "$cli" batch --actions "$work/action.json" --in "$work/in$n" --out "$out" \
      --format jpg --quality 90 ;;
    base) timed "$key" "$cores" "$base_cli" batch --actions "$work/action.json" --in "$work/in$n" --out "$out" \
      --format jpg --quality 90 ;;
    mogrify) MAGICK_THREAD_LIMIT=$(taskset -c "$cores" nproc) \
      timed "$key" "$cores" "$mogrify" -path "$out" "${steps[@]}" "$work/in$n"/*.jpg ;;
  esac
}

tools=(ours mogrify)
[[ -z $base_cli ]] || tools+=(base)
# The rows: key, processors, inputs.
rows=("1core:$core:25" "8threads:$eight:200" "1core200:$core:200")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A ratio base_ratio
differ=0
for ((r = 0; r < reps; r++)); do
  for entry in "${rows[@]}"; do
    IFS=: read -r row cores n <<<"$entry"
    for tool in "${tools[@]}"; do
      # Ours alone on one processor over the 200: the eight threads' own yardstick.
      [[ $row != 1core200 || $tool == ours ]] || continue
      run "$row/$tool" "$cores" "$tool" "$n"
    done
    [[ $row != 1core200 ]] || continue
    last() { echo "${secs[$1]}" | awk '{print $NF}'; }
    ratio[$row]+=" $(echo "$(last "$row/ours") / $(last "$row/mogrify")" | bc -l)"
    if [[ -n $base_cli ]]; then
      base_ratio[$row]+=" $(echo "$(last "$row/ours") / $(last "$row/base")" | bc -l)"
      for f in "$work/out-base-$n"/*.jpg; do
        cmp -s "$f" "$work/out-ours-$n/$(basename "$f")" || { differ=$((differ + 1)); echo "differs: $(basename "$f")"; }
      done
    fi
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

med() { median ${secs[$1]}; }
peak() { echo "$(($(median ${mem[$1]}) / 1024))"; }
echo "load before: $load_before, after: $load_after, on $(nproc) processors; $reps rounds"
printf '%-40s %9s %9s %12s %8s %8s %s\n' row "ours s" "mogrify s" "ours/mogrify" "ours MB" "mog. MB" "mem ratio"
for entry in "1core:one process, 1 core, 25 photos" "8threads:one process, 8 threads, 200 photos"; do
  row=${entry%%:*}
  printf '%-40s %9.2f %9.2f %11.2fx %8s %8s %8.2fx\n' "${entry#*:}" "$(med "$row/ours")" "$(med "$row/mogrify")" \
    "$(median ${ratio[$row]})" "$(peak "$row/ours")" "$(peak "$row/mogrify")" \
    "$(echo "$(median ${mem[$row/ours]}) / $(median ${mem[$row/mogrify]})" | bc -l)"
done
printf 'ours over the 200 photos: %.2f s on 8 threads, %.2f s on 1 core (%.2fx)\n' "$(med 8threads/ours)" \
  "$(med 1core200/ours)" "$(echo "$(med 8threads/ours) / $(med 1core200/ours)" | bc -l)"
# The figures for goals_compare.sh (RESULTS): milliseconds and MiB.
for key in 1core/ours 1core/mogrify 8threads/ours 8threads/mogrify 1core200/ours; do
  record "$key/ms" "$(echo "$(med "$key") * 1000" | bc -l | xargs printf '%.0f')"
  record "$key/MiB" "$(peak "$key")"
done
if [[ -n $base_cli ]]; then
  printf 'ours / baseline: 1 core %.2fx, 8 threads %.2fx; files that differ from the baseline'"'"'s: %d\n' \
    "$(median ${base_ratio[1core]})" "$(median ${base_ratio[8threads]})" "$differ"
fi
