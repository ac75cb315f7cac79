#!/usr/bin/env bash
# PSD → PNG by the band road, by the number of layers: 6,000 × 4,000 RGB PSDs of LAYERS (5 and 40)
# full-canvas layers (bench/psd_make_layers.py, RLE as Photoshop saves) converted to PNG on CPUS
# (0-7), ours beside BASELINE (another ostrel-cli, optional) and ImageMagick (`convert in.psd
# -flatten out.png` on as many threads), the sides taking turns run by run, ROUNDS (5) rounds.
# ImageMagick runs in the first PEER_ROUNDS (1) rounds only: it takes about 10 s and 1.3 GB at 5
# layers and grows with them (8 bytes a pixel of every layer), so a count whose layers need more
# than the machine has available (MemAvailable) is left out and said to be.
#
# Each run is watched by bench/anon_peak.py: wall time, CPU time (user + system), the peak of the
# process's anonymous memory (RssAnon: what it allocated itself, without the pages of the input it
# maps, which the kernel may drop at any time) and its peak resident size. Medians are printed with
# the load before and after; ours must write the baseline's bytes (checked with cmp). The goal the
# memory rows hold: anonymous memory at the most layers no more than 1.25 × at the fewest.
#
#   bench/psd_bands_compare.sh BUILD [WORK_DIR]        (BUILD holds apps/ostrel-cli; a release build)
#
# With RESULTS naming a file, the medians are recorded there as LAYERS/SIDE/ms, /cpu_ms, /anon_MiB
# and /rss_MiB (SIDE ours or im), and with BASE_RESULTS the baseline's under the same keys (as ours)
# in that file. The inputs (about 0.6 GB at 5 and 40 layers) stay in WORK_DIR (default on the RAM disk).
set -euo pipefail
build=${1:?usage: psd_bands_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-psd-bands-compare}
rounds=${ROUNDS:-5}
peer_rounds=${PEER_ROUNDS:-1}
cpus=${CPUS:-0-7}
read -r -a counts <<<"${LAYERS:-5 40}"
width=6000 height=4000
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/im_policy.sh"
source "$here/record.sh"
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
baseline=${BASELINE:-}
[[ -x $cli ]] || { echo "no ostrel-cli in $build" >&2; exit 1; }
[[ -z $baseline || -x $baseline ]] || { echo "no program at BASELINE=$baseline" >&2; exit 1; }
im=$(pick_im convert-im6.q16 convert-im7.q16 /usr/bin/convert)
[[ $cpus == *-* ]] && threads=$((${cpus#*-} - ${cpus%-*} + 1)) || threads=1
mkdir -p "$work/out"
im_policy "$work"
trap 'rm -rf "$work/out"' EXIT
for n in "${counts[@]}"; do
  [[ -f $work/l$n.psd ]] || /usr/bin/python3 "$here/psd_make_layers.py" "$work/l$n.psd" "$n" "$width" "$height"
done

# ImageMagick holds every layer in its pixel cache at 16 bits a sample, and the composite besides.
im_fits() {
  local need_kib=$((($1 + 2) * width * height * 8 / 1024)) avail_kib
  avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  ((avail_kib > need_kib + 2 * 1024 * 1024))
}

# run KEY PROGRAM ARGS…: one run on the CPUs; appends "wall cpu anon rss" to WORK/KEY.runs.
run() {
  local key=$1 line
  shift
  line=$(/usr/bin/python3 "$here/anon_peak.py" taskset -c "$cpus" "$@" 2>"$work/err.txt")
  if [[ ${line##* } != 0 ]]; then
    echo "failed: $key: $(tail -c 300 "$work/err.txt")" >&2
    return 0
  fi
  echo "${line% *}" >>"$work/$key.runs"
}

rm -f "$work"/*.runs
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; $rounds rounds on CPUs $cpus"
same=yes
for ((r = 0; r < rounds; r++)); do
  for n in "${counts[@]}"; do
    run "$n-ours" "$cli" convert "$work/l$n.psd" "$work/out/ours.png"
    if [[ -n $baseline ]]; then
      run "$n-baseline" "$baseline" convert "$work/l$n.psd" "$work/out/baseline.png"
      cmp -s "$work/out/ours.png" "$work/out/baseline.png" || same=no
    fi
    if ((r < peer_rounds)); then
      if im_fits "$n"; then
        MAGICK_THREAD_LIMIT=$threads OMP_NUM_THREADS=$threads run "$n-im" "$im" "$work/l$n.psd" -flatten \
          "$work/out/im.png"
      else
        echo "ImageMagick left out at $n layers: $(awk '/^MemAvailable:/ { print int($2 / 1048576) }' \
          /proc/meminfo) GiB available" >&2
      fi
    fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# col FILE N: the median of the Nth figure of FILE's lines.
col() {
  [[ -f $1 ]] || { echo -; return; }
  awk -v n="$2" '{ print $n }' "$1" | sort -g | awk '{ a[NR] = $1 } END { print NR ? (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) : "-" }'
}
ms() { [[ $1 == - ]] && echo - || awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
echo
echo "PSD ${width} × ${height} → PNG on CPUs $cpus (medians): wall ms | CPU ms | anonymous MiB | resident MiB"
printf '%-7s %-9s %8s %8s %8s %8s\n' layers side wall cpu anon rss
for n in "${counts[@]}"; do
  for side in ours baseline im; do
    f=$work/$n-$side.runs
    [[ -f $f ]] || continue
    wall=$(ms "$(col "$f" 1)") cpu=$(ms "$(col "$f" 2)") anon=$(col "$f" 3) rss=$(col "$f" 4)
    printf '%-7s %-9s %8s %8s %8s %8s\n' "$n" "$side" "$wall" "$cpu" "$anon" "$rss"
    if [[ $side == baseline ]]; then
      target=${BASE_RESULTS:-} key=ours
    else
      target=${RESULTS:-} key=$side
    fi
    RESULTS=$target record "$n/$key/ms" "$wall"
    RESULTS=$target record "$n/$key/cpu_ms" "$cpu"
    RESULTS=$target record "$n/$key/anon_MiB" "$anon"
    RESULTS=$target record "$n/$key/rss_MiB" "$rss"
  done
done
first=${counts[0]} last=${counts[${#counts[@]} - 1]}
for side in ours baseline; do
  a=$(col "$work/$last-$side.runs" 3) b=$(col "$work/$first-$side.runs" 3)
  [[ $a == - || $b == - ]] ||
    echo "$side: anonymous memory at $last layers ÷ at $first: $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }') (goal ≤ 1.25)"
done
[[ -z $baseline ]] || echo "ours writes the baseline's bytes: $same"
