#!/usr/bin/env bash
# Runs each segmentation benchmark in its own process under /usr/bin/time, so that its peak
# resident memory is its own. Usage: bench/segment_compare.sh [build-release]
set -euo pipefail
dir=${1:-build-release}
uptime
for f in 'BM_MaxFlowGrid4Mpx/0' 'BM_MaxFlowGrid4Mpx/1' 'BM_MaxFlowGrid4MpxBoost' 'BM_SelectSubject/6' \
         'BM_SelectSubject/48' 'BM_QuickSelection/6' 'BM_QuickSelection/48'; do
  /usr/bin/time -f "$f peak %M KiB" "$dir/bench/segment_bench" --benchmark_filter="^$f(/iterations|\$)" 2>&1 |
    grep -E '^BM_|peak|error' || true
done
uptime
