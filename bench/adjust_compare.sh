#!/usr/bin/env bash
# Adjustments through the session beside an earlier build of ours, in one run:
#   - Invert, Levels (in 10..245, gamma 1.6) and New Layer in one `serve` session on a 256 × 256 document, per
#     command: a client sends the commands one at a time over the standard streams and waits for
#     each reply; the time is the median round trip of COMMANDS (2,000) commands a round;
#   - `run --new` of an 8 × 8 and of a 1,024 × 1,024 document with the same Levels, and `--version`
#     for the start alone (hyperfine, whole processes).
# The builds take turns round by round (ROUNDS, 5), so that the machine's other work falls on both
# alike; the figures are medians over the rounds. CPUS (a taskset list) pins the client, the server
# and the programs with their pools; unset, nothing is pinned.
#
# Wall time on a loaded machine says little: with INSTR=1 (the default) each row is also counted in
# instructions under callgrind, which the load does not change (300 commands for the serve rows).
#
#   bench/adjust_compare.sh BUILD [WORK_DIR]       (BUILD holds apps/ostrel-cli; a release build)
#   BASELINE=/path/to/ostrel-cli                   another program's rows beside ours
#   ROUND_AGO=<commit>                             builds that commit of this repository (release,
#                                                  without tests) under BUILD/round-ago/<commit> the
#                                                  first time, from `git archive` (no worktree is
#                                                  registered; JOBS, 8, compile at once), and takes
#                                                  it as the baseline
set -euo pipefail
build=${1:?usage: adjust_compare.sh path/to/release-build [work dir]}
work=${2:-/dev/shm/ostrel-adjust-compare}
rounds=${ROUNDS:-5}
commands=${COMMANDS:-2000}
instr=${INSTR:-1}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/record.sh"
cli=$(cd "$build" && pwd)/apps/ostrel-cli/ostrel-cli
baseline=${BASELINE:-}
mkdir -p "$work"

if [[ -n ${ROUND_AGO:-} ]]; then
  commit=$(git -C "$here/.." rev-parse --short "$ROUND_AGO")
  old=$(cd "$build" && pwd)/round-ago/$commit
  if [[ ! -x $old/build/apps/ostrel-cli/ostrel-cli ]]; then
    mkdir -p "$old/src"
    git -C "$here/.." archive "$commit" | tar -x -C "$old/src"
    cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
    ninja -C "$old/build" -j"${JOBS:-8}" ostrel-cli >/dev/null
  fi
  baseline=$old/build/apps/ostrel-cli/ostrel-cli
fi

programs=("ours|$cli")
[[ -n $baseline ]] && programs+=("baseline|$baseline")

levels='{"inBlack":10,"inWhite":245,"gamma":1.6}'

# The client: PROGRAM COMMAND PARAMS COUNT, printing the median round trip in ms.
cat >"$work/serve_client.py" <<'PY'
import json, statistics, subprocess, sys, time
cli, command, params, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
p = subprocess.Popen([cli, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
def call(method, params):
    p.stdin.write((json.dumps({"id": 1, "method": method, "params": params}) + "\n").encode())
    reply = p.stdout.readline()
    if b'"ok":true' not in reply:
        sys.exit("refused: " + reply.decode()[:300])
call("doc.new", {"width": 256, "height": 256})
step = {"command": command, "params": json.loads(params)}
times = []
for _ in range(count):
    t = time.perf_counter_ns()
    call("engine.execute", step)
    times.append(time.perf_counter_ns() - t)
p.stdin.close()
p.wait()
print(f"{statistics.median(times) / 1e6:.3f}")
PY
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

declare -A serve_ms
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; $rounds rounds"
for ((r = 0; r < rounds; r++)); do
  for prog in "${programs[@]}"; do
    name=${prog%%|*} path=${prog#*|}
    serve_ms[$name.invert]+=" $("${pin[@]}" python3 "$work/serve_client.py" "$path" image.adjustments.invert '{}' "$commands")"
    serve_ms[$name.levels]+=" $("${pin[@]}" python3 "$work/serve_client.py" "$path" image.adjustments.levels "$levels" "$commands")"
    serve_ms[$name.newlayer]+=" $("${pin[@]}" python3 "$work/serve_client.py" "$path" layer.new.layer '{}' "$commands")"
  done
done

args=()
for prog in "${programs[@]}"; do
  name=${prog%%|*} path=${prog#*|}
  args+=(-n "$name --version" "$path --version")
  # hyperfine splits the command as a shell would: the JSON goes in single quotes.
  args+=(-n "$name run --new 8x8 levels" "$path run --new '{\"width\":8,\"height\":8}' --cmd image.adjustments.levels --params '$levels'")
  args+=(-n "$name run --new 1024x1024 levels" "$path run --new '{\"width\":1024,\"height\":1024}' --cmd image.adjustments.levels --params '$levels'")
done
for ((r = 0; r < rounds; r++)); do
  "${pin[@]}" hyperfine -N --warmup 10 --runs 30 --style none --export-json "$work/run$r.json" "${args[@]}" \
    >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; exit 1; }
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo
echo "== serve, 256 x 256, ms per command (median of $rounds rounds of $commands)"
for prog in "${programs[@]}"; do
  name=${prog%%|*}
  printf '%-10s invert %7s   levels %7s   new layer %7s\n' "$name" "$(echo "${serve_ms[$name.invert]}" | median)" \
    "$(echo "${serve_ms[$name.levels]}" | median)" "$(echo "${serve_ms[$name.newlayer]}" | median)"
  record "$name/serve invert/ms" "$(echo "${serve_ms[$name.invert]}" | median)"
  record "$name/serve levels/ms" "$(echo "${serve_ms[$name.levels]}" | median)"
  record "$name/serve new layer/ms" "$(echo "${serve_ms[$name.newlayer]}" | median)"
done
echo
echo "== whole processes, ms (median of $rounds rounds of 30)"
python3 - "$work" "$rounds" <<'PY'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
results = os.environ.get("RESULTS")
times = {}
for r in range(rounds):
    for res in json.load(open(f"{work}/run{r}.json"))["results"]:
        times.setdefault(res["command"], []).append(statistics.median(res["times"]) * 1000)
version = {}
for name, ts in times.items():
    if name.endswith("--version"):
        version[name.split()[0]] = statistics.median(ts)
for name, ts in times.items():
    m = statistics.median(ts)
    base = version.get(name.split()[0])
    print(f"{name:34s} {m:7.2f}" + (f"   {m / base:4.2f}x --version" if base and not name.endswith("--version") else ""))
    if results:
        with open(results, "a") as f:
            f.write(f"{name.split(' ', 1)[0]}/{name.split(' ', 1)[1]}/ms\t{m:.3f}\n")
PY

if [[ $instr == 1 ]]; then
  echo
  echo "== instructions (callgrind; serve rows per command over 300, less the session's start)"
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*refs: *//p' | tr -d ,; }
  serve_lines() {
    echo '{"id":0,"method":"doc.new","params":{"width":256,"height":256}}'
    for ((i = 1; i <= $2; i++)); do
      echo "{\"id\":$i,\"method\":\"engine.execute\",\"params\":{\"command\":\"$1\",\"params\":$3}}"
    done
  }
  serve_lines image.adjustments.invert 0 '{}' >"$work/none.jsonl"
  serve_lines image.adjustments.invert 300 '{}' >"$work/invert.jsonl"
  serve_lines image.adjustments.levels 300 "$levels" >"$work/levels.jsonl"
  serve_lines layer.new.layer 300 '{}' >"$work/newlayer.jsonl"
  for prog in "${programs[@]}"; do
    name=${prog%%|*} path=${prog#*|}
    start=$(count "$path" serve <"$work/none.jsonl")
    inv=$(count "$path" serve <"$work/invert.jsonl")
    lev=$(count "$path" serve <"$work/levels.jsonl")
    lay=$(count "$path" serve <"$work/newlayer.jsonl")
    small=$(count "$path" run --new '{"width":8,"height":8}' --cmd image.adjustments.levels --params "$levels")
    big=$(count "$path" run --new '{"width":1024,"height":1024}' --cmd image.adjustments.levels --params "$levels")
    version=$(count "$path" --version)
    printf '%-10s serve invert %6.2f M  serve levels %6.2f M  run 8x8 levels %6.1f M  run 1024 levels %6.1f M  --version %5.1f M\n' \
      "$name" "$(echo "($inv - $start) / 300 / 1000000" | bc -l)" "$(echo "($lev - $start) / 300 / 1000000" | bc -l)" \
      "$(echo "$small / 1000000" | bc -l)" "$(echo "$big / 1000000" | bc -l)" "$(echo "$version / 1000000" | bc -l)"
    record "$name/serve invert/Minstr" "$(echo "($inv - $start) / 300 / 1000000" | bc -l)"
    record "$name/serve levels/Minstr" "$(echo "($lev - $start) / 300 / 1000000" | bc -l)"
    record "$name/serve new layer/Minstr" "$(echo "($lay - $start) / 300 / 1000000" | bc -l)"
    record "$name/run --new 8x8 levels/Minstr" "$(echo "$small / 1000000" | bc -l)"
    record "$name/run --new 1024x1024 levels/Minstr" "$(echo "$big / 1000000" | bc -l)"
    record "$name/--version/Minstr" "$(echo "$version / 1000000" | bc -l)"
  done
fi
