#!/usr/bin/env python3
"""No compile line of the build names the checkout's folder or the build folder, so that a clone in
another folder compiles the same units and the compiler cache hands it every object.

Usage: compile_lines_test.py <compile_commands.json> <source folder> <build folder>

Include paths, the precompiled header's -include, the source and the output are left out: the
cache's base directory (the source root) makes those relative before it hashes them. What it cannot
rewrite is a path inside a definition, or inside a file every unit reads: the precompiled headers'
include lists and the batch files.
"""
import glob
import json
import os
import shlex
import sys

commands_file, source, build = sys.argv[1:4]
source, build = os.path.realpath(source), os.path.realpath(build)
PATH_OPTIONS = {"-I", "-isystem", "-iquote", "-include", "-o", "-c", "-MF", "-MT", "-MQ"}

failures = []
entries = json.load(open(commands_file))
for entry in entries:
    words = shlex.split(entry["command"])
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in PATH_OPTIONS:
            skip = True
            continue
        if any(word.startswith(o) and len(word) > len(o) for o in PATH_OPTIONS if o.startswith("-I")):
            continue
        if word in (entry["file"], os.path.relpath(entry["file"], entry["directory"])):
            continue
        if source in word or build in word:
            failures.append(f"{entry['file']}: {word}")

for path in glob.glob(os.path.join(build, "**", "cmake_pch.hxx"), recursive=True) + glob.glob(
        os.path.join(build, "batches", "*.cpp")):
    for line in open(path, encoding="utf-8"):
        if line.startswith("#include") and ('"/' in line or "</" in line):
            failures.append(f"{path}: {line.strip()}")

for f in failures[:50]:
    print("names the folder:", f)
print(f"{len(entries)} compile lines, {len(failures)} name the folder")
sys.exit(1 if failures else 0)
