#!/usr/bin/env bash
# What a refusal of serve costs, whole processes over standard streams (start, one request, its
# reply, the end): a request that is only answered (`methods`) as the floor; an unknown command id of
# 190 KB and one of a megabyte, for which the server looks for the ids it most likely meant; a
# misspelt member of a method. And on a loopback port: the megabyte id sent by one client while
# another lists the session, the time from sending both to each reply. Medians of REPS runs.
#
#   bench/serve_refusals.sh BUILD [WORK_DIR]   (BUILD holds apps/ostrel-cli)
#   BASELINE=/path/to/other/ostrel-cli adds that program's rows (an earlier build, say).
set -euo pipefail
build=${1:?usage: serve_refusals.sh path/to/build [work dir]}
work=${2:-/dev/shm/ostrel-serve-refusals}
reps=${REPS:-5}
cli=$build/apps/ostrel-cli/ostrel-cli
mkdir -p "$work"
source "$(dirname "$0")/timing.sh"

id_line() { # an engine.execute of an unknown id of $1 letters
  python3 -c "import sys; print('{\"id\":1,\"method\":\"engine.execute\",\"params\":{\"command\":\"' + 'q' * int(sys.argv[1]) + '\"}}')" "$1"
}
echo '{"id":1,"method":"methods"}' >"$work/methods.jsonl"
id_line 190000 >"$work/id190k.jsonl"
id_line 1048000 >"$work/id1m.jsonl"
echo '{"id":1,"method":"doc.close","params":{"indx":1}}' >"$work/misspelt.jsonl"

programs=("ours|$cli")
[[ -n ${BASELINE:-} ]] && programs+=("baseline|$BASELINE")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $reps runs each; seconds and peak MiB"
for program in "${programs[@]}"; do
  name=${program%%|*} bin=${program#*|}
  for request in methods misspelt id190k id1m; do
    printf '%-9s %-9s %s\n' "$name" "$request" "$(measure sh -c "$bin serve <$work/$request.jsonl")"
  done
  # On a port: both clients authenticated first, then the megabyte id and the session list at once.
  token=$(printf 'ab%.0s' {1..32})
  OSTREL_CONTROL_TOKEN=$token "$bin" serve --port 0 2>"$work/serving.txt" &
  server=$!
  for _ in $(seq 100); do grep -q 'serving on' "$work/serving.txt" && break; sleep 0.05; done
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/serving.txt" | cut -d: -f2)
  python3 - "$port" "$token" "$work/id1m.jsonl" "$name" <<'PY'
import socket, sys, threading, time
port, token, path, name = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def client():
    s = socket.create_connection(("127.0.0.1", port), timeout=300)
    s.sendall(('{"id":0,"method":"auth","params":{"token":"%s"}}\n' % token).encode())
    f = s.makefile("rb"); f.readline()
    return s, f
long_id, other = client(), client()
line = open(path, "rb").read()
times = {}
def ask(who, c, text):
    start = time.monotonic(); c[0].sendall(text); c[1].readline(); times[who] = time.monotonic() - start
threads = [threading.Thread(target=ask, args=("megabyte id", long_id, line)),
           threading.Thread(target=ask, args=("session.list beside it", other, b'{"id":2,"method":"session.list"}\n'))]
for t in threads: t.start()
for t in threads: t.join()
for who, seconds in times.items(): print("%-9s %-26s %.3f s" % (name, who, seconds))
PY
  kill "$server"
  wait "$server" 2>/dev/null || true
done
