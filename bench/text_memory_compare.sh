#!/usr/bin/env bash
# What a `serve` process holds across rounds of paragraph text: each round opens a SIDE × SIDE
# document (default 2000), adds LAYERS (70) text layers of CHARS (10000) characters of SIZE (36) pt
# type that fill it, and closes it; ROUNDS (3) rounds. The resident size (VmRSS) is read once the
# server has started, with each round's text and after each close, for every build given, so that
# a build from before a change can be shown beside one from after it.
#
#   bench/text_memory_compare.sh BUILD [BUILD...]   (each BUILD holds apps/ostrel-cli)
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: text_memory_compare.sh path/to/build [path/to/other-build...]" >&2; exit 2; }
export LAYERS=${LAYERS:-70} CHARS=${CHARS:-10000} SIDE=${SIDE:-2000} ROUNDS=${ROUNDS:-3} SIZE=${SIZE:-36}
for build in "$@"; do
  cli=$build/apps/ostrel-cli/ostrel-cli
  echo "== $cli: $ROUNDS rounds of $LAYERS layers x $CHARS characters at $SIZE pt in ${SIDE}x$SIDE"
  python3 - "$cli" <<'PY'
import json, os, random, subprocess, sys, time

layers, chars, side, rounds, size = (int(os.environ[k]) for k in ("LAYERS", "CHARS", "SIDE", "ROUNDS", "SIZE"))
server = subprocess.Popen([sys.argv[1], "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

def resident_mb():
    with open(f"/proc/{server.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024

ids = iter(range(1, 1 << 30))
def ask(method, params):
    server.stdin.write(json.dumps({"id": next(ids), "method": method, "params": params}) + "\n")
    server.stdin.flush()
    reply = json.loads(server.stdout.readline())
    if not reply.get("ok"):
        print(f"  {method}: {reply.get('error')}")
    return reply

words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()
pick = random.Random(1)
def paragraph():
    text = ""
    while len(text) < chars:
        text += pick.choice(words) + " "
    return text[:chars]

ask("methods", {})
print(f"  started:           {resident_mb():6} MB")
for round in range(1, rounds + 1):
    ask("doc.new", {"width": side, "height": side})
    start = time.time()
    for _ in range(layers):
        ask("engine.execute", {"command": "type.create",
                               "params": {"text": paragraph(), "box": [0, 0, side, side], "size": size}})
    print(f"  round {round} with text: {resident_mb():6} MB  ({time.time() - start:.1f} s)")
    ask("doc.close", {})
    print(f"  round {round} closed:    {resident_mb():6} MB")
server.stdin.close()
server.wait()
PY
done
