#!/usr/bin/env bash
# EngineData parse + write: engine_data_bench's rows beside psd-tools' EngineData reader and writer
# (Debian's python3-psd-tools) on the same text, which the bench writes out first.
#
#   bench/engine_data_compare.sh BUILD   (BUILD holds bench/engine_data_bench)
set -euo pipefail
build=${1:?usage: engine_data_compare.sh path/to/release-build}
text=$(mktemp)
trap 'rm -f "$text"' EXIT
"$build/bench/engine_data_bench" --dump "$text"
"$build/bench/engine_data_bench" --benchmark_min_time=1
/usr/bin/python3 - "$text" <<'PY'
import sys, time
from psd_tools.psd.engine_data import EngineData
data = open(sys.argv[1], 'rb').read()
n, start = 0, time.perf_counter()
while True:
    tree = EngineData.frombytes(data)
    out = tree.tobytes()
    n += 1
    spent = time.perf_counter() - start
    if spent > 3 and n >= 2:
        break
print(f"psd-tools EngineData parse+write: {spent / n * 1000:.1f} ms per {len(data)} bytes, "
      f"{len(data) * n / spent / 1e6:.2f} MB/s")
PY
