#!/usr/bin/env bash
# The cost of a start: `ostrel-cli --version`, `ostrel-cli info` of a 64 × 64 PNG and a one-command
# `run` (a new 64 × 64 document, one Levels: the command table, the parameter check of that one
# command and an adjustment) beside ImageMagick's `identify` of the same file, whole processes pinned
# to one core. A start takes a few milliseconds, and the goals beside the baseline are a few percent:
# the commands take turns run by run (each round runs every command once, in a new random order), so
# that the machine's other work falls on all of them alike, and the wall time is the median of ROUNDS
# runs a command (after WARMUP runs each); its CPU time (user and system) is shown beside it. Peak
# resident memory is the median of PEAKS runs under /usr/bin/time. With INSTR=1 (the default) each
# command is also counted in instructions under callgrind, which the load does not change (the
# dynamic loader's work included; the kernel's mapping and page faults not). The ratios are ours ÷
# identify.
#
#   bench/startup_compare.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
#   BASELINE=/path/to/other/ostrel-cli adds that program's rows (an earlier build, say).
set -euo pipefail
build=${1:?usage: startup_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-startup-compare}
rounds=${ROUNDS:-300}
warmup=${WARMUP:-20}
peaks=${PEAKS:-11}
core=${CPU:-0}
instr=${INSTR:-1}
cli=$build/apps/ostrel-cli/ostrel-cli
baseline=${BASELINE:-}
identify=$(command -v identify-im6.q16 || command -v identify)
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1
mkdir -p "$work"
png=$work/small.png
[[ -f $png ]] || convert -size 64x64 gradient:navy-orange "$png"

# name|command, the peer last.
# Commands are written as a shell would split them.
levels="run --new '{\"width\":64,\"height\":64}' --cmd image.adjustments.levels --params '{\"gamma\":1.2}'"
jobs=("ours --version|$cli --version" "ours info|$cli info $png" "ours run levels|$cli $levels")
if [[ -n $baseline ]]; then
  jobs+=("baseline --version|$baseline --version" "baseline info|$baseline info $png"
         "baseline run levels|$baseline $levels")
fi
jobs+=("identify|$identify $png")

# Every command must work before it is timed; each is written out as one NUL-separated line of words
# for the timing loop.
: >"$work/jobs"
for job in "${jobs[@]}"; do
  eval "words=(${job#*|})"
  "${words[@]}" >/dev/null 2>&1 || { echo "failed: ${job#*|}" >&2; exit 1; }
  printf '%s\0' "${job%%|*}" "${words[@]}" >>"$work/jobs"
  printf '\n' >>"$work/jobs"
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); core $core; $rounds rounds (+$warmup warm-up runs)"
python3 - "$work/jobs" "$core" "$rounds" "$warmup" >"$work/times.tsv" <<'PY'
import os, random, sys, time
jobs_file, core, rounds, warmup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
jobs = []
for line in open(jobs_file, "rb").read().split(b"\n"):
    if line:
        name, *words = [w.decode() for w in line.split(b"\0") if w]
        jobs.append((name, words))
os.sched_setaffinity(0, {core})
devnull = os.open(os.devnull, os.O_WRONLY)
quiet = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]


def once(words):
    t0 = time.perf_counter_ns()
    pid = os.posix_spawn(words[0], words, os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - t0) / 1e6
    if status != 0:
        sys.exit(f"failed: {' '.join(words)}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


for _, words in jobs:
    for _ in range(warmup):
        once(words)
for _ in range(rounds):
    order = list(jobs)
    random.shuffle(order)
    for name, words in order:
        wall, cpu = once(words)
        print(f"{name}\t{wall:.4f}\t{cpu:.4f}")
PY

declare -A peak minstr
for job in "${jobs[@]}"; do
  eval "words=(${job#*|})"
  values=()
  for ((i = 0; i < peaks; i++)); do
    values+=("$(/usr/bin/time -f %M taskset -c "$core" "${words[@]}" 2>&1 >/dev/null | tail -1)")
  done
  peak[${job%%|*}]=$(printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((peaks + 1) / 2))p")
  minstr[${job%%|*}]=""
  if [[ $instr == 1 ]]; then
    refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${words[@]}" 2>&1 >/dev/null |
           sed -n 's/.*refs: *//p' | tr -d ,)
    minstr[${job%%|*}]=$(awk -v r="$refs" 'BEGIN { printf "%.3f", r / 1e6 }')
  fi
done
extra=""
for job in "${jobs[@]}"; do extra+="${job%%|*}=${peak[${job%%|*}]}=${minstr[${job%%|*}]}"$'\n'; done

python3 - "$work/times.tsv" "$extra" <<'PY'
import os, statistics, sys
times_file, extra = sys.argv[1], sys.argv[2]
results = os.environ.get("RESULTS")
peak, minstr = {}, {}
for line in extra.splitlines():
    if line:
        name, kib, m = line.rsplit("=", 2)
        peak[name], minstr[name] = int(kib), m
order = list(peak)
wall, cpu = {n: [] for n in order}, {n: [] for n in order}
for line in open(times_file):
    name, w, c = line.rstrip("\n").split("\t")
    wall[name].append(float(w))
    cpu[name].append(float(c))
med = {n: statistics.median(t) for n, t in wall.items()}
peer, peer_kib, peer_instr = med["identify"], peak["identify"], minstr["identify"]
print(f"{'command':20} {'median ms':>9} {'p25 ms':>7} {'p75 ms':>7} {'CPU ms':>7} {'÷ identify':>10} {'peak MiB':>8}"
      f" {'÷ identify':>10} {'M instr':>8}")
for n in order:
    q = statistics.quantiles(wall[n], n=4)
    print(f"{n:20} {med[n]:9.3f} {q[0]:7.3f} {q[2]:7.3f} {statistics.median(cpu[n]):7.3f} {med[n] / peer:10.2f}"
          f" {peak[n] / 1024:8.1f} {peak[n] / peer_kib:10.2f} {minstr[n] or '-':>8}")
    if results:
        with open(results, "a") as f:
            f.write(f"{n}/ms\t{med[n]:.3f}\n{n}/cpu_ms\t{statistics.median(cpu[n]):.3f}\n{n}/MiB\t{peak[n] / 1024:.1f}\n")
            if minstr[n]:
                f.write(f"{n}/Minstr\t{minstr[n]}\n")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
