#!/usr/bin/env python3
"""tools/ostrel-cli builds only when something may have changed, and always when something did.

Usage: tools_cli_test.py <source folder>

The script is copied into a scratch checkout of its own (a git repository with a few sources) beside a
stand-in tools/build that counts its runs and writes a program that prints its arguments and any
module path it was handed. Each step changes the checkout one way and says whether the next call
must build; a call that must not build must also run none of the tools a build costs (the package
check's and the build's: stand-ins on PATH log any call), since the cost of that path is the point.
Its time is measured by bench/tools_quiet_call.sh, not here: a loaded machine stretches any bound.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import peers

source = sys.argv[1]
peers.require(("git", "git"), ("bash", "bash"), ("find", "findutils"), ("touch", "coreutils"))

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


FAKE_BUILD = r"""#!/usr/bin/env bash
set -e
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
echo built >>"$root/../builds.log"
[ ! -e "$root/../fail" ] || { echo "the build failed here" >&2; exit 1; }
mkdir -p "$root/build/apps/ostrel-cli"
[ -e "$root/build/build.ninja" ] || touch "$root/build/build.ninja" "$root/build/CMakeCache.txt"
echo "OSTREL_EXR_FULL_MODULE=/built/module.so" >"$root/build/ostrel-test-paths.txt"
printf '#!/bin/sh\necho "program [${OSTREL_EXR_FULL_MODULE-unset}] $*"\n' >"$root/build/apps/ostrel-cli/ostrel-cli"
chmod +x "$root/build/apps/ostrel-cli/ostrel-cli"
"""

scratch = tempfile.mkdtemp(prefix="ostrel-tools-")
try:
    root = os.path.join(scratch, "checkout")
    os.makedirs(os.path.join(root, "tools"))
    os.makedirs(os.path.join(root, "src"))
    # Made beforehand: the first build's new folder is a change of the checkout's folder, dated inside
    # the stamp's margin, which rightly costs one more build.
    os.makedirs(os.path.join(root, "build"))
    shutil.copy(os.path.join(source, "tools/ostrel-cli"), os.path.join(root, "tools/ostrel-cli"))
    with open(os.path.join(root, "tools/build"), "w") as f:
        f.write(FAKE_BUILD)
    os.chmod(os.path.join(root, "tools/build"), 0o755)
    for name in ("a.cpp", "b.cpp"):
        with open(os.path.join(root, "src", name), "w") as f:
            f.write(f"// {name}\n")
    git_env = {**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@localhost",
               "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@localhost"}

    def git(*args):
        subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, env=git_env)

    git("init", "-q")
    git("add", "-A")
    git("commit", "-qm", "first")
    log = os.path.join(scratch, "builds.log")
    # What the package check and a build would run, each call logged: a quiet call runs none.
    tools_log = os.path.join(scratch, "tools.log")
    stand_ins = os.path.join(scratch, "stand-ins")
    os.makedirs(stand_ins)
    for tool in ("apt-get", "apt", "dpkg", "dpkg-query", "sudo", "cmake", "ninja", "ccache", "npm"):
        with open(os.path.join(stand_ins, tool), "w") as f:
            f.write(f'#!/bin/sh\necho "{tool} $*" >>"{tools_log}"\nexit 1\n')
        os.chmod(os.path.join(stand_ins, tool), 0o755)
    env = {k: v for k, v in os.environ.items() if k != "OSTREL_EXR_FULL_MODULE"}
    env["PATH"] = stand_ins + os.pathsep + env.get("PATH", "")

    def call(expect_build, what, extra_env=None):
        before = open(log).read().count("built") if os.path.exists(log) else 0
        # A change dated within the stamp's margin would rightly build once more: let it pass.
        time.sleep(0.15)
        if os.path.exists(tools_log):
            os.remove(tools_log)
        r = subprocess.run([os.path.join(root, "tools/ostrel-cli"), "--version", "x y"], capture_output=True,
                           text=True, env={**env, **(extra_env or {})}, timeout=60)
        after = open(log).read().count("built") if os.path.exists(log) else 0
        check(after - before == (1 if expect_build else 0),
              f"{what}: {after - before} builds, expected {1 if expect_build else 0}")
        if not expect_build:
            ran = open(tools_log).read() if os.path.exists(tools_log) else ""
            check(not ran, f"{what}: a call with nothing to build ran {ran.strip()!r}")
        return r

    def touch_old(path):
        subprocess.run(["touch", "-d", "2001-01-01", path], check=True)

    r = call(True, "the first call")
    # The program finds its OpenEXR module beside itself: the script hands it no path to load.
    check(r.returncode == 0 and r.stdout == "program [unset] --version x y\n",
          f"the program's run: {r.returncode} {r.stdout!r} {r.stderr!r}")
    call(False, "a second call")

    # Each change of the checkout that can change the program, and then the quiet call after it.
    def edit():
        with open(os.path.join(root, "src/a.cpp"), "a") as f:
            f.write("int a;\n")

    def copy_old():
        # A copy that keeps an old modification time, older than the program.
        old = os.path.join(scratch, "old.cpp")
        with open(old, "w") as f:
            f.write("// from elsewhere\n")
        touch_old(old)
        subprocess.run(["cp", "-p", old, os.path.join(root, "src/a.cpp")], check=True)

    def add():
        with open(os.path.join(root, "src/c.cpp"), "w") as f:
            f.write("int c;\n")
        touch_old(os.path.join(root, "src/c.cpp"))

    def remove():
        os.remove(os.path.join(root, "src/b.cpp"))

    def rename():
        os.rename(os.path.join(root, "src/c.cpp"), os.path.join(root, "src/d.cpp"))

    def commit():
        git("add", "-A")
        git("commit", "-qm", "second")

    def empty_commit():
        git("commit", "-q", "--allow-empty", "-m", "third")

    def reconfigure():
        with open(os.path.join(root, "build/CMakeCache.txt"), "a") as f:
            f.write("X:BOOL=ON\n")

    def build_output():
        # What the build writes in its own folder is no source.
        with open(os.path.join(root, "build/some_output.o"), "w") as f:
            f.write("x")

    for change, builds in ((edit, True), (copy_old, True), (add, True), (remove, True), (rename, True),
                           (commit, True), (empty_commit, True), (reconfigure, True), (build_output, False)):
        change()
        call(builds, change.__name__)
        call(False, f"the call after {change.__name__}")

    # A failed build leaves no stamp: its output is shown, and the next call builds again.
    edit()
    open(os.path.join(scratch, "fail"), "w").close()
    r = call(True, "a failing build")
    check(r.returncode != 0 and "the build failed here" in r.stderr, f"a failing build: {r.returncode} {r.stderr!r}")
    os.remove(os.path.join(scratch, "fail"))
    call(True, "the call after a failed build")
    call(False, "the call after the mended build")

    # The caller's environment reaches the program as it is; a removed program is built again.
    r = call(False, "a given module", {"OSTREL_EXR_FULL_MODULE": "/given.so"})
    check(r.stdout.startswith("program [/given.so]"), f"the given module path was replaced: {r.stdout!r}")
    os.remove(os.path.join(root, "build/apps/ostrel-cli/ostrel-cli"))
    call(True, "a removed program")
    check(not [f for f in os.listdir(os.path.join(root, "build")) if f.startswith(".ostrel-cli-built.")],
          "a stamp in the making was left behind")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "tools test passed")
sys.exit(1 if failures else 0)
