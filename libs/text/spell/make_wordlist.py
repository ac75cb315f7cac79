#!/usr/bin/env python3
"""Builds the spell checker's word list from Debian's SCOWL lists (package scowl) as one gzip stream.

Usage: make_wordlist.py SCOWL_DIR OUT.gz

American English at SCOWL sizes 10 to 50: common words, capitalised words, proper names and
contractions (possessives are not listed: the checker strips "'s" itself). One "#NN" header per size, each section sorted in byte order; a word listed at a smaller
size is not repeated later. Words with digits, spaces, hyphens or dots are left out.
"""
import gzip
import os
import re
import sys

LEVELS = [10, 20, 35, 40, 50]
KINDS = ["english-words", "american-words", "english-upper", "american-upper", "english-proper-names",
         "american-proper-names", "english-contractions"]
BAD = re.compile(r"[0-9\s\-.]")


def main():
    src, out = sys.argv[1], sys.argv[2]
    seen = set()
    lines = []
    for level in LEVELS:
        section = set()
        for kind in KINDS:
            path = os.path.join(src, f"{kind}.{level}")
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", errors="strict") as f:
                for word in f.read().split("\n"):
                    word = word.strip()
                    if word and not BAD.search(word) and not word.endswith("'s") and word not in seen:
                        section.add(word)
        seen |= section
        lines.append(f"#{level}")
        lines.extend(sorted(section, key=lambda w: w.encode("utf-8")))
    data = ("\n".join(lines) + "\n").encode("utf-8")
    with open(out, "wb") as f:
        f.write(gzip.compress(data, compresslevel=9, mtime=0))


if __name__ == "__main__":
    main()
