#!/usr/bin/env bash
# Peak resident memory of the channel commands that once held whole-canvas planes, against the
# memory budget: serve sessions that set performance.memoryUsageMb, make a document of SIDE² with
# doc.new and run one command (or, for "all", Calculations then Split Channels, as a long session
# does). Each line gives the peak, its ratio to the budget, and the last reply (ok, or the budget's
# refusal). A watch ends a run whose resident memory passes WATCH GiB (default 4), so that a run the
# budget fails to bound cannot take the machine.
# Usage: bench/channel_budget_memory.sh [ostrel-cli] [budget MB, default 256] [sides, default "4000 16000"]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-$root/build/apps/ostrel-cli/ostrel-cli}
budget=${2:-256}
sides=${3:-4000 16000}
watch=$(( ${WATCH:-4} * 1024 * 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work

# Runs the command on the requests of $work/in.jsonl, ending it once its resident memory passes
# `watch` KiB; writes the peak in KiB to $work/peak.
cat >"$work/watch.py" <<'EOF'
import subprocess, sys, time
watch, peak_file, requests = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(requests) as stdin, open(peak_file + '.out', 'w') as stdout:
    child = subprocess.Popen(sys.argv[4:], stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        try:
            with open(f'/proc/{child.pid}/status') as status:
                rss = next(int(line.split()[1]) for line in status if line.startswith('VmRSS:'))
            peak = max(peak, rss)
            if rss > watch:
                child.kill()
        except (OSError, StopIteration):
            pass
        time.sleep(0.002)
with open(peak_file, 'w') as f:
    f.write(f'{peak}\n')
EOF

run() {
  local label=$1 side=$2
  shift 2
  {
    echo '{"id":1,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":'"$budget"'}}}'
    echo '{"id":2,"method":"doc.new","params":{"width":'"$side"',"height":'"$side"'}}'
    local id=3
    for call in "$@"; do
      echo '{"id":'$id',"method":"engine.execute","params":{"command":'"$call"'}}'
      id=$((id + 1))
    done
  } >"$work/in.jsonl"
  python3 "$work/watch.py" "$watch" "$work/peak" "$work/in.jsonl" "$cli" serve
  local peak
  peak=$(cat "$work/peak")
  printf '%-28s %6s² %6s MiB  %5s x budget  %s\n' "$label" "$side" "$((peak / 1024))" \
    "$(echo "scale=2; $peak / 1024 / $budget" | bc)" "$(tail -1 "$work/peak.out" | cut -c1-110)"
}

for side in $sides; do
  run "Calculations, Split Channels" "$side" '"image.calculations","params":{}' '"channel.split","params":{}'
  run "Calculations (new document)" "$side" '"image.calculations","params":{"result":"newDocument"}'
  run "Calculations (selection)" "$side" '"image.calculations","params":{"result":"selection"}'
  run "Apply Image" "$side" '"image.applyImage","params":{}'
  run "Split Channels" "$side" '"channel.split","params":{}'
  run "Load Selection (luminosity)" "$side" '"select.loadLuminosity","params":{}'
  run "Duplicate Channel (red)" "$side" '"channel.duplicate","params":{"channel":"red"}'
done
