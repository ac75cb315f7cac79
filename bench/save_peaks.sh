#!/usr/bin/env bash
# The peak memory of every save road beside the session's peak before the save and beside
# `convert`'s band road, for a noise document under a memory preference.
#
#   bench/save_peaks.sh [ostrel-cli] [side] [preference MB]
#
# A side × side document filled with Add Noise (12000 and 768 MB by default: 576 MB of pixels) is
# saved as PNG, TIFF, JPEG, PSD, a layered TIFF (after a second, empty layer) and .ostrel through a
# confined `serve` (the hostile fixture save_past_budget.jsonl's road), `run --out` and MCP's
# doc_save; each save is a process of its own, and the same requests without the save give the
# session's peak. `convert` of the PNG the serve road made shows the band road from file to file.
# Peaks are the maximum resident set (/usr/bin/time); a refused save prints its refusal. Each save
# is within 128 MB of the session's peak, or refused before it starts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/apps/ostrel-cli/ostrel-cli}
side=${2:-12000}
preference=${3:-768}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

peak() { # command…: its peak in MB, its standard output in out.txt
  /usr/bin/time -f %M -o time.txt "$@" >out.txt 2>err.txt || true
  echo $(($(tail -1 time.txt) / 1024))
}

# The requests that make the document, and one that adds an empty layer for the layered TIFF.
prefs='{"id":0,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":'$preference'}}}'
make="$prefs
{\"id\":1,\"method\":\"doc.new\",\"params\":{\"width\":$side,\"height\":$side}}
{\"id\":2,\"method\":\"engine.execute\",\"params\":{\"command\":\"filter.noise.addNoise\",\"params\":{\"amount\":100}}}"
layer='{"id":3,"method":"engine.execute","params":{"command":"layer.new.layer","params":{}}}'

serve() { peak "$cli" serve --automation-read-root . --automation-write-root . <requests.jsonl; }
outcome() { # the last reply's error, or "written" and the file's size
  if grep -q '"ok":false' out.txt; then
    sed -n 's/.*"error":"\([^"]*\)".*/\1/p' out.txt | tail -1
  else
    echo "written ($(($(stat -c %s "$1") / 1048576)) MB)"
  fi
}

printf '%-7s %-12s %8s %8s %8s  %s\n' road target session save "+MB" outcome
targets=(n.png n.tif n.jpg n.psd l.tif n.ostrel)
for target in "${targets[@]}"; do
  extra='"path":"'$target'"'
  setup=$make
  if [ "$target" = l.tif ]; then
    extra="$extra,\"tiffLayers\":true"
    setup="$make
$layer"
  fi
  printf '%s\n' "$setup" >requests.jsonl
  session=$(serve)
  printf '%s\n{"id":9,"method":"doc.save","params":{%s}}\n' "$setup" "$extra" >requests.jsonl
  saved=$(serve)
  printf '%-7s %-12s %8d %8d %8d  %s\n' serve "$target" "$session" "$saved" $((saved - session)) "$(outcome "$target")"
  [ "$target" = n.png ] && [ -f n.png ] && mv n.png source.png
  rm -f "$target"
done

run_steps=(--new "{\"width\":$side,\"height\":$side}" --cmd prefs.set
           --params "{\"path\":\"performance.memoryUsageMb\",\"value\":$preference}"
           --cmd filter.noise.addNoise --params '{"amount":100}')
session=$(peak "$cli" run "${run_steps[@]}")
for target in r.png r.tif r.jpg r.psd r.ostrel; do
  saved=$(peak "$cli" run "${run_steps[@]}" --out "$target")
  result=$(if [ -f "$target" ]; then echo "written ($(($(stat -c %s "$target") / 1048576)) MB)"; else tail -1 err.txt; fi)
  printf '%-7s %-12s %8d %8d %8d  %s\n' run "$target" "$session" "$saved" $((saved - session)) "$result"
  rm -f "$target"
done

# MCP: the same document made through command_run, saved with doc_save (a target or "" given to
# the script: the session's peak, saving to the target when given).
cat >mcp.py <<'EOF'
import json, subprocess, sys
cli, side, preference, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
server = subprocess.Popen([cli, "mcp", "--automation-read-root", ".", "--automation-write-root", "."],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def ask(n, method, params):
    server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": n, "method": method, "params": params}) + "\n")
    server.stdin.flush()
    for line in server.stdout:
        reply = json.loads(line)
        if reply.get("id") == n:
            return reply.get("result", reply)
def call(n, name, arguments):
    return ask(n, "tools/call", {"name": name, "arguments": arguments})
ask(1, "initialize", {"protocolVersion": "2025-06-18"})
call(2, "command_run", {"id": "prefs.set", "params": {"path": "performance.memoryUsageMb", "value": preference}})
call(3, "doc_new", {"width": side, "height": side})
call(4, "command_run", {"id": "filter.noise.addNoise", "params": {"amount": 100}})
if target:
    result = call(5, "doc_save", {"path": target})
    text = " ".join(c.get("text", "") for c in result.get("content", []))
    print(text if result.get("isError") else "written")
server.stdin.close()
server.wait(timeout=120)
EOF
session=$(peak /usr/bin/python3 mcp.py "$cli" "$side" "$preference" "")
for target in m.png m.tif m.jpg m.psd m.ostrel; do
  saved=$(peak /usr/bin/python3 mcp.py "$cli" "$side" "$preference" "$target")
  result=$(if [ -f "$target" ]; then echo "written ($(($(stat -c %s "$target") / 1048576)) MB)"; else tail -1 out.txt; fi)
  printf '%-7s %-12s %8d %8d %8d  %s\n' mcp "$target" "$session" "$saved" $((saved - session)) "$result"
  rm -f "$target"
done

# convert's band road from the PNG file to each flat format, under the same budget.
if [ -f source.png ]; then
  home=$work/home
  mkdir -p "$home/.config/ostrel-cli"
  for target in c.png c.tif c.jpg; do
    saved=$(HOME=$home peak "$cli" convert source.png "$target")
    result=$(if [ -f "$target" ]; then echo "written ($(($(stat -c %s "$target") / 1048576)) MB)"; else tail -1 err.txt; fi)
    printf '%-7s %-12s %8s %8d %8s  %s\n' convert "$target" - "$saved" - "$result"
    rm -f "$target"
  done
fi
