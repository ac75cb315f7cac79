#!/usr/bin/env python3
"""Writes the manual page of ostrel-cli from the program's own --help text, so that the two never differ.

Usage: man_page.py <ostrel-cli> <version> <output>
The help text is kept as it is printed (no fill, no adjusting), each line escaped for troff.
"""
import os
import subprocess
import sys


def escape(line: str) -> str:
    line = line.replace("\\", "\\e")
    # A line starting with a dot or an apostrophe would be read as a request.
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def main() -> int:
    program, version, output = sys.argv[1:4]
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    lines = [
        f'.TH OSTREL-CLI 1 "" "ostrel-cli {version}" "User Commands"',
        ".SH NAME",
        "ostrel-cli \\- the headless command-line program of the Ostrel layered photo editor",
        ".SH SYNOPSIS",
        ".B ostrel-cli",
        ".I subcommand",
        "[\\fIarguments\\fR]",
        ".SH DESCRIPTION",
        ".nf",
        *(escape(line) for line in text.rstrip("\n").split("\n")),
        ".fi",
        ".SH FILES",
        "The JSON-lines protocol of \\fBserve\\fR (control-protocol.md), how to write a filter plug-in",
        "(plugins.md) and its C header (ostrel_plugin.h, also in the include folder) are installed in",
        "the documentation folder of the package, share/doc/ostrel-cli under the installation prefix.",
    ]
    temporary = output + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
