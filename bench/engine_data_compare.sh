#!/usr/bin/env bash
# EngineData parse, write and parse + write: engine_data_bench's rows (best and median of REPS
# repetitions, default 9) beside psd-tools' EngineData reader and writer (Debian's python3-psd-tools),
# timed in process over the same texts, which the bench writes out first: the large type layer and
# the sample files' type layers and document text blocks. The machine's load is printed before and after.
#
#   bench/engine_data_compare.sh BUILD   (BUILD holds bench/engine_data_bench)
set -euo pipefail
build=${1:?usage: engine_data_compare.sh path/to/release-build}
reps=${REPS:-9}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "load: $(cat /proc/loadavg)"
"$build/bench/engine_data_bench" --dump "$dir"
"$build/bench/engine_data_bench" --benchmark_repetitions="$reps" --benchmark_min_time=0.5 \
  --benchmark_format=json --benchmark_out="$dir/result.json" >/dev/null
/usr/bin/python3 - "$dir" "$reps" <<'PY'
import glob, json, statistics, sys, time
from psd_tools.psd.engine_data import EngineData
folder, reps = sys.argv[1], int(sys.argv[2])
runs = {}
for b in json.load(open(f"{folder}/result.json"))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    runs.setdefault((b["name"].split("/")[0], b.get("label", "")), []).append(b["bytes_per_second"] / 1e6)
print(f"{'ostrel-cli':<28}{'input':<10}{'best MB/s':>12}{'median MB/s':>14}")
for (name, label), rates in runs.items():
    print(f"{name:<28}{label:<10}{max(rates):>12.1f}{statistics.median(rates):>14.1f}")

inputs = {"large": [open(f"{folder}/large.txt", "rb").read()],
          "samples": [open(p, "rb").read() for p in sorted(glob.glob(f"{folder}/sample-*.txt"))]}
def timed(texts, work):
    rates = []
    size = sum(len(t) for t in texts)
    for _ in range(max(3, reps // 3)):
        n, start = 0, time.perf_counter()
        while True:
            work(texts)
            n += 1
            spent = time.perf_counter() - start
            if spent > 1 and n >= 2:
                break
        rates.append(size * n / spent / 1e6)
    return rates
print(f"{'psd-tools':<28}{'input':<10}{'best MB/s':>12}{'median MB/s':>14}")
for label, texts in inputs.items():
    trees = [EngineData.frombytes(t) for t in texts]
    for name, work in (("parse", lambda ts: [EngineData.frombytes(t) for t in ts]),
                       ("write", lambda ts: [tree.tobytes() for tree in trees]),
                       ("parse+write", lambda ts: [EngineData.frombytes(t).tobytes() for t in ts])):
        rates = timed(texts, work)
        print(f"{name:<28}{label:<10}{max(rates):>12.2f}{statistics.median(rates):>14.2f}")
PY
echo "load: $(cat /proc/loadavg)"
