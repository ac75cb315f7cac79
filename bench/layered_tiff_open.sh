#!/usr/bin/env bash
# What opening a layered TIFF costs beside opening the PSD of the same document.
#
#   bench/layered_tiff_open.sh [ostrel-cli] [side] [bits] [address limit in bytes]
#
# A confined `serve` makes a side × side document (12000 and 8 bits by default) of three layers: Add
# Noise on the background, a filled layer with a layer mask and a Drop Shadow, and a type layer; it
# saves it as doc.psd and as a layered doc.tif. Each file is then opened by a `serve` of its own
# (doc.open at the default budget, under a 2,048 MB memory preference, and under a 512 MB one that
# the 12000² document's layers do not fit, which refuses it before a layer is decoded) and described
# by `info`, each run a process of its own under `prlimit --as` (8 GB by default). The table gives
# the seconds and the peak resident megabytes (/usr/bin/time) of every run, and the TIFF's over the
# PSD's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/apps/ostrel-cli/ostrel-cli}
side=${2:-12000}
bits=${3:-8}
limit=${4:-8000000000}
cli=$(realpath "$cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

q=$((side / 8))
depth=""
[ "$bits" != 8 ] && depth="{\"id\":2,\"method\":\"engine.execute\",\"params\":{\"command\":\"image.mode.bits$bits\",\"params\":{}}}"
cat >make.jsonl <<EOF
{"id":1,"method":"doc.new","params":{"width":$side,"height":$side}}
$depth
{"id":3,"method":"engine.execute","params":{"command":"filter.noise.addNoise","params":{"amount":100}}}
{"id":4,"method":"engine.execute","params":{"command":"layer.new.layer","params":{}}}
{"id":5,"method":"engine.execute","params":{"command":"select.rect","params":{"x":$q,"y":$q,"width":$((6 * q)),"height":$((6 * q))}}}
{"id":6,"method":"engine.execute","params":{"command":"edit.fill","params":{"contents":"color","color":"#3070c0"}}}
{"id":7,"method":"engine.execute","params":{"command":"select.rect","params":{"x":$((2 * q)),"y":$((2 * q)),"width":$((4 * q)),"height":$((4 * q))}}}
{"id":8,"method":"engine.execute","params":{"command":"layer.layerMask.revealSelection","params":{}}}
{"id":9,"method":"engine.execute","params":{"command":"layer.layerStyle.dropShadow","params":{"distance":20,"size":30}}}
{"id":10,"method":"engine.execute","params":{"command":"type.create","params":{"text":"Layered TIFF","box":[0,0,$side,$((2 * q))],"size":$((q * 2 / 3))}}}
{"id":11,"method":"doc.save","params":{"path":"doc.psd"}}
{"id":12,"method":"doc.save","params":{"path":"doc.tif","tiffLayers":true}}
EOF
sed -i '/^$/d' make.jsonl
prlimit --as="$limit" -- "$cli" serve --automation-read-root . --automation-write-root . <make.jsonl >made.txt
if grep -q '"ok":false' made.txt; then
  cat made.txt >&2
  exit 1
fi

run() { # command…: "seconds peak-MB", its standard output in out.txt
  /usr/bin/time -f '%e %M' -o time.txt prlimit --as="$limit" -- "$@" >out.txt 2>err.txt || true
  read -r seconds kb <<<"$(tail -1 time.txt)"
  echo "$seconds $((kb / 1024))"
}
open_requests() { # file [preference MB]
  [ -n "${2:-}" ] && echo '{"id":0,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":'"$2"'}}}'
  echo '{"id":1,"method":"doc.open","params":{"path":"'"$1"'"}}'
}
outcome() { # the reply's error, or the layers opened and the warnings
  if grep -q '"ok":false' out.txt; then
    sed -n 's/.*"error":"\([^"]*\)".*/\1/p' out.txt | tail -1
  else
    sed -n 's/.*"layers":\([0-9]*\).*"warnings":\(\[[^]]*\]\).*/\1 layers, warnings \2/p' out.txt | tail -1
  fi
}

echo "$side x $side, $bits bits: doc.psd $(($(stat -c %s doc.psd) / 1048576)) MB, doc.tif $(($(stat -c %s doc.tif) / 1048576)) MB"
printf '%-14s %-8s %8s %8s  %s\n' road file seconds MB outcome
declare -A seconds mb
for road in open open-2048 open-512 info; do
  for file in doc.psd doc.tif; do
    case $road in
      open) open_requests "$file" >requests.jsonl ;;
      open-2048) open_requests "$file" 2048 >requests.jsonl ;;
      open-512) open_requests "$file" 512 >requests.jsonl ;;
    esac
    if [ "$road" = info ]; then
      read -r s m <<<"$(run "$cli" info "$file" --compact)"
      result=$(if [ -s out.txt ]; then echo "described"; else tail -1 err.txt; fi)
    else
      read -r s m <<<"$(run "$cli" serve --automation-read-root . --automation-write-root . <requests.jsonl)"
      result=$(outcome)
    fi
    seconds[$road.$file]=$s
    mb[$road.$file]=$m
    printf '%-14s %-8s %8s %8s  %s\n' "$road" "$file" "$s" "$m" "$result"
  done
  awk -v a="${seconds[$road.doc.tif]}" -v b="${seconds[$road.doc.psd]}" -v c="${mb[$road.doc.tif]}" \
    -v d="${mb[$road.doc.psd]}" -v r="$road" \
    'BEGIN { printf "%-14s %-8s %7.2fx %7.2fx\n", r, "tif/psd", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }'
done
