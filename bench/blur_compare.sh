#!/usr/bin/env bash
# Gaussian blur at σ 1, 4 and 20 on filter_bench's 6,000 × 4,000 RGBA picture, at 1 and 8 threads,
# beside libvips' gaussblur: in memory (filter_bench's BM_GaussianBlur against vips_core_peer.c,
# each the best of its runs within one process) and file to file (`ostrel-cli run --cmd
# filter.blur.gaussianBlur` from and to PAM against the `vips gaussblur` command from and to its .v
# format, both uncompressed, on a RAM disk), with each side's plain copy of the file as the floor
# the input and output alone set. The two sides of a row take turns, REPS (5) times, so a change in
# the machine's load touches both; the medians are shown, with the load before and after. Runs of
# one thread are pinned to CPU $CPU (default 1), runs of eight to CPUs 0-7 (oneTBB sizes its pool
# to the CPUs a process may use).
#
#   bench/blur_compare.sh BUILD [WORK_DIR]     (BUILD holds bench/filter_bench and apps/ostrel-cli)
set -euo pipefail
build=${1:?usage: blur_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-blur-compare}
reps=${REPS:-5}
here=$(dirname "${BASH_SOURCE[0]}")
bench=$build/bench/filter_bench
cli=$build/apps/ostrel-cli/ostrel-cli
mkdir -p "$work"
[[ -f $work/in.pam ]] || "$bench" --write-input="$work/in.pam"
[[ -f $work/in.v ]] || vips copy "$work/in.pam" "$work/in.v"
# shellcheck disable=SC2046
cc -O2 -o "$work/vips_core_peer" "$here/vips_core_peer.c" $(pkg-config --cflags --libs vips)

cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "0-$(($1 - 1))"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Wall time of a whole command in ms.
whole() {  # threads, command...
  local threads=$1 start end
  shift
  start=$(date +%s%N)
  env VIPS_CONCURRENCY="$threads" taskset -c "$(cpus "$threads")" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
vips_core() {  # threads, operation, value
  VIPS_CONCURRENCY="$1" taskset -c "$(cpus "$1")" "$work/vips_core_peer" "$work/in.v" "$2" "$3" 2
}
ours_core() {  # threads, sigma
  taskset -c "$(cpus "$1")" "$bench" --benchmark_format=csv --benchmark_filter="^BM_GaussianBlur/$1/$2/" 2>/dev/null |
    awk -F, '/BM_/ { printf "%.0f\n", $3 }'
}
params() { echo "{\"radius\":$1}"; }

row() { printf '%-26s %2s %10s %10s %7s\n' "$@"; }
uptime
row "case (median ms)" "th" "libvips" "ostrel" "ratio"
for t in 1 8; do
  for s in 1 4 20; do
    a="" b=""
    for _ in $(seq "$reps"); do
      a+=" $(vips_core "$t" gaussblur "$s")"
      b+=" $(ours_core "$t" "$s")"
    done
    va=$(echo "$a" | median) vb=$(echo "$b" | median)
    row "in memory sigma $s" "$t" "$va" "$vb" "$(echo "scale=2; $vb / $va" | bc)"
  done
  a="" b=""
  for _ in $(seq "$reps"); do
    a+=" $(whole "$t" vips copy "$work/in.v" "$work/out.v")"
    b+=" $(whole "$t" "$cli" run "$work/in.pam" --out "$work/out.pam")"
  done
  row "file to file, copy only" "$t" "$(echo "$a" | median)" "$(echo "$b" | median)" "-"
  for s in 1 4 20; do
    a="" b=""
    for _ in $(seq "$reps"); do
      a+=" $(whole "$t" vips gaussblur "$work/in.v" "$work/out.v" "$s")"
      b+=" $(whole "$t" "$cli" run "$work/in.pam" --cmd filter.blur.gaussianBlur --params "$(params "$s")" \
              --out "$work/out.pam")"
    done
    va=$(echo "$a" | median) vb=$(echo "$b" | median)
    row "file to file sigma $s" "$t" "$va" "$vb" "$(echo "scale=2; $vb / $va" | bc)"
  done
done
uptime
