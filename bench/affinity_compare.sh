#!/usr/bin/env bash
# Opening and rendering Affinity documents, whole process (`convert x.afdesign out.png`): the largest
# sample file and a generated document of 50 pixel layers of 2000 x 2000 over a gradient shape, on one
# core and on all cores, with peak memory. Usage: bench/affinity_compare.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-release}
cli=$build/apps/ostrel-cli/ostrel-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
largest=$(ls -S "$root"/testdata/affinity/*.af* | head -1)
python3 "$root/bench/affinity_make.py" "$work/layers50.afdesign" 50 2000 2000
for doc in "$largest" "$work/layers50.afdesign"; do
  echo "== $(basename "$doc") ($(stat -c %s "$doc") bytes)"
  echo "-- one core"
  farm-bench -n 5 --pin 0 --timeout 600 -- "$cli" convert "$doc" "$work/out.png"
  echo "-- all cores"
  farm-bench -n 5 --timeout 600 -- "$cli" convert "$doc" "$work/out.png"
done
