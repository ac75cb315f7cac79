#!/usr/bin/env python3
"""The install and the Debian package, as a host without the build meets them.

Usage: package_test.py <cmake> <cpack> <build folder> <source folder> <build's ostrel-cli>

`cmake --install` into a scratch prefix must lay out the program, its manual page, the documents, the
licences and the plug-in header. cpack's package must name in its Depends, once each, the packages of
every library the program loads, its own links and the ones it opens when a file needs them; it holds
a copyright file that covers every library archive the program is linked with (none of a library that
reads outside bytes, but for the renamed copy of libdeflate's whose compressor the PNG writer uses) and
no other, the manual page and changelog compressed as Debian asks, and no
ldconfig call (its one shared object is private), and lintian reports no error or warning. Unpacked
with `dpkg -x`, the program must start without its codec, compression, XML, text and worker-pool
libraries (ldd), run from there (its version, the README's first command, files that load each
opened library), open each of those libraries from the system when a run needs it, from a package
its Depends names, and load its OpenEXR module from its own prefix; copied alone into another folder,
it must look for its module beside itself and touch no path of the build or the checkout (strace sees
every path it opens or probes).
Fails without dpkg-deb, dpkg-shlibdeps, dpkg-query, lintian or strace.
"""
import fnmatch
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

import peers

cmake, cpack, build, source, built_cli = sys.argv[1:6]
# The libraries the program opens when a run first calls one (cmake/lazy_libraries.cmake), by soname.
with open(os.path.join(build, "ostrel-test-paths.txt"), encoding="utf-8") as paths_file:
    BUILD_PATHS = dict(line.rstrip("\n").split("=", 1) for line in paths_file if "=" in line)
OPENED_ON_FIRST_USE = BUILD_PATHS["OSTREL_LAZY_SONAMES"].split()
# The static archives of the libraries that read the bytes of files and requests (codecs,
# compressors, XML and text): Debian ships each shared.
SHARED_ONLY = r"^lib(z|png\d*|jpeg|turbojpeg|tiff\w*|webp\w*|gif|deflate|zstd|lzma|Lerc|jbig\w*|pugixml|icu\w+|" \
              r"heif|jxl\w*|brotli\w*|OpenEXR\w*|Imath\w*|harfbuzz\w*|freetype|raw\w*|lcms2|bz2|xml2|expat)\.a$"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# The installed program is run with the module path that the build hands its test programs in the
# environment: it reads no such variable, and must load the module of its own prefix (or, copied
# alone, none) whatever the variable names.
BUILD_MODULE = os.path.join(build, "apps/lib/ostrel-cli/libostrel_exr_full.so")
USER_ENV = {**os.environ, "OSTREL_EXR_FULL_MODULE": os.environ.get("OSTREL_EXR_FULL_MODULE", BUILD_MODULE)}


# LeakSanitizer stops a sanitized program's threads by tracing them, which it cannot do while strace
# traces them: under strace the program runs without its leak check (its other runs keep it).
TRACED_ENV = {**USER_ENV, "ASAN_OPTIONS": ":".join(filter(None, (USER_ENV.get("ASAN_OPTIONS"), "detect_leaks=0")))}


def run(args, env=None, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, env=env or USER_ENV, **kw)


def gzip_header_ok(path):
    """Debian's gzip -9n: no file name, no time stamp, best compression."""
    head = open(path, "rb").read(10)
    return len(head) == 10 and head[:3] == b"\x1f\x8b\x08" and not head[3] & 0x08 and head[4:8] == b"\0\0\0\0" \
        and head[8] == 2


def dep5_paragraphs(text):
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, key = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def package_of(path):
    """The package that ships a loaded library, or "". dpkg knows a file by the path its package ships,
    which the loader may reach through a link (libfoo.so.1 for libfoo.so.1.2.3) or through the merged
    /lib and /usr/lib."""
    for candidate in (path, os.path.realpath(path), re.sub(r"^/usr/lib/", "/lib/", os.path.realpath(path))):
        owner = run(["dpkg-query", "-S", candidate])
        if owner.returncode == 0:
            return owner.stdout.split(":")[0].strip()
    return ""


def license_names(expression):
    return {n for n in re.split(r"\s+(?:or|and)\s+|,\s*", expression.strip()) if n}


peers.require(("dpkg-deb", "dpkg"), ("dpkg-shlibdeps", "dpkg-dev"), ("dpkg-query", "dpkg"), ("dpkg", "dpkg"),
              ("lintian", "lintian"), ("strace", "strace"))

# In the build's folder, not the shared temporary one: the unpacked program runs its module only from
# folders that nobody but root and its owner can write, which /tmp is not.
scratch = tempfile.mkdtemp(prefix="ostrel-package-", dir=build)
try:
    # --- cmake --install under a prefix -----------------------------------------------------------
    prefix = os.path.join(scratch, "prefix")
    r = run([cmake, "--install", build, "--prefix", prefix])
    check(r.returncode == 0, f"cmake --install: {r.stderr}")
    for path in ("bin/ostrel-cli", "lib/ostrel-cli", "share/man/man1/ostrel-cli.1.gz",
                 "share/doc/ostrel-cli/copyright", "share/doc/ostrel-cli/changelog.gz",
                 "share/doc/ostrel-cli/control-protocol.md", "share/doc/ostrel-cli/plugins.md",
                 "share/doc/ostrel-cli/ostrel_plugin.h", "share/doc/ostrel-cli/licenses/LICENSE-face-detector.txt",
                 "share/doc/ostrel-cli/licenses/scowl-copyright", "share/doc/ostrel-cli/licenses/fonts-inter.txt",
                 "include/ostrel_plugin.h"):
        check(os.path.exists(os.path.join(prefix, path)), f"cmake --install lays out no {path}")
    # The manual page is the help text: every subcommand's usage line is in it.
    help_text = run([built_cli, "--help"]).stdout
    man_gz = os.path.join(prefix, "share/man/man1/ostrel-cli.1.gz")
    man = gzip.open(man_gz, "rt", encoding="utf-8").read() if os.path.exists(man_gz) else ""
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
    entries = [part.strip().split(" ")[0] for part in depends.split(",")]
    check(len(entries) == len(set(entries)), f"Depends names a package twice: {depends}")

    # Debian's policy: the manual page and changelog compressed with gzip -9n, a copyright file, and no
    # ldconfig for a shared object no loader searches (nor any maintainer script that would run it).
    listing = run(["dpkg-deb", "-c", deb]).stdout
    packed = {line.split()[-1].lstrip(".") for line in listing.splitlines() if line.strip()}
    for path in ("/usr/share/doc/ostrel-cli/copyright", "/usr/share/doc/ostrel-cli/changelog.gz",
                 "/usr/share/man/man1/ostrel-cli.1.gz"):
        check(path in packed, f"the package holds no {path}")
    check(not [p for p in packed if p.startswith("/usr/share/man/") and not p.endswith((".gz", "/"))],
          "the package holds an uncompressed manual page")
    control = os.path.join(scratch, "control")
    run(["dpkg-deb", "-e", deb, control])
    for name in sorted(os.listdir(control)):
        text = open(os.path.join(control, name), encoding="utf-8", errors="replace").read()
        check("ldconfig" not in text, f"the package's {name} calls ldconfig")
        check(name in ("control", "md5sums"), f"the package has a maintainer script or trigger: {name}")

    # lintian: no error and no warning (an embedded copy of a library, a bogus mail host).
    r = run(["lintian", "--fail-on", "none", "--tag-display-limit", "0", deb])
    for line in r.stdout.splitlines():
        if re.match(r"[EW]: ", line):
            check(False, f"lintian: {line}")
    check(r.returncode == 0, f"lintian did not run: {r.stderr[-500:]}")
    check(re.search(r"<[^@>]+@[^@>]+\.[^@>.]+>", run(["dpkg-deb", "-f", deb, "Maintainer"]).stdout) is not None,
          "the package's Maintainer has no mail address at a domain")

    root = os.path.join(scratch, "root")
    r = run(["dpkg", "-x", deb, root])
    check(r.returncode == 0, f"dpkg -x: {r.stderr}")
    cli = os.path.join(root, "usr/bin/ostrel-cli")

    # The copyright file is in DEP-5 form, every licence it names has its text, and every library
    # archive the program is linked with falls under one of its Files paragraphs.
    copyright_path = os.path.join(root, "usr/share/doc/ostrel-cli/copyright")
    copyright_text = open(copyright_path, encoding="utf-8").read() if os.path.exists(copyright_path) else ""
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "the copyright file is not in DEP-5 form")
    paragraphs = dep5_paragraphs(copyright_text)
    texts = {p["License"].split("\n")[0] for p in paragraphs if "License" in p and "Files" not in p}
    patterns = []
    for p in paragraphs:
        if "Files" in p:
            check("Copyright" in p and "License" in p, f"the copyright paragraph of {p['Files']} lacks a field")
            for name in license_names(p.get("License", "").split("\n")[0]):
                check(name in texts, f"the copyright file has no text of the licence {name}")
            patterns += p["Files"].split()
    link = run(["ninja", "-C", build, "-t", "commands", "ostrel-cli"]).stdout.strip().splitlines()
    link_words = link[-1].split() if link else []
    check(any(w.endswith("libostrel_cli_lib.a") for w in link_words),
          f"the program's link line was not found: {link[-1:]}")
    direct = {w for w in link_words if w.endswith(".a") and w.startswith("/usr/")}
    # The copies the build made of a system archive under names of their own (cmake/static_deps.cmake),
    # each with the path of the archive it was made from beside it, by that archive.
    copies = {}
    for w in link_words:
        origin = os.path.join(build, w) + ".from"
        if w.endswith(".a") and os.path.exists(origin):
            copies[open(origin, encoding="utf-8").read().strip()] = w
    archives = direct | set(copies)
    for archive in sorted(archives):
        check(any(fnmatch.fnmatch(archive, pat) for pat in patterns),
              f"the copyright file does not cover {archive}, which the program carries")
    # A library that reads outside bytes is never carried: Debian's fix for a hostile file must reach
    # the program through the library's own package.
    for archive in sorted(direct):
        check(not re.search(SHARED_ONLY, os.path.basename(archive)),
              f"the program carries {archive}, a library that reads outside bytes")
    # The one copy: libdeflate's, for the PNG writer's compressor, which reads only the rows it is
    # handed. It defines none of the names the shared libdeflate gives (libtiff and the PNG reader
    # load that one, and must find its own code under them), and the program takes no decompressor
    # from it.
    check(set(os.path.basename(a) for a in copies) <= {"libdeflate.a"}, f"the program carries copies of {copies}")
    program_names = set(run(["nm", "--defined-only", "--format=just-symbols", built_cli]).stdout.split())
    for archive, copy in sorted(copies.items()):
        shared = re.sub(r"\.a$", ".so", archive)
        exported = set(run(["nm", "-D", "--defined-only", "--format=just-symbols", shared]).stdout.split())
        in_copy = set(run(["nm", "--defined-only", "--format=just-symbols", os.path.join(build, copy)]).stdout.split())
        check(bool(exported) and bool(in_copy), f"nm read no names of {shared} or {copy}")
        check(not exported & in_copy, f"{copy} defines names of {shared}: {sorted(exported & in_copy)}")
        taken = sorted(n for n in in_copy & program_names if "decompress" in n)
        check(not taken, f"the program takes a decompressor from {copy}: {taken}")
    # Nor does the copyright file claim an archive the program no longer carries.
    for pattern in patterns:
        if pattern.startswith("/usr/lib/") and pattern.endswith(".a"):
            check(any(fnmatch.fnmatch(a, pattern) for a in archives),
                  f"the copyright file names {pattern}, which the program does not carry")

    # The project's own files are under the Apache License 2.0, whose standard text is LICENSE at the
    # root of the sources; what the program as a whole is distributed under follows from what it
    # carries. A part under the GPL alone (no other licence to choose) puts the whole under the GPL,
    # and beside Apache-2.0 code that takes version 3 or later, since version 2 cannot take it.
    own = [p for p in paragraphs if p.get("Files") == "*"]
    check(len(own) == 1 and own[0].get("License") == "Apache-2.0",
          f"the project's own files are not under Apache-2.0: {own}")
    licence_file = os.path.join(source, "LICENSE")
    licence_text = open(licence_file, encoding="utf-8").read() if os.path.exists(licence_file) else ""
    check("Apache License\n                           Version 2.0, January 2004" in licence_text,
          "LICENSE at the root of the sources is not the Apache License 2.0")
    if os.path.exists("/usr/share/common-licenses/Apache-2.0"):
        check(licence_text == open("/usr/share/common-licenses/Apache-2.0", encoding="utf-8").read(),
              "LICENSE differs from the standard text of the Apache License 2.0")

    def governing(archive):
        # DEP-5: the last paragraph whose Files match names the licence.
        found = [p for p in paragraphs if "Files" in p and any(fnmatch.fnmatch(archive, pat) for pat in p["Files"].split())]
        return found[-1]["License"].split("\n")[0] if found else ""

    def gpl_only(expression):
        return all(any(name.startswith("GPL") for name in re.split(r"\s+and\s+", choice))
                   for choice in re.split(r"\s+or\s+", expression))

    carried = ["Apache-2.0"] + [governing(a) for a in sorted(archives)]
    copyleft = sorted({e for e in carried if e and gpl_only(e)})
    header = paragraphs[0].get("Comment", "") if paragraphs else ""
    if copyleft:
        check(not any(e == "GPL-2" for e in copyleft),
              f"the program carries code under GPL-2 alone beside Apache-2.0 code: {copyleft}")
        check("GPL-3+" in texts, "the copyright file has no text of GPL-3+, the program's licence as a whole")
        check(re.search(r"program as a whole is therefore distributed under\s+the GNU General Public License, "
                        r"version 3 or later", header) is not None,
              f"the copyright file does not say that the program as a whole is under GPL-3+ ({copyleft}): {header}")
    for path in ("usr/share/man/man1/ostrel-cli.1.gz", "usr/share/doc/ostrel-cli/changelog.gz"):
        check(os.path.exists(os.path.join(root, path)) and gzip_header_ok(os.path.join(root, path)),
              f"/{path} is not compressed with gzip -9n")
    for path in ("usr/include/ostrel_plugin.h", "usr/share/doc/ostrel-cli/plugins.md"):
        check(os.path.exists(os.path.join(root, path)), f"the package holds no /{path}")

    # The unpacked program starts without the libraries it opens on first use (they are checked with
    # the runs below); what it does load at start comes from the packages Depends names.
    ldd = run(["ldd", cli]).stdout
    check(len(OPENED_ON_FIRST_USE) > 0, "the build names no library opened on first use")
    for soname in OPENED_ON_FIRST_USE:
        check(re.search(rf"^\s*{re.escape(soname)} ", ldd, re.M) is None,
              f"ldd of the unpacked program lists {soname}, which it opens on first use: {ldd}")
    for m in re.finditer(r"^\s*(\S+) => (/\S+)", ldd, re.M):
        owner = package_of(m.group(2))
        check(owner in named, f"{m.group(1)} ({m.group(2)}, package {owner or 'none'}) is not named by Depends: {depends}")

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
        r = run(["sh", "-c", program + command[len("tools/ostrel-cli"):]], cwd=work,
                env=os.environ if program == built_cli else USER_ENV)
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
         "--params", '{"x":10,"y":50,"text":"Ostrel"}', "--out", "text.ostrel"],
        ["info", "text.ostrel"],
        ["convert", os.path.join(testdata, "tiff/16bit.MM.deflate.tif"), "tiff.png"],
        ["convert", "tiff.png", "png.jpg"],
        ["convert", "png.jpg", "jpeg.webp"],
        ["convert", "jpeg.webp", "webp.gif"],
        ["info", "webp.gif"],
        ["info", os.path.join(testdata, "svg/clippath_evenodd.svg")],
    ]
    loaded = set()
    for args in runs:
        r = run([cli, *args], cwd=work, env={**USER_ENV, "LD_DEBUG": "libs"})
        check(r.returncode == 0, f"ostrel-cli {' '.join(args)}: {r.stderr[-2000:]}")
        loaded |= set(re.findall(r"calling init: (\S+)", r.stderr))
    # The module is loaded by the descriptor its check examined; the trace below tells which file that was.
    module = [p for p in loaded if p.startswith("/proc/self/fd/")]
    check(len(module) == 1, f"the OpenEXR module loaded: {module}")
    for soname in ("libharfbuzz.so.0", "libheif.so.1", "libOpenEXRCore-3_1.so.30"):
        check(any(os.path.basename(p) == soname for p in loaded), f"{soname} was not loaded")
    # Each library opened on first use is opened from the system, from a package Depends names itself.
    for soname in OPENED_ON_FIRST_USE:
        paths = [p for p in loaded if os.path.basename(p) == soname]
        check(len(paths) == 1, f"{soname} was loaded from {paths or 'nowhere'}")
        for path in paths:
            check(path.startswith(("/lib/", "/usr/lib/")), f"{soname} was loaded from {path}, not the system's folders")
            owner = package_of(path)
            check(owner in named, f"{soname} ({path}, package {owner or 'none'}) is not named by Depends: {depends}")

    # The program copied alone into another folder finds no module beside itself and says so: it
    # opens, and probes, no path of the build or of the checkout, whatever is there. strace sees
    # every path the process names; without it, the loader's own account of what it opens.
    build_real, source_real = os.path.realpath(build), os.path.realpath(source)
    elsewhere = os.path.join(scratch, "elsewhere")
    os.makedirs(os.path.join(elsewhere, "bin"))
    lone = os.path.join(elsewhere, "bin/ostrel-cli")
    shutil.copy2(cli, lone)
    b44 = os.path.join(elsewhere, "b44.exr")
    shutil.copy(os.path.join(testdata, "exr/compression/f16_b44.exr"), b44)
    # A sanitized program's checks name the headers they were compiled from as the compiler saw them,
    # which for a precompiled header's is in full: there the paths it opens and probes, below, are
    # what holds it to the rule.
    binary = b"" if "libasan8" in named else open(cli, "rb").read()
    for path in {build_real, source_real, build, source}:
        check(path.encode() not in binary, f"the packaged program holds the path {path}")
    for program, module_found in ((lone, False), (cli, True)):
        trace = os.path.join(scratch, "trace.txt")
        words = [program, "convert", b44, os.path.join(elsewhere, "out.png")]
        r = run(["strace", "-f", "-qq", "-s", "4096", "-e", "trace=%file", "-o", trace, *words], cwd=elsewhere,
                env=TRACED_ENV)
        account = open(trace, encoding="utf-8", errors="replace").read()
        where = "in its prefix" if module_found else "copied alone"
        check((r.returncode == 0) == module_found, f"the program {where} converting B44: {r.returncode} {r.stderr[-500:]}")
        scratch_real = os.path.realpath(scratch)
        for line in account.splitlines():
            # The scratch folder, in the build's, holds the prefix and the other folder themselves;
            # the folders above it are the ones the program resolves its own path through and
            # examines before it runs its module.
            line = line.replace(scratch_real, "<scratch>").replace(scratch, "<scratch>")
            quoted = re.findall(r'"([^"]*)"', line)
            # What readlink hands back is the kernel's answer, not a path the program names; its
            # first answer may also be cut at the buffer's length, which the program then grows.
            if re.search(r"\breadlink(at)?\(", line):
                quoted = quoted[:1]
            builds = [p for p in quoted
                     if any(path in p for path in (build_real, source_real, build, source))
                     and not scratch_real.startswith(p.rstrip("/") + "/")]
            if builds:
                check(False, f"the program {where} names a path of the build or checkout: {line}")
        if module_found:
            # The module is reached from the root down, a folder at a time, each opened by its name in
            # the one above.
            own_module = os.path.join(os.path.realpath(root), "usr/lib/ostrel-cli/libostrel_exr_full.so")
            steps = own_module.strip("/").split("/")
            walked = re.findall(r'openat\(\d+, "([^"/]+)", [^)]*O_PATH', account)
            check(any(walked[i:i + len(steps)] == steps for i in range(len(walked))),
                  f"the program in its prefix opens no {own_module}: {walked}")
        if not module_found:
            check(os.path.join(elsewhere, "lib/ostrel-cli/libostrel_exr_full.so") in r.stderr,
                  f"the program copied alone does not say where it looked for its module: {r.stderr[-500:]}")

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
        if path.startswith(root) or path.startswith("/proc/self/fd/"):
            continue
        package = package_of(path)
        check(package in reach, f"{path} (package {package or 'none'}) is reached from no package of Depends")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "package test passed")
sys.exit(1 if failures else 0)
