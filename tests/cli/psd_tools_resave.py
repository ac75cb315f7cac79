#!/usr/bin/python3
"""Every sample PSD that psd-tools opens and composites is converted to PSD by ostrel-cli, and
psd-tools must open and composite the file we wrote, at the original's size.

Usage: psd_tools_resave.py <ostrel-cli> <folder of sample PSDs> <scratch folder>
Fails when psd-tools is not installed.
"""
import concurrent.futures
import logging
import os
import shutil
import subprocess
import sys

import peers

try:
    from psd_tools import PSDImage
except ImportError as e:
    peers.missing_module(e)

# psd-tools logs every tagged block it does not know, which says nothing about our files.
logging.getLogger("psd_tools").setLevel(logging.ERROR)


def composite_size(path):
    """The composite's size, or the text of what stopped psd-tools."""
    try:
        psd = PSDImage.open(path)
        return psd.composite(force=True).size
    except Exception as e:  # psd-tools raises whatever its parsers meet
        return f"{type(e).__name__}: {str(e)[:200]}"


def main():
    cli, folder, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".psd"))
    readable = {}
    for name in names:
        size = composite_size(os.path.join(folder, name))
        if isinstance(size, tuple):
            readable[name] = size

    def convert(name):
        out = os.path.join(scratch, name)
        done = subprocess.run([cli, "convert", os.path.join(folder, name), out],
                              capture_output=True, text=True, timeout=300)
        return name, out, done

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, out, done in pool.map(convert, sorted(readable)):
            if done.returncode != 0:
                failures.append(f"{name}: ostrel-cli convert exited {done.returncode}: {done.stderr.strip()[:300]}")
                continue
            size = composite_size(out)
            if size != readable[name]:
                failures.append(f"{name}: re-saved, psd-tools gives {size}, the original {readable[name]}")
    shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print(f)
    passed = len(readable) - len(failures)
    print(f"{passed} passed, {len(failures)} failed, {len(names) - len(readable)} skipped")
    sys.exit(1 if failures else 0)


main()
