#!/usr/bin/env python3
"""Writes the CTest entries of one GoogleTest program, run once the program is linked.

    test_entries.py <program> <target> <settings.cmake> <entries.cmake>

The program lists its tests (with the source file of each); every source file becomes an entry of its
own, named <target>/<file stem>, that runs the program on that file's tests alone. A file named in the
settings' split list gives an entry per test instead (<target>/<file stem>/<suite>.<test>), for files
whose tests together run too long for one entry. The settings file, written when cmake runs, names
those files on its first line and defines `ostrel_entry`, which gives an entry what every entry runs
with (its environment, fixtures and time bound).

Entries are written only when they differ from the last run's, so that ctest's record of each entry's
time (which orders the next run, longest first) is kept across rebuilds.
"""

import json
import os
import subprocess
import sys
import tempfile
from collections import OrderedDict


def bracket(text):
    """A CMake bracket argument holding `text` as it is."""
    level = 0
    while "]" + "=" * level + "]" in text:
        level += 1
    eq = "=" * level
    return f"[{eq}[{text}]{eq}]"


def listed_tests(program):
    """(suite, test, file) of every test the program holds, in the program's order."""
    with tempfile.TemporaryDirectory(prefix="ostrel-test-entries-") as scratch:
        listing = os.path.join(scratch, "tests.json")
        env = dict(os.environ)
        # Listing allocates nothing of the program's own; the sanitizers' leak report of GoogleTest's
        # registry at exit would only fail the build.
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        subprocess.run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"], check=True,
                       stdout=subprocess.DEVNULL, env=env)
        with open(listing, encoding="utf-8") as f:
            data = json.load(f)
    out = []
    for suite in data.get("testsuites", []):
        for test in suite.get("testsuite", []):
            out.append((suite["name"], test["name"], test.get("file", "")))
    return out


def file_stem(path):
    name = os.path.basename(path)
    return name.rsplit(".", 1)[0] if "." in name else name


def filter_of(tests, all_tests):
    """A --gtest_filter naming exactly `tests`: whole suites where every test of the suite is here,
    the tests one by one where a suite is shared with another entry."""
    suites_here = OrderedDict()
    for suite, name in tests:
        suites_here.setdefault(suite, []).append(name)
    whole = {}
    for suite, name, _ in all_tests:
        whole.setdefault(suite, 0)
        whole[suite] += 1
    parts = []
    for suite, names in suites_here.items():
        if len(names) == whole[suite]:
            parts.append(f"{suite}.*")
        else:
            parts.extend(f"{suite}.{name}" for name in names)
    return ":".join(parts)


def main():
    program, target, settings, out = sys.argv[1:5]
    split = set()
    # The settings file's first line names the files split by suite, separated by ';'.
    with open(settings, encoding="utf-8") as f:
        first = f.readline().strip()
    if first.startswith("# split:"):
        split = {name for name in first[len("# split:"):].split(";") if name}

    tests = listed_tests(program)
    entries = OrderedDict()
    long_entries = set()
    for suite, name, path in tests:
        stem = file_stem(path) if path else "main"
        key = f"{target}/{stem}"
        if os.path.basename(path) in split:
            key += f"/{suite}.{name}"
            long_entries.add(key)
        entries.setdefault(key, []).append((suite, name))

    lines = [f"# The entries of {target}, written by cmake/test_entries.py once it was linked.",
             f"include({bracket(settings)})"]
    for key, members in entries.items():
        lines.append(f"add_test({bracket(key)} {bracket(program)} --gtest_brief=1 "
                     f"{bracket('--gtest_filter=' + filter_of(members, tests))})")
        lines.append(f"ostrel_entry({bracket(key)})")
        if key in long_entries:
            # Started before the short entries even on a first run, which has no times to go by.
            lines.append(f"set_tests_properties({bracket(key)} PROPERTIES COST 100)")
    text = "\n".join(lines) + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main()
