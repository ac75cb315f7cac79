#!/usr/bin/env bash
# The interpreter beside wabt's wasm-interp on the same modules: wasm instructions per second.
# Usage: bench/wasm_compare.sh [build-release]   (after tools/build --release wasm_bench)
# The instruction count of each module is the fuel our run spends, one unit a wasm instruction;
# wasm-interp executes the same instructions, so its rate is that count over its own time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-release}
bench=$build/bench/wasm_bench
modules=$build/bench/wasm
command -v wasm-interp >/dev/null || { echo "wasm-interp (Debian's wabt) is not installed" >&2; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for name in Loop Calls; do
  file=$(echo "$name" | tr 'A-Z' 'a-z').wasm
  json=$("$bench" --benchmark_filter="BM_Interpreter$name/" --benchmark_repetitions=3 \
          --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
  read -r ours instructions < <(python3 -c '
import json, sys
d = json.loads(sys.stdin.read())
b = [x for x in d["benchmarks"] if x.get("aggregate_name") == "median"][0]
print(b["instr/s"], int(b["instructions"]))' <<<"$json")
  best=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    wasm-interp "$modules/$file" --run-all-exports >/dev/null
    end=$(date +%s.%N)
    t=$(python3 -c "print($end - $start)")
    best=$(python3 -c "print(min(float('$t'), float('${best:-1e9}')))")
  done
  python3 - "$name" "$ours" "$instructions" "$best" <<'PY'
import sys
name, ours, n, t = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
peer = n / t
print(f"{name:5}  {n:>11,} instructions  ostrel {ours/1e6:8.0f} M/s  wasm-interp {peer/1e6:8.1f} M/s  ({t:.2f} s)  ratio {ours/peer:5.1f}x")
PY
done
