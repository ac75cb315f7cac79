#!/usr/bin/env python3
"""Tests that once wrote fixed names, or names made of their process id, in the shared temporary
folder, run with a TMPDIR where each of those names is a planted symlink.

Usage: tmp_symlinks_test.py <test program>...

Anyone can plant a symlink in a shared temporary folder, and a test that writes a name known in
advance writes through it, wherever it points. Each test below wrote such a name; it must now write
only inside a folder it made under a name no one could know. The links point outside the private
TMPDIR, at a file and a folder holding a sentinel: after the run, both are as they were, every link
is still there and points where it did, and the tests left nothing else behind. A name with {pid}
takes the test program's process id: its link is planted by the program's own process before it
starts, as one planted for every possible id would be there.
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
    ("text_tests", "FontCollection.AFontFileCutShortWhileMappedIsReadAsDamagedNotFatal:DetectLocale.*",
     [("ostrel-font-{pid}.ttf", "file"), ("ostrel-locale-{pid}", "folder")]),
    # The helpers that many tests share: the commands' scratch folder, the codec peers' scratch file
    # and the WebAssembly text assembler's files.
    ("cmds_web_tests", "AssetPaths.SubFoldersAreMadeAndBothSeparatorsSplit", [("ostrel-scratch-{pid}-0", "folder")]),
    ("codecs_tests", "WebpWriter.LosslessAtTheLargestSide", [("ostrel-codecs-test-{pid}-0.webp", "file")]),
    ("wasm_tests", "WasmFuel.ACallStoppedForFuelResumesWhereItStopped",
     [("ostrel-wat-{pid}-0.wat", "file"), ("ostrel-wat-{pid}-0.wasm", "file")]),
    ("format_tests", "FolderBundle.LoadsAsSaved:InterruptedSave.TheSignalRemovesTheTemporaryAndStillEndsTheProcess",
     [("ostrel-load-{pid}-LoadsAsSaved", "folder"), ("ostrel-interrupted-{pid}", "folder")]),
    ("cli_e2e_tests", "BatchCli.PlaysAnActionsSetOverAFolder",
     [("ostrel-batch-cli-{pid}-PlaysAnActionsSetOverAFolder", "folder")]),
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
        def plant(pid):
            for name, kind in names:
                if ("{pid}" in name) == (pid is not None):
                    os.symlink(os.path.join(outside, kind), os.path.join(tmpdir, name.format(pid=pid)))

        plant(None)
        before = {kind: snapshot(os.path.join(outside, kind)) for kind in ("file", "folder")}

        child = subprocess.Popen([programs[program], f"--gtest_filter={tests}", "--gtest_brief=1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env={**os.environ, "TMPDIR": tmpdir}, preexec_fn=lambda: plant(os.getpid()))
        out, err = child.communicate(timeout=600)
        r = subprocess.CompletedProcess(child.args, child.returncode, out, err)
        names = [(name.format(pid=child.pid), kind) for name, kind in names]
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
