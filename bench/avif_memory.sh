#!/usr/bin/env bash
# The AVIF writer's peak memory against what the program admits for it, whole processes.
#
# For each side in SIDES (default "2000 4000"), each picture kind (8-bit RGB, 8-bit RGBA, 16-bit RGB,
# 16-bit RGBA) and each coding (lossy at --quality 60, lossless), three runs of
# `ostrel-cli run IN --out OUT`, one after another:
#   - the admission: the same save under a 256 MB document budget (prefs.set
#     performance.memoryUsageMb), which the program refuses with "not enough memory for a N MB image"
#     when its estimate passes the room; N is what it admits the writer at ("≤ room" when it is let
#     through, and then that run encodes too);
#   - the peak: the save under the default budget, its peak resident memory from /usr/bin/time;
#   - the baseline: the same document saved as PPM, a writer that holds one band, so that
#     peak − baseline is what the AVIF writer, libheif and the AV1 encoder hold.
# A case whose admission passes MAX_MB (3500) is not encoded, so that no run takes more than the
# machine is meant to give one (the admission is an upper bound of the peak).
#
# The pictures are testdata's jpeg/iptc.jpg laid side by side: of the photos, enlargements, flat
# fills, stripes and zone plates tried, aom holds the most for it (a textured photo,
# jpeg/orientation/Landscape_1.jpg laid side by side, costs a quarter to a half of it), and the
# admission must hold for any picture. The deep pictures are the same samples times 257; the alpha
# is a ramp across the picture. Memory hardly depends on the encoder's thread count (1, 4, 8 and 15
# threads were within 2 %). The figures beside the writer (libs/heif/src/avif_writer.cpp) come
# from this script.
#
#   bench/avif_memory.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
set -euo pipefail
build=${1:?usage: avif_memory.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-avif-memory}
sides=${SIDES:-2000 4000}
max_mb=${MAX_MB:-3500}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdata=${TESTDATA:-$here/../testdata}
cli=$build/apps/ostrel-cli/ostrel-cli
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# The preferences a run may write stay in the work folder.
export XDG_CONFIG_HOME=$work/config HOME=$work

# inputs SIDE: WORK/rgb8-SIDE.ppm, rgba8-SIDE.png, rgb16-SIDE.ppm, rgba16-SIDE.png
inputs() {
  local s=$1 n
  n=$(((s + 639) / 640))
  vips replicate "$testdata/jpeg/iptc.jpg" "$work/tiles.v" "$n" "$(((s + 479) / 480))"
  vips crop "$work/tiles.v" "$work/rgb8-$s.ppm" 0 0 "$s" "$s"
  vips xyz "$work/xy.v" "$s" "$s"
  vips extract_band "$work/xy.v" "$work/x.v" 0
  vips linear "$work/x.v" "$work/ramp.v" "$(echo "200 / $s" | bc -l)" 20
  vips cast "$work/ramp.v" "$work/alpha8.v" uchar
  vips bandjoin "$work/rgb8-$s.ppm $work/alpha8.v" "$work/rgba8-$s.png"
  vips linear "$work/rgb8-$s.ppm" "$work/wide.v" 257 0
  vips cast "$work/wide.v" "$work/wide16.v" ushort
  vips ppmsave "$work/wide16.v" "$work/rgb16-$s.ppm"
  vips linear "$work/alpha8.v" "$work/alpha.v" 257 0
  vips cast "$work/alpha.v" "$work/alpha16.v" ushort
  vips bandjoin "$work/wide16.v $work/alpha16.v" "$work/rgba16.v"
  vips pngsave "$work/rgba16.v" "$work/rgba16-$s.png" --bitdepth 16
  rm -f "$work"/*.v
}

peak_kib() { /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || true; cat "$work/time.txt"; }

# save BUDGET-MB IN OUT ARGS…: the command that opens the file as a document and saves it under that
# document budget, in the array `cmd`.
save() {
  local mb=$1 in=$2 out=$3
  shift 3
  cmd=("$cli" run "$in" --cmd prefs.set --params "{\"path\":\"performance.memoryUsageMb\",\"value\":$mb}"
    --out "$out" "$@")
}

admitted_mb() {  # IN QUALITY-ARGS…: the admission the program states, or "<=room"
  local in=$1
  shift
  save 256 "$in" "$work/admit.avif" "$@"
  "${cmd[@]}" >/dev/null 2>"$work/admit.txt" || true
  rm -f "$work/admit.avif"
  grep -o 'not enough memory for a [0-9]* MB image' "$work/admit.txt" | grep -o '[0-9]*' || echo "<=room"
}

row() { printf '%-6s %-7s %-9s %9s %9s %9s %9s %7s %7s\n' "$@"; }
echo "load: $(uptime)"
row side kind coding "peak MiB" "base MiB" "writer" "admitted" "B/px" "adm/wr"
for s in $sides; do
  inputs "$s"
  for kind in rgb8 rgba8 rgb16 rgba16; do
    in=$work/$kind-$s.ppm
    [[ -f $in ]] || in=$work/$kind-$s.png
    save 8192 "$in" "$work/base.ppm"
    base=$(peak_kib "${cmd[@]}")
    rm -f "$work/base.ppm"
    for coding in lossy lossless; do
      args=()
      [[ $coding == lossy ]] && args=(--quality 60)
      adm=$(admitted_mb "$in" "${args[@]}")
      if [[ $adm != "<=room" ]] && ((adm > max_mb)); then
        row "$s" "$kind" "$coding" "-" "-" "-" "$adm" "-" "-"
        continue
      fi
      save 8192 "$in" "$work/out.avif" "${args[@]}"
      peak=$(peak_kib "${cmd[@]}")
      [[ -s $work/out.avif ]] || { echo "the save failed: $(cat "$work/err.txt")" >&2; exit 1; }
      rm -f "$work/out.avif"
      writer=$(((peak - base) / 1024))
      per_px=$(echo "scale=1; ($peak - $base) * 1024 / ($s * $s)" | bc)
      ratio=-
      [[ $adm != "<=room" ]] && ratio=$(echo "scale=2; $adm / $writer" | bc)
      row "$s" "$kind" "$coding" "$((peak / 1024))" "$((base / 1024))" "$writer" "$adm" "$per_px" "$ratio"
    done
  done
  rm -f "$work"/*-"$s".*
done
echo "load: $(uptime)"
