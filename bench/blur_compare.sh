#!/usr/bin/env bash
# Gaussian blur at σ 1, 4 and 20, at 1 and 8 threads, beside libvips and ImageMagick.
#
# File to file: a 6,000 × 4,000 RGB photo (the sample photo jpeg/orientation/Landscape_1.jpg laid
# side by side), uncompressed on a RAM disk, through `ostrel-cli run --cmd filter.blur.gaussianBlur`
# from and to PPM, `vips gaussblur` from and to its own .v format and ImageMagick's separable
# `-blur 0xσ` from and to PPM: wall time and peak resident memory of the whole process
# (/usr/bin/time), with each side's plain copy of the file as the floor that reading and writing
# alone set.
#
# In memory: filter_bench's BM_GaussianBlur on its 6,000 × 4,000 RGBA picture against
# vips_core_peer.c on the same picture (each the best of its runs within one process).
#
# The sides of a row take turns, REPS (5) times, so a change in the machine's load touches all of
# them; times are medians, memory the largest peak seen, ratios ours / libvips. Runs of one thread
# are pinned to CPU $CPU (default 1), runs of eight to CPUs 0-7 (oneTBB, libvips and OpenMP size
# their pools to the CPUs a process may use). A run is cut at TIMEOUT seconds (120).
#
# FILE_ONLY=1 runs the file-to-file rows alone (no filter_bench needed); SIGMAS picks their σ ("1 4 20").
#
#   bench/blur_compare.sh BUILD [WORK_DIR]   (BUILD holds bench/filter_bench and apps/ostrel-cli)
set -euo pipefail
build=${1:?usage: blur_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-blur-compare}
reps=${REPS:-5}
limit=${TIMEOUT:-120}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
bench=$build/bench/filter_bench
cli=$build/apps/ostrel-cli/ostrel-cli
im=$(command -v convert-im6.q16 || command -v magick)
source "$here/im_policy.sh"
# shellcheck source=compare_lib.sh
source "$here/compare_lib.sh"
mkdir -p "$work"
im_policy "$work"
if [[ -z ${FILE_ONLY:-} ]]; then
  [[ -f $work/in.pam ]] || "$bench" --write-input="$work/in.pam"
  [[ -f $work/in.v ]] || vips copy "$work/in.pam" "$work/in.v"
fi
landscape_24mp "$work/photo.ppm" "$testdata"
[[ -f $work/photo.v ]] || vips copy "$work/photo.ppm" "$work/photo.v"
# shellcheck disable=SC2046
[[ -n ${FILE_ONLY:-} ]] || cc -O2 -o "$work/vips_core_peer" "$here/vips_core_peer.c" $(pkg-config --cflags --libs vips)

# The peers' thread variables, for compare_lib.sh's `whole`.
peer_threads="VIPS_CONCURRENCY MAGICK_THREAD_LIMIT OMP_NUM_THREADS"
vips_core() {  # threads, sigma
  VIPS_CONCURRENCY="$1" taskset -c "$(cpus "$1")" "$work/vips_core_peer" "$work/in.v" gaussblur "$2" 2
}
ours_core() {  # threads, sigma
  taskset -c "$(cpus "$1")" "$bench" --benchmark_format=csv --benchmark_filter="^BM_GaussianBlur/$1/$2/" 2>/dev/null |
    awk -F, '/BM_/ { printf "%.0f\n", $3 }'
}

# One file-to-file row: the three commands in turn, REPS times.
compare() {  # label, threads, vips command, ostrel command, ImageMagick command (each one quoted string)
  local label=$1 t=$2 vt="" vm="" vc="" ot="" om="" oc="" it="" imm="" r a b c
  for _ in $(seq "$reps"); do
    # shellcheck disable=SC2086
    r=$(whole "$t" $3) && read -r a b c <<<"$r" && vt+=" $a" && vm+=" $b" && vc+=" $c"
    # shellcheck disable=SC2086
    r=$(whole "$t" $4) && read -r a b c <<<"$r" && ot+=" $a" && om+=" $b" && oc+=" $c"
    # shellcheck disable=SC2086
    r=$(whole "$t" $5) && read -r a b c <<<"$r" && it+=" $a" && imm+=" $b"
  done
  vt=$(echo "$vt" | med) vm=$(echo "$vm" | largest) ot=$(echo "$ot" | med) om=$(echo "$om" | largest)
  vc=$(echo "$vc" | med) oc=$(echo "$oc" | med)
  it=$(echo "$it" | med) imm=$(echo "$imm" | largest)
  frow "$label" "$t" "$vt" "$vm" "$vc" "$ot" "$om" "$oc" "$it" "$imm" "$(ratio "$ot" "$vt")" "$(ratio "$om" "$vm")" \
    "$(ratio "$oc" "$vc")"
}
frow() { printf '%-22s %2s %8s %7s %8s %8s %7s %8s %8s %7s %7s %7s %7s\n' "$@"; }

uptime
if [[ -z ${FILE_ONLY:-} ]]; then
  echo "In memory (ms, median of $reps; 6000 x 4000 RGBA)"
  printf '%-22s %2s %8s %8s %7s\n' "case" "th" "libvips" "ostrel" "ratio"
fi
for t in 1 8; do
  [[ -z ${FILE_ONLY:-} ]] || break
  for s in 1 4 20; do
    a="" b=""
    for _ in $(seq "$reps"); do
      a+=" $(vips_core "$t" "$s")"
      b+=" $(ours_core "$t" "$s")"
    done
    va=$(echo "$a" | med) vb=$(echo "$b" | med)
    printf '%-22s %2s %8s %8s %7s\n' "sigma $s" "$t" "$va" "$vb" "$(ratio "$vb" "$va")"
  done
done
uptime
echo "File to file (ms median, MB largest peak RSS, of $reps; 6000 x 4000 RGB photo on a RAM disk)"
frow "case" "th" "vips ms" "MB" "cpu ms" "ours ms" "MB" "cpu ms" "IM ms" "MB" "time x" "mem x" "cpu x"
p=$work/photo
for t in 1 8; do
  compare "copy only" "$t" "vips copy $p.v $work/out.v" "$cli run $p.ppm --out $work/out.ppm" \
    "$im $p.ppm $work/out.ppm"
  for s in ${SIGMAS:-1 4 20}; do
    compare "sigma $s" "$t" "vips gaussblur $p.v $work/out.v $s" \
      "$cli run $p.ppm --cmd filter.blur.gaussianBlur --params {\"radius\":$s} --out $work/out.ppm" \
      "$im $p.ppm -blur 0x$s $work/out.ppm"
  done
done
uptime
