#!/usr/bin/env python3
"""tools/deps on machines that lack node, npm or the npm registry.

Usage: tools_deps_test.py <source folder>

The script and the npm lock file are copied into a scratch checkout and run with a PATH that holds
only the shell tools it uses and stand-ins for dpkg-query, apt-get, npm and node: the stand-in apt-get
records what it is asked for and, for nodejs and npm, puts their stand-ins on that PATH, as Debian's
packages would; the stand-in npm lays the peers into --prefix when it is asked to install the lock
file found there with scripts off, or fails as an unreachable registry does. Each case is a machine,
and says what tools/deps must ask apt for, whether it may succeed, and what it must say: a test peer
that cannot be had fails the run rather than leaving its tests to skip. The peers go into the npm
folder of the build folder named (build/ when none is), with the checkout's lock file beside them.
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
prefix="" command="" scripts=true
while [ $# -gt 0 ]; do
  case "$1" in --prefix) prefix="$2"; shift ;; --ignore-scripts) scripts=false ;; --*) ;; *) command="$1" ;; esac
  shift
done
[ "$command" = ci ] && ! $scripts && [ -f "$prefix/package-lock.json" ] && [ -f "$prefix/package.json" ] ||
  { echo "npm ERR! stand-in: asked for $command without a lock file or with scripts on" >&2; exit 1; }
for name in @modelcontextprotocol/sdk ag-psd; do
  mkdir -p "$prefix/node_modules/$name"
  echo '{}' >"$prefix/node_modules/$name/package.json"
done
"""

NODE = "#!/bin/bash\nexit 0\n"

PEERS = ("@modelcontextprotocol/sdk", "ag-psd")

# name, words (ROOT: the scratch checkout), what the machine has (node, npm, peers already installed
# from this lock file or from another one), what fails (apt, npm), exit code, packages apt must be
# asked for, packages it must not, npm installs, texts standard error holds, the npm folder.
CASES = [
    ("a machine with node and npm", ["--tests"], {"node", "npm"}, set(), 0, set(), {"nodejs", "npm"}, 1, [],
     "build/npm"),
    ("a fresh machine", ["--tests"], set(), set(), 0, {"nodejs", "npm"}, set(), 1,
     ["installing nodejs npm"], "build/npm"),
    ("node from elsewhere, without npm", ["--tests"], {"node"}, set(), 0, {"npm"}, {"nodejs"}, 1, [], "build/npm"),
    ("a fresh machine whose apt cannot install", ["--tests"], set(), {"apt"}, 1, {"nodejs", "npm"}, set(), 0,
     ["could not install nodejs npm"], "build/npm"),
    ("a registry that cannot be reached", ["--tests"], {"node", "npm"}, {"npm"}, 1, set(), {"nodejs", "npm"}, 1,
     ["could not install the npm peers of tools/npm/package-lock.json, so the MCP SDK test and the ag-psd "
      "reading tests cannot run", "npm ERR! network request failed"], "build/npm"),
    ("peers installed before", ["--tests"], {"node", "npm", "peers"}, {"npm"}, 0, set(), {"nodejs", "npm"}, 0, [],
     "build/npm"),
    ("peers installed before from another lock file", ["--tests"], {"node", "npm", "old peers"}, set(), 0, set(),
     {"nodejs", "npm"}, 1, [], "build/npm"),
    ("the sanitizer's build folder", ["--tests", "ROOT/build-asan"], {"node", "npm", "peers"}, set(), 0, set(),
     {"nodejs", "npm"}, 1, [], "build-asan/npm"),
    ("the program's packages alone", [], set(), set(), 0, set(), {"nodejs", "npm"}, 0, [], "build/npm"),
]

scratch = tempfile.mkdtemp(prefix="ostrel-deps-")
try:
    for number, (name, words, has, fails, code, asked, not_asked, installs, said, npm_dir) in enumerate(CASES):
        case = os.path.join(scratch, str(number))
        root, state, bin_dir = (os.path.join(case, d) for d in ("checkout", "state", "bin"))
        words = [w.replace("ROOT", root) for w in words]
        for d in (os.path.join(root, "tools"), state, bin_dir):
            os.makedirs(d)
        shutil.copy(os.path.join(source, "tools/deps"), os.path.join(root, "tools/deps"))
        shutil.copytree(os.path.join(source, "tools/npm"), os.path.join(root, "tools/npm"))
        lock = open(os.path.join(source, "tools/npm/package-lock.json")).read()
        for tool in ("bash", "dirname", "mkdir", "grep", "mv", "cp", "cat", "tail", "cmp", "rm"):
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
        # Peers installed before, always into build/npm.
        if has & {"peers", "old peers"}:
            for peer in PEERS:
                os.makedirs(os.path.join(root, "build/npm/node_modules", peer))
                open(os.path.join(root, "build/npm/node_modules", peer, "package.json"), "w").close()
            with open(os.path.join(root, "build/npm/package-lock.json"), "w") as f:
                f.write(lock if "peers" in has else lock.replace('"version": ', '"version": "0.0.1-', 1))
        modules = os.path.join(root, npm_dir, "node_modules")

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
        for line in npm.splitlines():
            check(line.split()[:1] == ["ci"] and "--ignore-scripts" in line.split()
                  and f"--prefix {os.path.join(root, npm_dir)}" in line,
                  f"{name}: npm was asked for `{line}`, not for the lock file in {npm_dir} with scripts off")
        for text in said:
            check(text in r.stderr, f"{name}: standard error lacks {text!r}: {r.stderr}")
        check("skipped" not in r.stderr, f"{name}: a peer is still skipped: {r.stderr}")
        if code == 0 and "--tests" in words:
            for peer in PEERS:
                check(os.path.exists(os.path.join(modules, peer, "package.json")), f"{name}: no {peer} in {npm_dir}")
            installed = os.path.join(root, npm_dir, "package-lock.json")
            check(os.path.exists(installed) and open(installed).read() == lock,
                  f"{name}: {npm_dir} does not hold the checkout's lock file")
        if code != 0 and os.path.exists(os.path.join(root, npm_dir, "package-lock.json")):
            check(False, f"{name}: a failed install leaves {npm_dir} looking current")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "tools/deps test passed")
sys.exit(1 if failures else 0)
