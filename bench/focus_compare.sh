#!/usr/bin/env bash
# A focus stack of three brackets (of 6 and of 24 megapixels) as whole processes, ours and enfuse
# alternated round by round (A B A B), on one core (taskset -c 0) and on eight (-c 0-7), with the
# wall time, the peak resident memory and the size of the file each one writes:
#   ours    `ostrel-cli run` loading the three TIFFs as layers (file.scripts.loadFilesIntoStack),
#           Auto-Blend's stack method on them (edit.autoBlendLayers) and the flat TIFF written
#   base    with BASELINE set, an earlier commit's release build given the same command as ours
#   enfuse  `enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask` on the
#           same three files
# The brackets of each size are made from one sharp photo (the photo of compare_lib.sh at 3,000 ×
# 2,000 and at 6,000 × 4,000): bracket k is the photo in the k-th third of its width and a Gaussian
# blur (sigma 4) of it elsewhere, with soft edges. After the rounds each result's PSNR against the
# sharp photo is printed, and the sha256 of ours on one core and on eight (the same bytes on every
# thread count); with BASELINE, its output is held against ours byte for byte, and the voluntary
# context switches of each tool's runs are printed as medians.
#
#   bench/focus_compare.sh BUILD-RELEASE [WORK_DIR]
#
# BASELINE=OTHER_BUILD adds that build's runs to each round (tool "base"). CLOCK=cpu gives
# the CPU time (user and system) instead of the wall time. RUNS sets the rounds (3),
# CORES the core sets ("0 0-7"), SIZES the sizes in megapixels ("6 24"). Needs enfuse and
# python3-opencv (peers and inputs only). Holds about 1.3 GB at once: run it under the machine's
# big-run lock.
set -euo pipefail

build=${1:?usage: focus_compare.sh path/to/build-release [work dir]}
work=${2:-/dev/shm/ostrel-focus-compare}
runs=${RUNS:-3}
sizes=${SIZES:-6 24}
jobs=$(for mp in $sizes; do printf 'focus-%smp ' "$mp"; done)
core_sets=${CORES:-0 0-7}
clock=${CLOCK:-wall}
cli=$build/apps/ostrel-cli/ostrel-cli
base=${BASELINE:-}
base_cli=${base:+$base/apps/ostrel-cli/ostrel-cli}
py=/usr/bin/python3  # Debian's python3-opencv lives beside the system interpreter
testdata=$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/compare_lib.sh"
mkdir -p "$work"

dims() { case $1 in 6) echo "3000 2000" ;; 24) echo "6000 4000" ;; *) echo "no photo of $1 MP" >&2; return 1 ;; esac; }
for mp in $sizes; do
  mkdir -p "$work/$mp"
  read -r w h <<<"$(dims "$mp")"
  photo_sized "$work/$mp/photo.png" "$testdata" "$w" "$h"
  [[ -f $work/$mp/bracket_2.tif ]] && continue
  "$py" - "$work/$mp" <<'PY'
import sys, cv2, numpy as np
work = sys.argv[1]
sharp = cv2.imread(f"{work}/photo.png", cv2.IMREAD_COLOR)
w = sharp.shape[1]
soft = cv2.GaussianBlur(sharp, (0, 0), 4).astype(np.float32)
s = sharp.astype(np.float32)
x = np.arange(w, dtype=np.float32)
for k in range(3):
    m = np.clip(1.5 - np.abs(x - (k + 0.5) * w / 3) / (w / 3), 0, 1)[None, :, None]
    out = np.clip(np.rint(s * m + soft * (1 - m)), 0, 255).astype(np.uint8)
    cv2.imwrite(f"{work}/bracket_{k}.tif", out, [cv2.IMWRITE_TIFF_COMPRESSION, 1])
PY
done

# The run after enfuse's pays for the pages it leaves (up to a second more system time at 24 MP): the
# two builds take that place in turn, by the parity of run_rounds' round r (none outside the rounds).
tools_of() {
  if [[ -z $base ]]; then echo "ours enfuse"; elif ((${r:-0} % 2)); then echo "base ours enfuse"; else echo "ours base enfuse"; fi
}
declare -A switches
threads_of() { [[ $1 == *-* ]] && echo $((${1#*-} - ${1%-*} + 1)) || echo 1; }

measure() {  # key cores job tool
  local key=$1 cores=$2 job=$3 tool=$4 n e m u s out cmd mp
  mp=${job#focus-}
  mp=${mp%mp}
  local brackets=("$work/$mp/bracket_0.tif" "$work/$mp/bracket_1.tif" "$work/$mp/bracket_2.tif")
  n=$(threads_of "$cores")
  out=$work/$mp/o-$tool-$n.tif
  rm -f "$out"
  case $tool in
    ours | base)
      local bin=$cli
      [[ $tool != base ]] || bin=$base_cli
      cmd=("$bin" run --new '{"width":1,"height":1}'
        --cmd file.scripts.loadFilesIntoStack
        --params "{\"paths\":[\"${brackets[0]}\",\"${brackets[1]}\",\"${brackets[2]}\"]}"
        --cmd select.allLayers --cmd edit.autoBlendLayers --params '{"method":"stack"}' --out "$out") ;;
    enfuse)
      cmd=(enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask -o "$out"
        "${brackets[@]}") ;;
  esac
  /usr/bin/time -f '%e %M %U %S %w' -o "$work/time.txt" env OMP_NUM_THREADS="$n" taskset -c "$cores" "${cmd[@]}" \
    >/dev/null 2>&1
  read -r e m u s w <"$work/time.txt"
  switches[$key]+=" $w"
  if [[ $tool == enfuse && -n $base ]]; then
    if ! cmp -s "$work/$mp/o-base-$n.tif" "$work/$mp/o-ours-$n.tif"; then
      echo "$job on $cores: ours and the baseline build's stacks differ" >&2
      exit 1
    fi
  fi
  [[ $clock != cpu ]] || e=$(echo "$u + $s" | bc)
  secs[$key]+=" $e"
  mem[$key]+=" $m"
  size[$key]=$(stat -c %s "$out")
}
run_rounds
print_table
if [[ -n $base ]]; then
  echo "voluntary context switches (medians):"
  for job in $jobs; do
    for cores in $core_sets; do
      for tool in ours base; do printf '  %-9s %-5s %-5s %6.0f\n' "$job" "$cores" "$tool" "$(median ${switches[$job/$cores/$tool]})"; done
    done
  done
fi

echo "quality against the sharp photo:"
for mp in $sizes; do
  "$py" - "$work/$mp" "$mp" $core_sets <<'PY'
import sys, cv2, numpy as np
work, mp, cores = sys.argv[1], sys.argv[2], sys.argv[3:]
ref = cv2.imread(f"{work}/photo.png", cv2.IMREAD_COLOR).astype(np.float64)
threads = sorted({(int(c.split("-")[1]) - int(c.split("-")[0]) + 1) if "-" in c else 1 for c in cores})
for tool in ("ours", "enfuse"):
    for n in threads:
        im = cv2.imread(f"{work}/o-{tool}-{n}.tif", cv2.IMREAD_UNCHANGED)[..., :3].astype(np.float64)
        if im.max() > 255: im = im / 257.0
        mse = np.mean((im - ref) ** 2)
        print(f"  {mp:>2} MP {tool:7s} {n} thread(s): PSNR {10 * np.log10(255 ** 2 / mse):.2f} dB")
PY
done
echo "sha256 of ours:"
for f in "$work"/*/o-ours-*.tif; do echo "  $(sha256sum "$f" | cut -c1-64)  ${f#"$work"/}"; done
