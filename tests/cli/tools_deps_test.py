#!/usr/bin/env python3
"""tools/deps on machines that lack node, npm or the npm registry.

Usage: tools_deps_test.py <source folder>

The script is copied into a scratch checkout and run with a PATH that holds only the shell tools it
uses and stand-ins for dpkg-query, apt-get, npm and node: the stand-in apt-get records what it is
asked for and, for nodejs and npm, puts their stand-ins on that PATH, as Debian's packages would; the
stand-in npm lays the package it is given into --prefix, or fails as an unreachable registry does.
Each case is a machine, and says what tools/deps must ask apt for, whether it may succeed, and what
it must say: a test peer that cannot be had fails the run rather than leaving its tests to skip.
"""
import os
import shutil
import subprocess
import sys
import tempfile

source = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


DPKG_QUERY = r"""#!/bin/bash
# Every package counts as installed but those the machine lacks.
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  grep -qx -- "$a" "$STATE/absent" || printf 'install ok installed\t%s\n' "$a"
done
"""

APT_GET = r"""#!/bin/bash
echo "$*" >>"$STATE/apt.log"
[ "$1" = install ] || exit 0
[ ! -e "$STATE/apt-fails" ] || { echo "E: Unable to locate package" >&2; exit 100; }
for a in "$@"; do
  case "$a" in
    nodejs) cp "$STATE/node" "$BIN/node" ;;
    npm) cp "$STATE/npm" "$BIN/npm" ;;
  esac
  grep -vx -- "$a" "$STATE/absent" >"$STATE/absent.new" || true
  mv "$STATE/absent.new" "$STATE/absent"
done
"""

NPM = r"""#!/bin/bash
echo "$*" >>"$STATE/npm.log"
[ ! -e "$STATE/npm-fails" ] || { echo "npm ERR! network request failed" >&2; exit 1; }
prefix="" wanted=""
while [ $# -gt 0 ]; do
  case "$1" in --prefix) prefix="$2"; shift ;; --*|install) ;; *) wanted="$1" ;; esac
  shift
done
name="${wanted%@*}"
mkdir -p "$prefix/node_modules/$name"
echo '{}' >"$prefix/node_modules/$name/package.json"
"""

NODE = "#!/bin/bash\nexit 0\n"

PEERS = ("@modelcontextprotocol/sdk", "ag-psd")

# name, words, what the machine has (node, npm, peers already in build/npm), what fails (apt, npm),
# exit code, packages apt must be asked for, packages it must not, npm installs, texts standard error holds.
CASES = [
    ("a machine with node and npm", ["--tests"], {"node", "npm"}, set(), 0, set(), {"nodejs", "npm"}, 2, []),
    ("a fresh machine", ["--tests"], set(), set(), 0, {"nodejs", "npm"}, set(), 2,
     ["installing nodejs npm"]),
    ("node from elsewhere, without npm", ["--tests"], {"node"}, set(), 0, {"npm"}, {"nodejs"}, 2, []),
    ("a fresh machine whose apt cannot install", ["--tests"], set(), {"apt"}, 1, {"nodejs", "npm"}, set(), 0,
     ["could not install nodejs npm"]),
    ("a registry that cannot be reached", ["--tests"], {"node", "npm"}, {"npm"}, 1, set(), {"nodejs", "npm"}, 2,
     ["could not install @modelcontextprotocol/sdk@1.32.2 from the npm registry, so the MCP SDK test cannot run",
      "could not install ag-psd@34.2.3 from the npm registry, so the ag-psd reading tests cannot run",
      "npm ERR! network request failed"]),
    ("peers installed before", ["--tests"], {"node", "npm", "peers"}, {"npm"}, 0, set(), {"nodejs", "npm"}, 0, []),
    ("the program's packages alone", [], set(), set(), 0, set(), {"nodejs", "npm"}, 0, []),
]

scratch = tempfile.mkdtemp(prefix="ostrel-deps-")
try:
    for number, (name, words, has, fails, code, asked, not_asked, installs, said) in enumerate(CASES):
        case = os.path.join(scratch, str(number))
        root, state, bin_dir = (os.path.join(case, d) for d in ("checkout", "state", "bin"))
        for d in (os.path.join(root, "tools"), state, bin_dir):
            os.makedirs(d)
        shutil.copy(os.path.join(source, "tools/deps"), os.path.join(root, "tools/deps"))
        for tool in ("bash", "dirname", "mkdir", "grep", "mv", "cp", "cat", "tail"):
            found = shutil.which(tool)
            check(found is not None, f"{tool} is not on this machine")
            if found:
                os.symlink(found, os.path.join(bin_dir, tool))

        def stand_in(path, text):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)

        stand_in(os.path.join(bin_dir, "dpkg-query"), DPKG_QUERY)
        stand_in(os.path.join(bin_dir, "apt-get"), APT_GET)
        stand_in(os.path.join(state, "node"), NODE)
        stand_in(os.path.join(state, "npm"), NPM)
        # A root shell, as CI's, so that no sudo is looked for.
        stand_in(os.path.join(bin_dir, "id"), "#!/bin/bash\necho 0\n")
        for program in ("node", "npm"):
            if program in has:
                shutil.copy(os.path.join(state, program), os.path.join(bin_dir, program))
        with open(os.path.join(state, "absent"), "w") as f:
            f.write("".join(f"{p}\n" for p in ("nodejs", "npm") if p not in has))
        if "apt" in fails:
            open(os.path.join(state, "apt-fails"), "w").close()
        if "npm" in fails:
            open(os.path.join(state, "npm-fails"), "w").close()
        modules = os.path.join(root, "build/npm/node_modules")
        if "peers" in has:
            for peer in PEERS:
                os.makedirs(os.path.join(modules, peer))
                open(os.path.join(modules, peer, "package.json"), "w").close()

        env = {"PATH": bin_dir, "STATE": state, "BIN": bin_dir, "HOME": case, "LC_ALL": "C"}
        r = subprocess.run([os.path.join(bin_dir, "bash"), os.path.join(root, "tools/deps"), *words],
                           capture_output=True, text=True, env=env, timeout=60)
        check(r.returncode == code, f"{name}: exit {r.returncode}, not {code}: {r.stderr}")
        apt = open(os.path.join(state, "apt.log")).read() if os.path.exists(os.path.join(state, "apt.log")) else ""
        requested = {w for line in apt.splitlines() if line.startswith("install ") for w in line.split()[1:]
                     if not w.startswith("-")}
        check(asked <= requested, f"{name}: apt was asked for {sorted(requested)}, not for all of {sorted(asked)}")
        check(not (not_asked & requested), f"{name}: apt was asked for {sorted(not_asked & requested)}")
        npm = open(os.path.join(state, "npm.log")).read() if os.path.exists(os.path.join(state, "npm.log")) else ""
        check(len(npm.splitlines()) == installs, f"{name}: npm ran {len(npm.splitlines())} times, not {installs}")
        for text in said:
            check(text in r.stderr, f"{name}: standard error lacks {text!r}: {r.stderr}")
        check("skipped" not in r.stderr, f"{name}: a peer is still skipped: {r.stderr}")
        if code == 0 and "--tests" in words:
            for peer in PEERS:
                check(os.path.exists(os.path.join(modules, peer, "package.json")), f"{name}: no {peer} in build/npm")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "tools/deps test passed")
sys.exit(1 if failures else 0)
