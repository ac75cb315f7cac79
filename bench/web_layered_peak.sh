#!/usr/bin/env bash
# Save for Web of a big layered document beside `run --out` of the same document: the web copy is
# rendered a band at a time as a save is, so each format should peak within the JPEG save's peak
# and 64 MB. The document (8000 x 8000 by default) holds a noise layer, a layer filled whole with a
# pixel mask and a Drop Shadow, and a type layer, made by the run's own commands. Each row: median
# seconds (the whole run, the document's making included) and peak resident memory (/usr/bin/time,
# the process's VmHWM) of REPS runs, the peak over `--out` JPEG's, and the file's size. With BEFORE (another build) each Save for Web row is
# also run by that build and its file compared with ours byte for byte.
#
#   bench/web_layered_peak.sh [ostrel-cli] [side] [reps]
#   BEFORE=path/to/other/ostrel-cli bench/web_layered_peak.sh ...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/apps/ostrel-cli/ostrel-cli}")
side=${2:-8000}
reps=${3:-3}
before=${BEFORE:+$(realpath "$BEFORE")}
work=$(mktemp -d "${TMPDIR:-/tmp}/web-layered.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

steps=(--new "{\"width\":$side,\"height\":$side}" --cmd filter.noise.addNoise --params '{"amount":100}'
       --cmd layer.new.layer --cmd select.all --cmd edit.fillForeground --cmd select.deselect
       --cmd layer.layerMask.revealAll --cmd layer.layerStyle.dropShadow
       --cmd type.create --params '{"text":"Budget","size":120}')

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# measure TOOL OUT WORDS…: "seconds peak-MB" (medians) of `TOOL run` of the document and the words,
# each run under an address-space limit of 4 GB.
measure() {
  local tool=$1 out=$2 t=() p=()
  shift 2
  for ((r = 0; r < reps; r++)); do
    rm -f "$out"
    /usr/bin/time -f '%e %M' -o time.txt prlimit --as=$((4 << 30)) "$tool" run "${steps[@]}" "$@" >/dev/null 2>err.txt ||
      { cat err.txt >&2; exit 1; }
    t+=("$(cut -d' ' -f1 time.txt)") p+=("$(($(cut -d' ' -f2 time.txt) / 1024))")
  done
  echo "$(median "${t[@]}") $(median "${p[@]}")"
}

# The words of Save for Web's FORMAT into PATH.
web() { words=(--cmd file.export.saveForWebLegacy --params "{\"format\":\"$1\",\"path\":\"$2\"}"); }

echo "${side} x ${side} layered document; $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %8s %8s %10s %12s %10s\n' road seconds "peak MB" "over jpg" bytes before
m=$(measure "$cli" out.jpg --out out.jpg)
base=${m#* }
for target in out.jpg out.png out.gif; do
  [[ $target == out.jpg ]] || m=$(measure "$cli" "$target" --out "$target")
  printf '%-28s %8s %8d %+10d %12d %10s\n' "run --out $target" "${m% *}" "${m#* }" $((${m#* } - base)) \
    "$(stat -c %s "$target")" -
done
for format in jpeg png24 gif png8; do
  file=web.$format
  web "$format" "$work/$file"
  m=$(measure "$cli" "$file" "${words[@]}")
  same=-
  if [[ -n $before ]]; then
    web "$format" "$work/before.$format"
    b=$(measure "$before" "before.$format" "${words[@]}")
    same=$(cmp -s "$file" "before.$format" && echo same || echo DIFFERS)
    printf '%-28s %8s %8d %+10d %12d %10s\n' "Save for Web $format (before)" "${b% *}" "${b#* }" \
      $((${b#* } - base)) "$(stat -c %s "before.$format")" -
  fi
  printf '%-28s %8s %8d %+10d %12d %10s\n' "Save for Web $format" "${m% *}" "${m#* }" $((${m#* } - base)) \
    "$(stat -c %s "$file")" "$same"
done
