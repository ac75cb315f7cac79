#!/usr/bin/env bash
# Image Size to 50 % and 200 % (bicubic) and a 15° canvas rotation of a 24 MP photo, file to file,
# beside `vips resize` and `vips rotate`, on one core and on all the cores given.
#
# The input is the photo of geometry_compare.sh (jpeg/orientation/Landscape_1.jpg laid side by side
# to 6,000 × 4,000), as PPM for us and .v for libvips, on a RAM disk; the row "rotate_tif" turns it
# as an uncompressed TIFF into a TIFF on both sides, where reading and writing the files is part of
# the work. Each row runs each tool REPS
# (5) times, the tools taking turns, pinned with taskset to ONE_CORE (2) and then to ALL_CORES
# (2-14); it prints the median wall time and the largest peak resident memory of the whole process,
# and ours ÷ vips for both.
#
#   bench/geometry_cores_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
# ROWS picks the rows ("half double rotate rotate_tif"), CORE_SETS the core sets ("$ONE_CORE $ALL_CORES").
set -euo pipefail
build=${1:?usage: geometry_cores_compare.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-geometry-cores}
reps=${REPS:-5}
one=${ONE_CORE:-2}
all=${ALL_CORES:-2-14}
core_sets=${CORE_SETS:-$one $all}
rows=" ${ROWS:-half double rotate rotate_tif} "
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/timing.sh"
source "$here/record.sh"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$work/tiles.v" 4 4
vips crop "$work/tiles.v" "$work/in.ppm" 0 0 6000 4000
rm -f "$work/tiles.v"
vips copy "$work/in.ppm" "$work/in.v"
[[ $rows != *" rotate_tif "* ]] || vips copy "$work/in.ppm" "$work/in.tif"

# "seconds MiB" of one whole run (the seconds to the millisecond), or nothing when it failed.
once() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || return 0
  end=$(date +%s%N)
  awk -v ns=$((end - start)) '{ printf "%.3f %d\n", ns / 1e9, $1 / 1024 }' "$work/time.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

row() {  # key, name, our command, then "--" and the peer's command
  local name=$2
  [[ $rows == *" $1 "* ]] || return 0
  shift 2
  local -a ours=() peer=()
  while [[ $1 != "--" ]]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  for cores in $core_sets; do
    local ot="" op="" vt="" vp=""
    for ((r = 0; r < reps; r++)); do
      read -r t m < <(once taskset -c "$cores" "${ours[@]}") || true
      ot+=" ${t:-0}" op+=" ${m:-0}"
      read -r t m < <(once taskset -c "$cores" "${peer[@]}") || true
      vt+=" ${t:-0}" vp+=" ${m:-0}"
    done
    local a b c d
    a=$(echo "$ot" | median) b=$(echo "$vt" | median) c=$(echo "$op" | largest) d=$(echo "$vp" | largest)
    printf '%-24s cores %-5s ours %6.3f s %5d MiB | vips %6.3f s %5d MiB | time %s x, memory %s x\n' \
      "$name" "$cores" "$a" "$c" "$b" "$d" "$(ratio "$a" "$b")" "$(ratio "$c" "$d")"
    record "$name/$cores/ours/s" "$a"
    record "$name/$cores/vips/s" "$b"
    record "$name/$cores/ours/MiB" "$c"
    record "$name/$cores/vips/MiB" "$d"
  done
  rm -f "$work"/ours.ppm "$work"/vips.v "$work"/ours.tif "$work"/vips.tif
}

echo "load: $(uptime)"
row half "imageSize 50% bicubic" \
  "$cli" run "$work/in.ppm" --cmd image.imageSize --params '{"width":3000,"height":2000,"resample":"bicubic"}' \
  --out "$work/ours.ppm" -- vips resize "$work/in.v" "$work/vips.v" 0.5 --kernel cubic
row double "imageSize 200% bicubic" \
  "$cli" run "$work/in.ppm" --cmd image.imageSize --params '{"width":12000,"height":8000,"resample":"bicubic"}' \
  --out "$work/ours.ppm" -- vips resize "$work/in.v" "$work/vips.v" 2 --kernel cubic
row rotate "rotate 15deg bicubic" \
  "$cli" run "$work/in.ppm" --cmd image.rotation.arbitrary --params '{"angle":15}' --out "$work/ours.ppm" -- \
  vips rotate "$work/in.v" "$work/vips.v" 15
row rotate_tif "rotate 15deg bicubic tif" \
  "$cli" run "$work/in.tif" --cmd image.rotation.arbitrary --params '{"angle":15}' --out "$work/ours.tif" -- \
  vips rotate "$work/in.tif" "$work/vips.tif" 15
echo "load: $(uptime)"
