#!/usr/bin/env bash
# Save for Web of a big layered document beside `run --out` of the same document: the web copy is
# rendered once, a band at a time, as a save is, so each format should peak within the JPEG save's
# peak and 64 MB. The document (8000 x 8000 by default) holds a noise layer, a layer filled whole
# with a pixel mask and a Drop Shadow, and a type layer, made by the run's own commands. For each
# core set of CORES (taskset; "0 0-7": one core, then eight), each row gives the medians of REPS runs:
# user CPU seconds and wall seconds (the whole run, the document's making included), peak resident
# memory (/usr/bin/time, the process's VmHWM), the peak over `--out` JPEG's, and the file's size.
# With BEFORE (another build) each Save for Web row is run by that build too, the two alternated run
# by run, its row printed above ours, our user CPU over its own given, and the files compared byte
# for byte.
#
#   bench/web_layered_peak.sh [ostrel-cli] [side] [reps]
#   BEFORE=path/to/other/ostrel-cli CORES="0 0-7" bench/web_layered_peak.sh ...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/apps/ostrel-cli/ostrel-cli}")
side=${2:-8000}
reps=${3:-3}
before=${BEFORE:+$(realpath "$BEFORE")}
core_sets=${CORES:-0 0-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/web-layered.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

steps=(--new "{\"width\":$side,\"height\":$side}" --cmd filter.noise.addNoise --params '{"amount":100}'
       --cmd layer.new.layer --cmd select.all --cmd edit.fillForeground --cmd select.deselect
       --cmd layer.layerMask.revealAll --cmd layer.layerStyle.dropShadow
       --cmd type.create --params '{"text":"Budget","size":120}')

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# once TOOL CORES OUT WORDS…: one `TOOL run` of the document and the words on the cores, under an
# address-space limit of 4 GB; appends its user seconds, wall seconds and peak MB to the arrays
# named u_KEY, e_KEY and p_KEY (KEY is set by the caller).
once() {
  local tool=$1 cores=$2 out=$3
  shift 3
  rm -f "$out"
  /usr/bin/time -f '%U %e %M' -o time.txt taskset -c "$cores" prlimit --as=$((4 << 30)) \
    "$tool" run "${steps[@]}" "$@" >/dev/null 2>err.txt || { cat err.txt >&2; exit 1; }
  read -r user wall kb <time.txt
  eval "u_$key+=($user) e_$key+=($wall) p_$key+=($((kb / 1024)))"
}

# row NAME KEY BASE BYTES SAME [RATIO]: the medians of KEY's runs.
row() {
  local name=$1 k=$2 base=$3 bytes=$4 same=$5 ratio=${6:--}
  local -n u=u_$k e=e_$k p=p_$k
  local peak
  peak=$(median "${p[@]}")
  printf '%-30s %8s %8s %8d %+9d %12d %8s %8s\n' "$name" "$(median "${u[@]}")" "$(median "${e[@]}")" "$peak" \
    $((peak - base)) "$bytes" "$ratio" "$same"
}

# The words of Save for Web's FORMAT into PATH.
web() { words=(--cmd file.export.saveForWebLegacy --params "{\"format\":\"$1\",\"path\":\"$2\"}"); }

echo "${side} x ${side} layered document, ${reps} runs a row; $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in $core_sets; do
  echo
  echo "cores $cores"
  printf '%-30s %8s %8s %8s %9s %12s %8s %8s\n' road user wall "peak MB" "over jpg" bytes "user/bef" same
  for target in out.jpg out.png out.gif; do
    key=${target/./_}
    eval "u_$key=() e_$key=() p_$key=()"
    for ((r = 0; r < reps; r++)); do once "$cli" "$cores" "$target" --out "$target"; done
    [[ $target == out.jpg ]] && base=$(median "${p_out_jpg[@]}")
    row "run --out $target" "$key" "$base" "$(stat -c %s "$target")" -
  done
  for format in jpeg png24 gif png8; do
    eval "u_$format=() e_$format=() p_$format=() u_b$format=() e_b$format=() p_b$format=()"
    for ((r = 0; r < reps; r++)); do
      key=$format
      web "$format" "$work/web.$format"
      once "$cli" "$cores" "web.$format" "${words[@]}"
      if [[ -n $before ]]; then
        key=b$format
        web "$format" "$work/before.$format"
        once "$before" "$cores" "before.$format" "${words[@]}"
      fi
    done
    same=- ratio=-
    if [[ -n $before ]]; then
      same=$(cmp -s "web.$format" "before.$format" && echo same || echo DIFFERS)
      local_u=u_$format before_u=u_b$format
      ratio=$(awk -v a="$(eval median "\${$local_u[@]}")" -v b="$(eval median "\${$before_u[@]}")" \
        'BEGIN { printf "%.2f", a / b }')
      row "Save for Web $format (before)" "b$format" "$base" "$(stat -c %s "before.$format")" -
    fi
    row "Save for Web $format" "$format" "$base" "$(stat -c %s "web.$format")" "$same" "$ratio"
  done
done
