#!/usr/bin/env python3
"""The install and the Debian package, as a host without the build meets them.

Usage: package_test.py <cmake> <cpack> <build folder> <source folder> <build's ostrel-cli>

`cmake --install` into a scratch prefix must lay out the program, its manual page, the documents, the
licences and the plug-in header. cpack's package must name in its Depends the packages of every
library the program loads, its own links and the ones it opens when a file needs them; unpacked with
`dpkg -x`, the program must run from there (its version, the README's first command, files that load
each opened library) and load its OpenEXR module from its own prefix, not from the build.
Exits 77 (skipped) without dpkg-deb, dpkg-shlibdeps or dpkg-query.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

cmake, cpack, build, source, built_cli = sys.argv[1:6]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


for tool in ("dpkg-deb", "dpkg-shlibdeps", "dpkg-query", "dpkg"):
    if not shutil.which(tool):
        print(f"package test skipped: {tool} is missing (tools/deps installs dpkg-dev)")
        sys.exit(77)

scratch = tempfile.mkdtemp(prefix="ostrel-package-")
try:
    # --- cmake --install under a prefix -----------------------------------------------------------
    prefix = os.path.join(scratch, "prefix")
    r = run([cmake, "--install", build, "--prefix", prefix])
    check(r.returncode == 0, f"cmake --install: {r.stderr}")
    for path in ("bin/ostrel-cli", "lib/ostrel-cli", "share/man/man1/ostrel-cli.1",
                 "share/doc/ostrel-cli/control-protocol.md", "share/doc/ostrel-cli/plugins.md",
                 "share/doc/ostrel-cli/ostrel_plugin.h", "share/doc/ostrel-cli/licenses/LICENSE-face-detector.txt",
                 "share/doc/ostrel-cli/licenses/scowl-copyright", "share/doc/ostrel-cli/licenses/fonts-inter.txt",
                 "include/ostrel_plugin.h"):
        check(os.path.exists(os.path.join(prefix, path)), f"cmake --install lays out no {path}")
    # The manual page is the help text: every subcommand's usage line is in it.
    help_text = run([built_cli, "--help"]).stdout
    man = open(os.path.join(prefix, "share/man/man1/ostrel-cli.1"), encoding="utf-8").read()
    check(man.startswith(".TH OSTREL-CLI 1"), "the manual page has no title line")
    for line in help_text.splitlines():
        if line.startswith("  ostrel-cli "):
            check(line.replace("\\", "\\e") in man, f"the manual page lacks `{line.strip()}`")

    # --- the package --------------------------------------------------------------------------------
    out = os.path.join(scratch, "pkg")
    r = run([cpack, "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
    check(r.returncode == 0, f"cpack: {r.stdout}{r.stderr}")
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    check(len(debs) == 1, f"cpack made {debs}")
    if not debs:
        raise SystemExit(1)
    deb = os.path.join(out, debs[0])
    check(re.fullmatch(r"ostrel-cli_[0-9.]+_[a-z0-9]+\.deb", debs[0]) is not None, f"package file name {debs[0]}")
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
    print("Depends:", depends)
    named = {alt.strip().split(" ")[0].split(":")[0] for part in depends.split(",") for alt in part.split("|")}
    check({"libc6", "libstdc++6"} <= named, f"Depends lacks the C and C++ runtimes: {depends}")

    root = os.path.join(scratch, "root")
    r = run(["dpkg", "-x", deb, root])
    check(r.returncode == 0, f"dpkg -x: {r.stderr}")
    cli = os.path.join(root, "usr/bin/ostrel-cli")
    for path in ("usr/share/man/man1/ostrel-cli.1", "usr/include/ostrel_plugin.h", "usr/share/doc/ostrel-cli/plugins.md"):
        check(os.path.exists(os.path.join(root, path)), f"the package holds no /{path}")

    version = run([cli, "--version"])
    check(version.returncode == 0 and version.stdout == run([built_cli, "--version"]).stdout,
          f"the unpacked program's --version: {version.stdout!r} {version.stderr!r}")

    # The README's first command, as its set-up block gives it, with the unpacked program in place of
    # tools/ostrel-cli; its PNG must be the one the build's program writes.
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    block = re.search(r"```sh\n(.*?)```", readme, re.S).group(1)
    command = []
    for line in block.splitlines():
        if line.lstrip().startswith("#") and not command:
            continue
        command.append(line)
        if not line.rstrip().endswith("\\"):
            break
    command = "\n".join(command)
    check(command.startswith("tools/ostrel-cli run"), f"the README's first command: {command}")
    pngs = {}
    for name, program in (("unpacked", cli), ("built", built_cli)):
        work = os.path.join(scratch, name)
        os.makedirs(work)
        r = run(["sh", "-c", program + command[len("tools/ostrel-cli"):]], cwd=work)
        check(r.returncode == 0, f"the README's first command, {name}: {r.stderr}")
        path = os.path.join(work, "out.png")
        pngs[name] = open(path, "rb").read() if os.path.exists(path) else b""
    check(pngs["unpacked"][:8] == b"\x89PNG\r\n\x1a\n", "the unpacked program wrote no PNG")
    check(pngs["unpacked"] == pngs["built"], "the unpacked program's PNG differs from the build's")

    # Every library the program loads, linked or opened for a file, comes from a package that its
    # Depends names, directly or through the packages those depend on; the OpenEXR module comes
    # from the unpacked prefix.
    testdata = os.path.join(source, "testdata")
    work = os.path.join(scratch, "loads")
    os.makedirs(work)
    runs = [
        ["convert", os.path.join(testdata, "exr/compression/f16_b44.exr"), "b44.png"],
        ["convert", os.path.join(testdata, "heif/colors-no-alpha.heic"), "heif.png"],
        ["run", "--new", '{"width":200,"height":80}', "--cmd", "type.create",
         "--params", '{"x":10,"y":50,"text":"Ostrel"}', "--out", "text.png"],
    ]
    loaded = set()
    for args in runs:
        r = run([cli, *args], cwd=work, env={**os.environ, "LD_DEBUG": "libs"})
        check(r.returncode == 0, f"ostrel-cli {' '.join(args)}: {r.stderr[-2000:]}")
        loaded |= set(re.findall(r"calling init: (\S+)", r.stderr))
    module = [p for p in loaded if "ostrel_exr_full" in p]
    check(len(module) == 1 and module[0].startswith(root), f"the OpenEXR module loaded: {module}")
    for soname in ("libharfbuzz.so.0", "libheif.so.1", "libOpenEXRCore-3_1.so.30"):
        check(any(os.path.basename(p) == soname for p in loaded), f"{soname} was not loaded")

    def depends_of(package):
        text = run(["dpkg-query", "-W", "-f=${Depends},${Pre-Depends}", package]).stdout
        return {alt.strip().split(" ")[0].split(":")[0] for part in text.split(",") for alt in part.split("|")
                if alt.strip()}

    reach, todo = set(), list(named)
    while todo:
        p = todo.pop()
        if p not in reach:
            reach.add(p)
            todo.extend(depends_of(p) - reach)
    for path in sorted(loaded):
        if path.startswith(root):
            continue
        # dpkg knows a file by the path its package ships, which the loader may reach through a link
        # (libfoo.so.1 for libfoo.so.1.2.3) or through the merged /lib and /usr/lib.
        package = ""
        for candidate in (path, os.path.realpath(path), re.sub(r"^/usr/lib/", "/lib/", os.path.realpath(path))):
            owner = run(["dpkg-query", "-S", candidate])
            if owner.returncode == 0:
                package = owner.stdout.split(":")[0].strip()
                break
        check(package in reach, f"{path} (package {package or 'none'}) is reached from no package of Depends")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "package test passed")
sys.exit(1 if failures else 0)
