#!/usr/bin/env python3
"""Tests that once wrote fixed names in the shared temporary folder, run with a TMPDIR where each of
those names is a planted symlink.

Usage: tmp_symlinks_test.py <test program>...

Anyone can plant a symlink in a shared temporary folder, and a test that writes a name known in
advance writes through it, wherever it points. Each test below wrote such a name; it must now write
only inside a folder it made under a name no one could know. The links point outside the private
TMPDIR, at a file and a folder holding a sentinel: after the run, both are as they were, every link
is still there and points where it did, and the tests left nothing else behind.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# The program, its tests, and the names they wrote under the temporary folder: a file or a folder.
CASES = [
    ("cmds_adjust_tests", "AdjustParams.ColorLookupTablesAndSelectiveColorRows",
     [("adjust_params_test_look.cube", "file")]),
    ("cmds_paint_tests", "BrushPresets.NamesNeverBecomeFileNames", [("ostrel_preset_names", "folder")]),
    ("cmds_color_tests", "SwatchCmds.ImportAndExport", [("ostrel-swatch-export", "folder")]),
    ("io_tests", "SvgParse.TextAlwaysHasTheBuiltInFaces:SvgRasterize.DrawingsNeverReadWhatTheyName",
     [("ostrel_svg_no_fonts.conf", "file"), ("ostrel_svg_outside", "folder")]),
    ("cmds_edit_tests", "MigratePresets.RefusesWhatItCannotRead", [("ostrel-no-such-presets.json", "file")]),
    ("cmds_actions_tests", "AtnPlay.LoadAndSaveKeepTheSessionsActions", [("ostrel-atn-0.atn", "file")]),
]

programs = {os.path.basename(p): p for p in sys.argv[1:]}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def snapshot(path):
    """Every file below `path` with its bytes, and `path` itself when it is a file."""
    if os.path.isfile(path):
        return {"": open(path, "rb").read()}
    found = {}
    for folder, _, files in os.walk(path):
        for name in files:
            full = os.path.join(folder, name)
            found[os.path.relpath(full, path)] = open(full, "rb").read()
    return found


scratch = tempfile.mkdtemp(prefix="ostrel-tmp-symlinks-")
try:
    for program, tests, names in CASES:
        check(program in programs, f"{program} was not given")
        if program not in programs:
            continue
        case = os.path.join(scratch, program)
        tmpdir, outside = os.path.join(case, "tmp"), os.path.join(case, "outside")
        os.makedirs(tmpdir)
        os.makedirs(os.path.join(outside, "folder"))
        with open(os.path.join(outside, "file"), "w") as f:
            f.write("ORIGINAL\n")
        with open(os.path.join(outside, "folder", "sentinel"), "w") as f:
            f.write("ORIGINAL\n")
        for name, kind in names:
            os.symlink(os.path.join(outside, kind), os.path.join(tmpdir, name))
        before = {kind: snapshot(os.path.join(outside, kind)) for kind in ("file", "folder")}

        r = subprocess.run([programs[program], f"--gtest_filter={tests}", "--gtest_brief=1"], capture_output=True,
                           text=True, timeout=600, env={**os.environ, "TMPDIR": tmpdir})
        check(r.returncode == 0 and "PASSED" in r.stdout,
              f"{program} {tests} with planted links: exit {r.returncode}\n{r.stdout[-3000:]}{r.stderr[-2000:]}")
        for kind in ("file", "folder"):
            after = snapshot(os.path.join(outside, kind))
            check(after == before[kind], f"{program}: the {kind} a planted link points at changed: {sorted(after)}")
        for name, kind in names:
            link = os.path.join(tmpdir, name)
            check(os.path.islink(link) and os.readlink(link) == os.path.join(outside, kind),
                  f"{program}: the link planted at {name} was removed or replaced")
        left = sorted(set(os.listdir(tmpdir)) - {name for name, _ in names})
        check(not left, f"{program} left {left} in the temporary folder")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "tmp symlinks test passed")
sys.exit(1 if failures else 0)
