#!/usr/bin/env bash
# The cost of a start: `ostrel-cli --version`, `ostrel-cli info` of a 64 × 64 PNG and a one-command
# `run` (a new 64 × 64 document, one Levels: the command table, the parameter check of that one
# command and an adjustment) beside ImageMagick's `identify` of the same file, whole processes pinned
# to one core. Wall time is the
# median of every run (hyperfine, ROUNDS rounds of RUNS runs a command, the commands taking turns
# round by round so that the machine's other work falls on all of them alike); peak resident memory
# is the median of PEAKS runs under /usr/bin/time. The ratio is ours ÷ identify.
#
#   bench/startup_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
#   BASELINE=/path/to/other/ostrel-cli adds that program's rows (an earlier build, say).
set -euo pipefail
build=${1:?usage: startup_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-startup-compare}
rounds=${ROUNDS:-5}
runs=${RUNS:-40}
warmup=${WARMUP:-20}
peaks=${PEAKS:-11}
core=${CPU:-0}
cli=$build/apps/ostrel-cli/ostrel-cli
baseline=${BASELINE:-}
identify=$(command -v identify-im6.q16 || command -v identify)
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1
mkdir -p "$work"
png=$work/small.png
[[ -f $png ]] || convert -size 64x64 gradient:navy-orange "$png"

# name|command, the peer last.
# Commands are written as a shell would split them (hyperfine -N reads them so too).
levels="run --new '{\"width\":64,\"height\":64}' --cmd image.adjustments.levels --params '{\"gamma\":1.2}'"
jobs=("ours --version|$cli --version" "ours info|$cli info $png" "ours run levels|$cli $levels")
if [[ -n $baseline ]]; then
  jobs+=("baseline --version|$baseline --version" "baseline info|$baseline info $png"
         "baseline run levels|$baseline $levels")
fi
jobs+=("identify|$identify $png")

# Every command must work before it is timed.
for job in "${jobs[@]}"; do
  eval "words=(${job#*|})"
  "${words[@]}" >/dev/null || { echo "failed: ${job#*|}" >&2; exit 1; }
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); core $core; $rounds rounds of $runs runs (+$warmup warm-up)"
for ((r = 0; r < rounds; r++)); do
  args=()
  for job in "${jobs[@]}"; do args+=(-n "${job%%|*}" "${job#*|}"); done
  taskset -c "$core" hyperfine -N --warmup "$warmup" --runs "$runs" --style none \
    --export-json "$work/round$r.json" "${args[@]}" >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; exit 1; }
done

declare -A peak
for job in "${jobs[@]}"; do
  eval "words=(${job#*|})"
  values=()
  for ((i = 0; i < peaks; i++)); do
    values+=("$(/usr/bin/time -f %M taskset -c "$core" "${words[@]}" 2>&1 >/dev/null | tail -1)")
  done
  peak[${job%%|*}]=$(printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((peaks + 1) / 2))p")
done
peaks_text=""
for job in "${jobs[@]}"; do peaks_text+="${job%%|*}=${peak[${job%%|*}]}"$'\n'; done

python3 - "$work" "$rounds" "$peaks_text" <<'PY'
import json, os, statistics, sys
work, rounds, peaks_text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
results = os.environ.get("RESULTS")
peak = dict(line.split("=", 1) for line in peaks_text.splitlines() if line)
times = {}
order = []
for r in range(rounds):
    for result in json.load(open(f"{work}/round{r}.json"))["results"]:
        name = result["command"]
        if name not in times:
            times[name] = []
            order.append(name)
        times[name].extend(result["times"])
med = {n: statistics.median(t) * 1000 for n, t in times.items()}
peer = med["identify"]
peer_kib = int(peak["identify"])
print(f"{'command':18} {'median ms':>9} {'min ms':>7} {'max ms':>7} {'÷ identify':>10} {'peak MiB':>8} {'÷ identify':>10}")
for n in order:
    kib = int(peak[n])
    print(f"{n:18} {med[n]:9.2f} {min(times[n]) * 1000:7.2f} {max(times[n]) * 1000:7.2f} {med[n] / peer:10.2f}"
          f" {kib / 1024:8.1f} {kib / peer_kib:10.2f}")
    if results:
        with open(results, "a") as f:
            f.write(f"{n}/ms\t{med[n]:.3f}\n{n}/MiB\t{kib / 1024:.1f}\n")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
