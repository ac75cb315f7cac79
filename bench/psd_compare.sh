#!/usr/bin/env bash
# Opening and saving a 20-layer 6,000 × 4,000 RGB PSD (RLE, as Photoshop saves), on one core and on
# all the cores given, beside psd-tools (Debian python3-psd-tools) and ImageMagick.
#
# The file comes from bench/psd_make_layers.py. Each side runs as a whole process under
# /usr/bin/time: wall time and peak resident memory.
#   open:       `ostrel-cli info in.psd` (reads and decodes every layer into the document);
#               psd-tools `PSDImage.open` plus `numpy()` of every layer; ImageMagick `identify -verbose`
#               over all frames (decodes every layer).
#   open+save:  `ostrel-cli convert in.psd out.psd`; psd-tools open and `save`; ImageMagick
#               `convert in.psd out.psd`.
# Runs on one core are pinned to CPU $CPU (default 2) with taskset, runs on many to CPUs $CPUS
# (default 2-14); the sides named in $SIDES (default "ostrel psdtools im") take turns REPS (3) times
# and the medians are printed, wall time beside CPU time (user + system, which a loaded machine
# disturbs less), with `uptime` before and after. The document's decoded size (every layer's RGBA
# pixels, as the document holds them) is printed with each run's peak as a multiple of it, and the
# save rows' time as a multiple of psd-tools' on the same cores.
#
# ROWS picks the rows ("open save").
#
#   bench/psd_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli/ostrel-cli)
set -euo pipefail
build=${1:?usage: psd_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-psd-compare}
reps=${REPS:-3}
cpu=${CPU:-2}
cpus_many=${CPUS:-2-14}
layers=${LAYERS:-20}
width=${WIDTH:-6000}
height=${HEIGHT:-4000}
sides=" ${SIDES:-ostrel psdtools im} "
rows=" ${ROWS:-open save} "
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cli=$build/apps/ostrel-cli/ostrel-cli
im=$(command -v convert-im6.q16 || command -v magick)
identify=$(command -v identify-im6.q16 || command -v identify)
source "$here/im_policy.sh"
source "$here/record.sh"
mkdir -p "$work"
im_policy "$work"
[[ -f $work/in.psd ]] || /usr/bin/python3 "$here/psd_make_layers.py" "$work/in.psd" "$layers" "$width" "$height"
decoded_mib=$((layers * width * height * 4 / 1048576))

psd_tools_open='import sys; from psd_tools import PSDImage
p = PSDImage.open(sys.argv[1])
for layer in p: layer.numpy()'
psd_tools_save='import sys; from psd_tools import PSDImage
p = PSDImage.open(sys.argv[1])
for layer in p: layer.numpy()
p.save(sys.argv[2])'

# run LABEL CPUS CMD...: one timed run; appends "seconds cpu-seconds kilobytes" to $work/LABEL.
run() {
  local label=$1 cpus=$2 side=${1%%-*} what=${1#*-}
  shift 2
  [[ $sides == *" $side "* && $rows == *" ${what%%-*} "* ]] || return 0
  if /usr/bin/time -f '%e %U %S %M' -o "$work/last.time" taskset -c "$cpus" "$@" >/dev/null 2>"$work/last.err"; then
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/last.time" >>"$work/$label"
  else
    echo "failed" >>"$work/$label"
    sed 's/^/    /' "$work/last.err" | tail -3 >&2
  fi
}

median() { sort -n | awk '{a[NR]=$0} END {print (NR ? a[int((NR+1)/2)] : "-")}'; }

echo "load before: $(uptime)"
for side in $sides; do rm -f "$work/$side"-*.runs; done
for ((i = 0; i < reps; i++)); do
  for threads in 1 all; do
    cpus=$([[ $threads == 1 ]] && echo "$cpu" || echo "$cpus_many")
    run "ostrel-open-$threads.runs" "$cpus" "$cli" info "$work/in.psd"
    run "ostrel-save-$threads.runs" "$cpus" "$cli" convert "$work/in.psd" "$work/ostrel-out.psd"
    run "psdtools-open-$threads.runs" "$cpus" /usr/bin/python3 -c "$psd_tools_open" "$work/in.psd"
    run "psdtools-save-$threads.runs" "$cpus" /usr/bin/python3 -c "$psd_tools_save" "$work/in.psd" "$work/psdtools-out.psd"
    run "im-open-$threads.runs" "$cpus" "$identify" -verbose "$work/in.psd"
    run "im-save-$threads.runs" "$cpus" "$im" "$work/in.psd" "$work/im-out.psd"
  done
done
echo "load after:  $(uptime)"
echo "decoded size: $decoded_mib MiB ($layers layers of $width x $height RGBA)"
printf '%-18s %8s %8s %10s %9s %11s\n' run seconds cpu-s peak-MiB xdecoded "x psd-tools"
for f in "$work"/*.runs; do
  name=$(basename "$f" .runs)
  secs=$(awk '{print $1}' "$f" | median)
  cpu_s=$(awk '{print $2}' "$f" | median)
  mem=$(awk '$3 {print int($3 / 1024)}' "$f" | sort -n | tail -1)
  times=-
  mult=$([[ -n $mem ]] && awk -v a="$mem" -v b="$decoded_mib" 'BEGIN { printf "%.2f", a / b }' || echo -)
  peer=$work/psdtools-${name#*-}.runs
  if [[ $name == ostrel-* && -f $peer ]]; then
    peer_secs=$(awk '{print $1}' "$peer" | median)
    [[ $peer_secs =~ ^[0-9.]+$ && $secs =~ ^[0-9.]+$ ]] &&
      times=$(awk -v a="$secs" -v b="$peer_secs" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf '%-18s %8s %8s %10s %9s %11s\n' "$name" "$secs" "$cpu_s" "${mem:--}" "$mult" "$times"
  record "$name/s" "$secs"
  record "$name/MiB" "${mem:--}"
  record "$name/decoded" "$mult"
done
