#!/usr/bin/env bash
# The allocators that could hold the program's large blocks, side by side on the rows they change:
#   psd     a 20-layer 6,000 × 4,000 PSD (bench/psd_make_layers.py) → PNG on CPUs 0-7, right after
#           ImageMagick flattened the same file (`convert x.psd -flatten y.png`, about 4 GB through
#           its pixel cache) and right after our own run: wall, user and system CPU, and the ratio of
#           the two walls (goal: after ImageMagick within 1.2× of after ours, system CPU under half
#           the user CPU); and once more after IDLE (10) seconds of nothing. On a virtual machine
#           whose kernel hands free memory back to its host (free page reporting: "page_reporting"
#           on the kernel's command line), memory left free for a few seconds is taken back, and
#           the first write to each page of it waits for the host: a run after a pause pays that
#           as system CPU (the kernel's page clearing) whatever ran before it, ImageMagick or
#           nothing, and only a run right after another that let go of as much memory is spared;
#   avif    the 24 MP PPM → AVIF at quality 60 (aom speed 6, 4:2:0) on one thread (CPU $CPU) and on
#           eight (CPUs 0-7), beside heif-enc with the same settings: the median of the pairs'
#           ratios;
#   batch   `batch` of batch_action.sh's five steps over 25 photos on one thread and 200 on eight:
#           peak resident memory and wall time;
#   serve   a long serve session that opens, edits and closes large documents
#           (heap_serve_session.py): resident memory after the warm-up, at its highest, at the end
#           and once every document is closed.
# Each choice is a VARIANTS word LABEL=PROGRAM[+PRELOAD…]: an ostrel-cli, and the shared libraries
# put before it with LD_PRELOAD (the word `nohuge` is a shim built here that turns every
# MADV_HUGEPAGE into a no-op, so that the same program runs without huge pages). A preloaded
# allocator replaces malloc only in a program that does not bring its own: one linked without
# apps/ostrel-cli/src/large_blocks.cpp, its main setting up neither the block heap nor malloc, which
# alone is glibc's malloc with its per-thread arenas. In every round each
# choice runs once on each row, in a turn rotated round by round, so that the machine's other work
# falls on all alike; the tables give medians of ROUNDS (5) rounds.
#
#   VARIANTS="heap=A/ostrel-cli glibc=B/ostrel-cli jemalloc=B/ostrel-cli+/usr/lib/x86_64-linux-gnu/libjemalloc.so.2" \
#     bench/heap_compare.sh [WORK_DIR]
#
# ROWS picks the rows ("psd avif batch serve"), REQUESTS the serve session's length (4000). The
# work folder (default on the RAM disk) holds about 1 GB of inputs; ImageMagick takes about 4.3 GB
# while it flattens.
set -euo pipefail
work=${1:-/dev/shm/ostrel-heap-compare}
rounds=${ROUNDS:-5}
rows=" ${ROWS:-psd avif batch serve} "
requests=${REQUESTS:-4000}
idle=${IDLE:-10}
cpu=${CPU:-1}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
read -r -a variants <<<"${VARIANTS:?VARIANTS: LABEL=PROGRAM[+PRELOAD…] words}"
source "$here/im_policy.sh"
source "$here/batch_action.sh"
source "$here/compare_lib.sh"
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
mkdir -p "$work"
im_policy "$work"
trap 'rm -rf "$work/out" "$work/serve"' EXIT
mkdir -p "$work/out"

cat >"$work/nohuge.c" <<'SHIM'
#define _GNU_SOURCE
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
int madvise(void* at, size_t n, int advice) {
  return advice == MADV_HUGEPAGE ? 0 : (int)syscall(SYS_madvise, at, n, advice);
}
SHIM
gcc -shared -fPIC -O2 -o "$work/nohuge.so" "$work/nohuge.c"

[[ $rows != *" psd "* || -f $work/in.psd ]] || /usr/bin/python3 "$here/psd_make_layers.py" "$work/in.psd" 20 6000 4000
if [[ $rows == *" avif "* ]]; then
  landscape_24mp "$work/photo.ppm" "$testdata"
  [[ -f $work/photo.png ]] || vips pngsave "$work/photo.ppm" "$work/photo.png" --compression 0
fi
if [[ $rows == *" batch "* ]]; then
  [[ -f $work/photo.jpg ]] || batch_photo "$im" "$work/photo.jpg"
  for n in 25 200; do
    mkdir -p "$work/in$n"
    for i in $(seq -w 1 "$n"); do [[ -f $work/in$n/p$i.jpg ]] || cp "$work/photo.jpg" "$work/in$n/p$i.jpg"; done
  done
  batch_action "$work/action.json"
fi

# program LABEL / preload LABEL: the variant's program and its LD_PRELOAD list.
declare -A program preload
labels=()
for v in "${variants[@]}"; do
  label=${v%%=*} spec=${v#*=}
  IFS=+ read -r -a parts <<<"$spec"
  program[$label]=$(realpath "${parts[0]}")
  list=""
  for p in "${parts[@]:1}"; do
    [[ $p == nohuge ]] && p=$work/nohuge.so
    list+="${list:+:}$p"
  done
  preload[$label]=$list
  labels+=("$label")
done

# run KEY CPUS COMMAND…: one timed run; appends "wall user sys peak-MiB" to WORK/KEY.
run() {
  local key=$1 cpus=$2 start end
  shift 2
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$work/time.txt" taskset -c "$cpus" "$@" >/dev/null 2>"$work/err.txt"; then
    echo "failed: $key: $(tail -c 300 "$work/err.txt")" >&2
    return 0
  fi
  end=$(date +%s%N)
  read -r u s m <"$work/time.txt"
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $u $s $((m / 1024))" >>"$work/$key"
}
ours() {  # LABEL KEY CPUS ARGS…
  local label=$1 key=$2 cpus=$3
  shift 3
  run "$key" "$cpus" env LD_PRELOAD="${preload[$label]}" "${program[$label]}" "$@"
}
threads_cpus() { [[ $1 == 1 ]] && echo "$cpu" || echo "0-$(($1 - 1))"; }

rm -f "$work"/psd-* "$work"/avif-* "$work"/batch-* "$work"/serve-*
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; $rounds rounds"
for ((r = 0; r < rounds; r++)); do
  # The turn of the variants, rotated by one every round.
  turn=("${labels[@]:r % ${#labels[@]}}" "${labels[@]:0:r % ${#labels[@]}}")
  for label in "${turn[@]}"; do
    if [[ $rows == *" psd "* ]]; then
      MAGICK_THREAD_LIMIT=8 OMP_NUM_THREADS=8 run "psd-im-$label" 0-7 "$im" "$work/in.psd" -flatten "$work/out/im.png"
      ours "$label" "psd-after-im-$label" 0-7 convert "$work/in.psd" "$work/out/ours.png"
      ours "$label" "psd-after-ours-$label" 0-7 convert "$work/in.psd" "$work/out/ours.png"
      sleep "$idle"
      ours "$label" "psd-after-idle-$label" 0-7 convert "$work/in.psd" "$work/out/ours.png"
    fi
    if [[ $rows == *" avif "* ]]; then
      for t in 1 8; do
        c=$(threads_cpus "$t")
        run "avif-peer-$t-$label" "$c" heif-enc -q 60 -p speed=6 -p threads="$t" -o "$work/out/peer.avif" \
          "$work/photo.png"
        ours "$label" "avif-$t-$label" "$c" convert "$work/photo.ppm" "$work/out/ours.avif" --quality 60
      done
    fi
    if [[ $rows == *" batch "* ]]; then
      for entry in 1:25 8:200; do
        t=${entry%%:*} n=${entry#*:}
        rm -rf "$work/out/batch" && mkdir -p "$work/out/batch"
        ours "$label" "batch-$t-$label" "$(threads_cpus "$t")" batch --actions "$work/action.json" \
          --in "$work/in$n" --out "$work/out/batch" --format jpg --quality 90
      done
    fi
    if [[ $rows == *" serve "* ]]; then
      rm -rf "$work/serve"
      SERVER_PRELOAD="${preload[$label]}" taskset -c 0-7 /usr/bin/python3 "$here/heap_serve_session.py" \
        "${program[$label]}" "$work/serve" "$requests" >>"$work/serve-$label"
    fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# col FILE N: the median of the Nth figure of FILE's lines.
col() { [[ -f $1 ]] && awk -v n="$2" '{ print $n }' "$1" | med || echo -; }
# pair_ratio A B: the median of the ratios of A's and B's walls, run by run.
pair_ratio() {
  [[ -f $1 && -f $2 ]] || { echo -; return; }
  paste -d' ' "$1" "$2" | awk '{ printf "%.3f\n", $1 / $5 }' | med
}
if [[ $rows == *" psd "* ]]; then
  echo
  echo "PSD 20 layers → PNG on CPUs 0-7 (medians, s): after ImageMagick | after ours | ratio (≤ 1.2) | sys/user after ImageMagick (< 0.5)"
  printf '%-14s %7s %7s %7s | %7s %7s %7s | %6s | %6s | %8s\n' variant wall user sys wall user sys ratio sys/usr "peak MiB"
  for label in "${labels[@]}"; do
    a=$work/psd-after-im-$label b=$work/psd-after-ours-$label
    su=$(awk '{ printf "%.3f\n", $3 / $2 }' "$a" | med)
    printf '%-14s %7s %7s %7s | %7s %7s %7s | %6s | %6s | %8s\n' "$label" "$(col "$a" 1)" "$(col "$a" 2)" \
      "$(col "$a" 3)" "$(col "$b" 1)" "$(col "$b" 2)" "$(col "$b" 3)" "$(pair_ratio "$a" "$b")" "$su" "$(col "$b" 4)"
  done
  echo "ImageMagick's flatten: $(cat "$work"/psd-im-* | awk '{ print $1 }' | med) s"
  echo "after $idle s idle (medians, s): wall user sys | ratio to after ours | sys/user"
  for label in "${labels[@]}"; do
    a=$work/psd-after-idle-$label b=$work/psd-after-ours-$label
    su=$(awk '{ printf "%.3f\n", $3 / $2 }' "$a" | med)
    printf '%-14s %7s %7s %7s | %6s | %6s\n' "$label" "$(col "$a" 1)" "$(col "$a" 2)" "$(col "$a" 3)" \
      "$(pair_ratio "$a" "$b")" "$su"
  done
fi
if [[ $rows == *" avif "* ]]; then
  echo
  echo "24 MP PPM → AVIF q60 beside heif-enc (medians): ours s | heif-enc s | ours ÷ heif-enc (pairs) | ours peak MiB"
  for t in 1 8; do
    for label in "${labels[@]}"; do
      a=$work/avif-$t-$label b=$work/avif-peer-$t-$label
      printf '%-14s %d thr  %7s %7s %6s %7s\n' "$label" "$t" "$(col "$a" 1)" "$(col "$b" 1)" "$(pair_ratio "$a" "$b")" \
        "$(col "$a" 4)"
    done
  done
fi
if [[ $rows == *" batch "* ]]; then
  echo
  echo "batch (medians): 25 photos on 1 thread: wall s, peak MiB | 200 photos on 8 threads: wall s, peak MiB"
  for label in "${labels[@]}"; do
    printf '%-14s %7s %7s | %7s %7s\n' "$label" "$(col "$work/batch-1-$label" 1)" "$(col "$work/batch-1-$label" 4)" \
      "$(col "$work/batch-8-$label" 1)" "$(col "$work/batch-8-$label" 4)"
  done
fi
if [[ $rows == *" serve "* ]]; then
  echo
  echo "serve session of $requests requests (medians, MiB): after the warm-up, highest, at the end, every document closed"
  for label in "${labels[@]}"; do
    f=$work/serve-$label
    printf '%-14s %7s %7s %7s %7s  refused %s\n' "$label" "$(col "$f" 4)" "$(col "$f" 6)" "$(col "$f" 8)" \
      "$(col "$f" 10)" "$(col "$f" 12)"
  done
fi
