#!/usr/bin/env python3
"""The resident memory of one long `ostrel-cli serve` session whose documents are large enough that
their tiles are the allocator's large blocks, as a client sees it (VmRSS and VmHWM of the server,
read from /proc while it waits for the next request).

One document of 2,000 x 1,500 stays open with its history throughout; each round opens a saved
3,000 x 2,000 document, makes a new 2,000 x 1,500 one, and edits both (new and duplicated layers,
Invert, Gaussian Blur, undo and redo, a small render) before closing them, about 20 requests a round.
Prints one line: requests, RSS after the warm-up (the first tenth), the highest RSS, RSS at the end
and RSS once every document is closed, in MiB; and the refused requests (which must be none).

  heap_serve_session.py OSTREL_CLI WORK_DIR [REQUESTS]   (default 4000)

With SERVER_PRELOAD set, the server (and only the server) runs with it as its LD_PRELOAD.
"""
import json
import os
import subprocess
import sys

cli, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
total = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
os.makedirs(work, exist_ok=True)
env = dict(os.environ)
if env.get("SERVER_PRELOAD"):
    env["LD_PRELOAD"] = env["SERVER_PRELOAD"]
env.pop("SERVER_PRELOAD", None)
server = subprocess.Popen(
    [cli, "serve", "--automation-read-root", work, "--automation-write-root", work],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work, env=env)
sent = refused = 0


def call(method, params=None):
    global sent, refused
    sent += 1
    line = json.dumps({"id": sent, "method": method, "params": params or {}}) + "\n"
    server.stdin.write(line.encode())
    server.stdin.flush()
    reply = server.stdout.readline()
    if not reply:
        sys.exit("serve ended")
    if b'"ok":false' in reply:
        refused += 1
        if refused <= 5:
            print(f"refused: {line[:200]} -> {reply[:300]!r}", file=sys.stderr)


def command(cid, params=None):
    call("engine.execute", {"command": cid, "params": params or {}})


def status(key):
    with open(f"/proc/{server.pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return 0.0


# The saved document that every round opens.
call("doc.new", {"width": 3000, "height": 2000, "name": "saved"})
command("filter.noise.addNoise", {"amount": 20})
call("doc.save", {"path": "saved.ostrel"})
call("doc.close")
call("doc.new", {"width": 2000, "height": 1500, "name": "kept"})
warm = None
n = 0
while sent < total:
    call("doc.select", {"index": 0})
    command("image.adjustments.invert")
    call("doc.open", {"path": "saved.ostrel"})
    command("image.adjustments.invert")
    command("layer.duplicate")
    command("filter.blur.gaussianBlur", {"radius": 2})
    command("history.undo")
    command("history.redo")
    call("doc.render", {"maxSide": 128})
    call("doc.close")
    call("doc.new", {"width": 2000, "height": 1500, "name": f"round {n}"})
    command("layer.new.layer", {"name": f"layer {n}"})
    command("select.all")
    command("image.adjustments.invert")
    command("layer.duplicate")
    command("filter.blur.gaussianBlur", {"radius": 1.5})
    command("layer.delete")
    command("history.undo")
    call("doc.close")
    n += 1
    if warm is None and sent >= total // 10:
        warm = status("VmRSS:")
end = status("VmRSS:")
call("doc.close")  # the kept document
closed = status("VmRSS:")
peak = status("VmHWM:")
server.stdin.close()
server.wait()
print(f"requests {sent} warm {warm:.0f} peak {peak:.0f} end {end:.0f} closed {closed:.0f} refused {refused}")
