#!/usr/bin/env bash
# A big layered document saved from a session beside Save for Web's JPEG of the same document and
# beside `convert` of its flattened picture: the save should cost one flatten plus the encoder.
#
#   bench/document_save_compare.sh [ostrel-cli] [side] [reps]
#
# The document (12000 × 12000 by default) holds a noise layer, a layer filled whole with a pixel
# mask and a Drop Shadow, and a type layer. It is saved as PNG and JPEG through serve's doc.save and
# as JPEG through `run --out`, and written by file.export.saveForWebLegacy as JPEG in a `run`. Each
# save runs in a process of its own (no cache an earlier save filled helps it); a save's time is
# the time of its reply in serve, and in `run` the run's time less that of the same run without the
# save. Peaks are the maximum resident set (/usr/bin/time), beside the session's peak without the
# save. Rows: median seconds of REPS runs, the ratio to Save for Web's JPEG, peak MB, and the peak
# beside the document's pixels and beside the peak of the same session without the save. The
# document's pixels are counted as side² × 4 bytes, the noise layer's canvas. The stored tiles hold
# a little more (the noise layer's tiles at the right and bottom edges reach past the canvas: 552 MiB
# at 12000 where side² × 4 is 549), and the filled layer's tiles at those edges (93 of 256 KiB at
# 12000, its inside sharing one tile), the selection's edge tiles the history keeps (64 KiB each),
# the mask, which reveals all, and the type layer's few tiles are left out: the figure is the least
# the document holds. Last, `convert` of the PNG the serve road made, to JPEG and PNG.
# Each save should be within 1.2× Save for Web's time and its peak within the pixels plus 200 MB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/apps/ostrel-cli/ostrel-cli}")
side=${2:-12000}
reps=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/document-save.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
pixels_mb=$((side * side * 4 / 1048576))

# The serve road: the document made, then the save; prints the save's reply time in seconds.
cat >serve.py <<'EOF'
import json, subprocess, sys, time
cli, side, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
server = subprocess.Popen([cli, "serve", "--automation-read-root", ".", "--automation-write-root", "."],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
n = 0
def ask(method, params):
    global n
    n += 1
    server.stdin.write(json.dumps({"id": n, "method": method, "params": params}) + "\n")
    server.stdin.flush()
    for line in server.stdout:
        reply = json.loads(line)
        if reply.get("id") == n:
            if not reply.get("ok", True) or "error" in reply:
                sys.exit(f"{method}: {reply}")
            return reply
def command(id, params={}):
    return ask("engine.execute", {"command": id, "params": params})
ask("doc.new", {"width": side, "height": side})
for id, params in [("filter.noise.addNoise", {"amount": 100}), ("layer.new.layer", {}), ("select.all", {}),
                   ("edit.fillForeground", {}), ("select.deselect", {}), ("layer.layerMask.revealAll", {}),
                   ("layer.layerStyle.dropShadow", {}), ("type.create", {"text": "Budget", "size": 120})]:
    command(id, params)
if target:
    start = time.monotonic()
    ask("doc.save", {"path": target})
    print(f"{time.monotonic() - start:.3f}")
server.stdin.close()
server.wait(timeout=600)
EOF

steps=(--new "{\"width\":$side,\"height\":$side}" --cmd filter.noise.addNoise --params '{"amount":100}'
       --cmd layer.new.layer --cmd select.all --cmd edit.fillForeground --cmd select.deselect
       --cmd layer.layerMask.revealAll --cmd layer.layerStyle.dropShadow
       --cmd type.create --params '{"text":"Budget","size":120}')

# timed OUT COMMAND…: "seconds peak-MB" of the command (its standard output in OUT)
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e %M' -o time.txt "$@" >"$out" 2>err.txt || { cat err.txt >&2; exit 1; }
  awk '{ printf "%s %d\n", $1, $2 / 1024 }' time.txt
}
# median of a list of numbers
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

declare -A secs peak
serve_row() { # target: the reply time, the process's peak
  local t=() p=() m
  for ((r = 0; r < reps; r++)); do
    rm -f "$1"
    m=$(timed reply.txt /usr/bin/python3 serve.py "$cli" "$side" "$1")
    t+=("$(cat reply.txt)") p+=("${m#* }")
  done
  secs[$2]=$(median "${t[@]}") peak[$2]=$(median "${p[@]}")
}
run_row() { # name, the run's extra words: its time less the bare run's, its peak
  local name=$1 t=() p=() m
  shift
  for ((r = 0; r < reps; r++)); do
    m=$(timed out.txt "$cli" run "${steps[@]}" "$@")
    t+=("$(awk -v a="${m% *}" -v b="${secs[run]}" 'BEGIN { printf "%.2f", a - b }')") p+=("${m#* }")
  done
  secs[$name]=$(median "${t[@]}") peak[$name]=$(median "${p[@]}")
}

# The sessions without a save: their peaks, and the bare run's time.
m=$(timed out.txt /usr/bin/python3 serve.py "$cli" "$side" "")
peak[serve]=${m#* }
t=()
for ((r = 0; r < reps; r++)); do m=$(timed out.txt "$cli" run "${steps[@]}"); t+=("${m% *}"); done
secs[run]=$(median "${t[@]}") peak[run]=${m#* }

run_row web --cmd file.export.saveForWebLegacy --params '{"format":"jpeg","path":"web.jpg"}'
run_row run.jpg --out run.jpg
serve_row big.png serve.png
mv big.png source.png
serve_row big.jpg serve.jpg

printf '%-22s %8s %8s %8s %12s %13s\n' save seconds "÷web" "peak MB" "over pixels" "over session"
for row in web serve.png serve.jpg run.jpg; do
  session=${peak[run]}
  [[ $row == serve.* ]] && session=${peak[serve]}
  printf '%-22s %8s %8s %8d %12d %13d\n' "$row" "${secs[$row]}" \
    "$(awk -v a="${secs[$row]}" -v b="${secs[web]}" 'BEGIN { printf "%.2f", a / b }')" \
    "${peak[$row]}" $((peak[$row] - pixels_mb)) $((peak[$row] - session))
done
printf '%-22s %8s %8s %8d %12d\n' "serve session" - - "${peak[serve]}" $((peak[serve] - pixels_mb))
printf '%-22s %8s %8s %8d %12d\n' "run session" "${secs[run]}" - "${peak[run]}" $((peak[run] - pixels_mb))

# `convert` of the flattened picture, file to file.
home=$work/home
mkdir -p "$home/.config/ostrel-cli"
for target in x.jpg x.png; do
  t=() p=()
  for ((r = 0; r < reps; r++)); do
    m=$(HOME=$home timed out.txt "$cli" convert source.png "$target")
    t+=("${m% *}") p+=("${m#* }")
  done
  printf '%-22s %8s %8s %8d\n' "convert big.png $target" "$(median "${t[@]}")" - "$(median "${p[@]}")"
done
