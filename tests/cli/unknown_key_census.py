#!/usr/bin/env python3
"""Counts the commands that take a parameter they do not know without a word.

Usage: unknown_key_census.py <ostrel-cli> [jobs]

Each command of `ostrel-cli commands --json` runs once through `run`, on a new 64 x 64 document with a
pixel layer and everything selected, with the params {"bogusKey":1}, in a scratch folder that serves
as HOME and working folder, with printing turned off. A command is counted as

  accepted  it ran and `run` exited 0: the unknown key was taken without a word;
  refused   the message names `bogusKey`;
  other     it failed for another reason (the key went unremarked here too).

It prints the three counts and the ids of the accepted commands.
"""
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SETUP = ["--new", '{"width":64,"height":64}', "--cmd", "layer.new.layer", "--cmd", "select.all"]


def listing(cli):
    out = subprocess.run([cli, "commands", "--json"], capture_output=True, text=True, check=True).stdout
    rows = json.loads(out)
    return [r["id"] for r in rows]


def one(cli, scratch, command):
    folder = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, HOME=folder, OSTREL_NO_PRINT="1", CUPS_SERVER="127.0.0.1:1")
    args = [cli, "run", *SETUP, "--cmd", command, "--params", '{"bogusKey":1}']
    try:
        done = subprocess.run(args, cwd=folder, env=env, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return command, "other", "timed out"
    if done.returncode == 0:
        return command, "accepted", ""
    message = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"
    return command, "refused" if "bogusKey" in done.stderr else "other", message


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else 4
    commands = listing(cli)
    with tempfile.TemporaryDirectory() as scratch:
        with ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda c: one(cli, scratch, c), commands))
    counts = {"accepted": 0, "refused": 0, "other": 0}
    for _, kind, _ in results:
        counts[kind] += 1
    print(f"{len(commands)} commands: {counts['accepted']} accepted, {counts['refused']} refused, "
          f"{counts['other']} failed for another reason")
    for command, kind, message in results:
        print(f"{kind:8} {command}  {message}")


if __name__ == "__main__":
    main()
