#!/usr/bin/env bash
# The fixed costs of a whole process, ours and the peers alternated round by round (A B A B), on one
# core (taskset -c 0) and on eight (-c 0-7), with the wall time, the peak resident memory and the size
# of the file each one writes:
#   info       a 600 x 400 PNG described: `ostrel-cli info`, `identify`, `vipsheader`; the time of one
#              run, from a loop of LOOP runs (20)
#   jpeg2png   the 24-megapixel photo as a quality-90 JPEG, written as PNG at each tool's default
#              compression: `ostrel-cli convert`, `vips copy`, ImageMagick `convert`; and vips at our
#              settings (zlib level 6, each row's filter chosen adaptively; its default is no filter)
#   png2jpeg   the same photo as PNG, written as JPEG at quality 90 by the same three
# Every input lives on a RAM disk. The medians are printed with the ratios the goals name
# (ours/peer: time, memory, size) and the machine's load before and after.
#
#   bench/fixed_compare.sh BUILD-RELEASE [WORK_DIR]
#
# CLOCK=cpu gives the CPU time (user and system) instead of the wall time: on a machine others
# share, it is the fairer measure of a run pinned to one core. RUNS sets the rounds (5), JOBS the jobs (all three), CORES the core sets ("0 0-7"). Needs
# libvips-tools and imagemagick (peers only).
set -euo pipefail

build=${1:?usage: fixed_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-fixed-compare}
runs=${RUNS:-5}
jobs=${JOBS:-info jpeg2png png2jpeg}
core_sets=${CORES:-0 0-7}
clock=${CLOCK:-wall}
loop=${LOOP:-20}
cli=$build/apps/ostrel-cli/ostrel-cli
im=${IM:-/usr/bin/convert-im6.q16}
identify=${IDENTIFY:-/usr/bin/identify-im6.q16}
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/im_policy.sh"
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"
im_policy "$work"

# The 24-megapixel photo, as PNG and as a quality-90 JPEG, and a small one made from it.
photo_24mp "$work" "$testdata"
photo=$work/photo.png
[[ -f $work/photo.jpg ]] || vips copy "$photo" "$work/photo.jpg[Q=90]"
[[ -f $work/small.png ]] || vips resize "$photo" "$work/small.png" 0.1

# The command of one job for one tool: fills cmd[] and out (empty when the job writes no file).
command_of() {
  local job=$1 tool=$2
  case $job in
    jpeg2png)
      out=$work/o-$tool.png
      case $tool in
        ours) cmd=("$cli" convert "$work/photo.jpg" "$out") ;;
        vips) cmd=(vips copy "$work/photo.jpg" "$out") ;;
        vips-filtered) cmd=(vips copy "$work/photo.jpg" "$out[compression=6,filter=all]") ;;
        im) cmd=("$im" "$work/photo.jpg" "$out") ;;
        *) return 1 ;;
      esac ;;
    png2jpeg)
      out=$work/o-$tool.jpg
      case $tool in
        ours) cmd=("$cli" convert "$photo" "$out" --quality 90) ;;
        vips) cmd=(vips copy "$photo" "$out[Q=90]") ;;
        im) cmd=("$im" "$photo" -quality 90 "$out") ;;
        *) return 1 ;;
      esac ;;
    info)
      out=
      case $tool in
        ours) cmd=("$cli" info "$work/small.png") ;;
        identify) cmd=("$identify" "$work/small.png") ;;
        vipsheader) cmd=(vipsheader "$work/small.png") ;;
        *) return 1 ;;
      esac ;;
    *) return 1 ;;
  esac
}

tools_of() {
  case $1 in
    info) echo "ours identify vipsheader" ;;
    jpeg2png) echo "ours vips vips-filtered im" ;;
    *) echo "ours vips im" ;;
  esac
}
threads_of() { [[ $1 == *-* ]] && echo $((${1#*-} - ${1%-*} + 1)) || echo 1; }

# "1m2.345s", as `times` prints it: "1 * 60 + 2.345".
minutes_seconds() { local v=${1%s}; echo "${v%%m*} * 60 + ${v#*m}"; }

measure() {  # key cores job tool
  local key=$1 cores=$2 job=$3 tool=$4 cmd out n e m u s wall cpu
  n=$(threads_of "$cores")
  command_of "$job" "$tool"
  if [[ -n $out ]]; then rm -f "$out"; fi
  local run=(env VIPS_CONCURRENCY="$n" MAGICK_THREAD_LIMIT="$n" OMP_NUM_THREADS="$n" taskset -c "$cores" "${cmd[@]}")
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "${run[@]}" >/dev/null 2>&1
  read -r e m u s <"$work/time.txt"
  [[ $clock != cpu ]] || e=$(echo "$u + $s" | bc)
  if [[ $job == info ]]; then
    # A start-up is shorter than the clock of `time` (10 ms): the mean of a loop of LOOP runs, from
    # one shell pinned to the cores, so that no `env` or `taskset` start is counted with each run. The
    # wall time from the shell's clock; the CPU time (user and system) of the runs from `times`.
    { read -r wall; read -r _ _; read -r u s; } < <(env VIPS_CONCURRENCY="$n" MAGICK_THREAD_LIMIT="$n" \
      OMP_NUM_THREADS="$n" taskset -c "$cores" bash -c '
        n=$1; shift
        start=$EPOCHREALTIME
        for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1; done
        end=$EPOCHREALTIME
        echo "$end - $start"
        times' _ "$loop" "${cmd[@]}")
    cpu="$(minutes_seconds "$u") + $(minutes_seconds "$s")"
    if [[ $clock == cpu ]]; then e=$(echo "($cpu) / $loop" | bc -l); else e=$(echo "($wall) / $loop" | bc -l); fi
  fi
  secs[$key]+=" $e"
  mem[$key]+=" $m"
  size[$key]=$([[ -n $out ]] && stat -c %s "$out" || echo 0)
}
run_rounds
print_table
