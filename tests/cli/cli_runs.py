"""How the end-to-end scripts run ostrel-cli: one `run` of engine commands on a file, saved; a serve
session of requests; an MCP server to call tools on."""
import contextlib
import itertools
import json
import subprocess


def run_saved(cli, source, steps, out):
    """ostrel-cli run on `source` with (command, params) steps (params None: none given), saved to
    `out`; an AssertionError with its standard error when it fails."""
    args = [cli, "run", source]
    for command, params in steps:
        args += ["--cmd", command]
        if params is not None:
            args += ["--params", json.dumps(params)]
    done = subprocess.run(args + ["--out", out], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"{steps}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}")
    return out


def serve(cli, requests, *args, cwd=None):
    """`ostrel-cli serve` with the arguments, handed the requests (method, params) in order: the
    results of its replies; an AssertionError when one of them is refused."""
    lines = "".join(json.dumps({"id": n, "method": m, "params": p}) + "\n" for n, (m, p) in enumerate(requests))
    done = subprocess.run([cli, "serve", *args], input=lines, capture_output=True, text=True, timeout=300, cwd=cwd)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if len(replies) != len(requests) or not all(r.get("ok") for r in replies):
        raise AssertionError(f"serve: {done.stdout} {done.stderr}")
    return [r.get("result") for r in replies]


@contextlib.contextmanager
def mcp(cli, *args, cwd=None):
    """`ostrel-cli mcp` with the arguments for the length of a with-block, as a function
    ask(method, params) that sends one JSON-RPC request and returns the result of its answer (the
    server answers calls concurrently: each waits for its own)."""
    server = subprocess.Popen([cli, "mcp", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=cwd)
    ids = itertools.count(1)

    def ask(method, params):
        n = next(ids)
        server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": n, "method": method, "params": params}) + "\n")
        server.stdin.flush()
        for line in server.stdout:
            reply = json.loads(line)
            if reply.get("id") == n:
                return reply["result"] if "result" in reply else reply
        raise AssertionError(f"the MCP server closed before answering {method}")

    try:
        yield ask
    finally:
        server.stdin.close()
        server.wait(timeout=60)


def tool(ask, name, arguments):
    """One tool call through `ask` (of mcp()): its result; an AssertionError with what the server
    answered when the call is refused."""
    result = ask("tools/call", {"name": name, "arguments": arguments})
    if result.get("isError", True):
        raise AssertionError(f"MCP {name} {arguments}: {result}")
    return result
