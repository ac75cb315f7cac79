#!/usr/bin/env bash
# What a PSD and a layered TIFF save hold while they write, whole processes measured by
# /usr/bin/time:
#   noise   `run --new SIDE² --cmd filter.noise.addNoise` (SIDE default 12000: 576 MB of pixels)
#           without a save, saved as PSD, and, with a second layer, as a layered TIFF: the peak of
#           each beside the document's own pixels and the session's peak before the save, and the
#           wall time of each run;
#   sparse  the serve session of sparse_canvas_save_psd.jsonl (a 64 × 48 document grown by Canvas
#           Size to 30000 × 60000 under a 2,048 MB preference, then doc.save sp.psd): its peak and
#           wall time, and the file's size.
# The files are written into WORK_DIR and removed after.
#
#   bench/psd_save_memory.sh BUILD [WORK_DIR]
#
# With RESULTS naming a file, the figures go there too (record.sh): noise/session_kib,
# noise/psd_kib, noise/tiff_kib, noise/psd_s, noise/tiff_s, sparse/kib, sparse/s.
set -euo pipefail
build=$(cd "${1:?usage: psd_save_memory.sh BUILD [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${2:-/tmp/ostrel-psd-save-memory}
side=${SIDE:-12000}
cli=$build/apps/ostrel-cli/ostrel-cli
source "$here/record.sh"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work

# measure LABEL COMMAND…: prints "LABEL peak_kib seconds" and leaves them in $kib and $secs.
measure() {
  local label=$1
  shift
  /usr/bin/time -f '%M %e' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { echo "$label failed: $(tail -1 "$work/err.txt")" >&2; return 1; }
  read -r kib secs <"$work/time.txt"
  printf '%-28s %10s KiB %8s s\n' "$label" "$kib" "$secs"
}

new=(run --new "{\"width\":$side,\"height\":$side}" --cmd filter.noise.addNoise --params '{"amount":100}')
pixels_kib=$((side * side * 4 / 1024))
printf '%s² noise document: %s KiB of pixels\n' "$side" "$pixels_kib"
measure "session, no save" "$cli" "${new[@]}"
session=$kib
record noise/session_kib "$kib"
measure "saved as PSD" "$cli" "${new[@]}" --out "$work/n.psd"
record noise/psd_kib "$kib"
record noise/psd_s "$secs"
printf '%-28s %10s KiB above the session\n' "" "$((kib - session))"
measure "saved as layered TIFF" "$cli" "${new[@]}" --cmd layer.new.layer --out "$work/n.tif" --tiff-layers
record noise/tiff_kib "$kib"
record noise/tiff_s "$secs"
printf '%-28s %10s KiB above the session\n' "" "$((kib - session))"
rm -f "$work/n.psd" "$work/n.tif"

mkdir -p "$work/serve"
cat >"$work/serve/in.jsonl" <<'JSONL'
{"id":0,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":2048}}}
{"id":1,"method":"doc.new","params":{"width":64,"height":48}}
{"id":2,"method":"engine.execute","params":{"command":"image.canvasSize","params":{"width":30000,"height":60000}}}
{"id":3,"method":"doc.save","params":{"path":"sp.psd"}}
{"id":4,"method":"session.list","params":{}}
JSONL
(cd "$work/serve" &&
  measure "sparse canvas saved as PSB" "$cli" serve --automation-read-root . --automation-write-root . <in.jsonl)
read -r kib secs <"$work/time.txt"
record sparse/kib "$kib"
record sparse/s "$secs"
printf '%-28s %10s bytes\n' "sp.psd" "$(stat -c %s "$work/serve/sp.psd")"
