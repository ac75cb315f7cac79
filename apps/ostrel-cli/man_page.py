#!/usr/bin/env python3
"""Writes the manual page of ostrel-cli from the program's own --help text, so that the two never differ,
with what the text does not say: the exit status and examples to try.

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


# What each exit status means, as the program ends.
EXIT_STATUS = [
    ("0", "Success; also for help, --help and version."),
    ("1", "The subcommand failed, and said why on standard error. batch and droplet end so when any "
          "input failed; the others were written."),
    ("2", "A usage error found before the subcommand ran: no words, an unknown subcommand or flag, a "
          "flag without its value, an argument that is not UTF-8."),
    ("130, 143", "Ended by SIGINT (Ctrl-C) or SIGTERM, which the shell reports as 128 and the signal's "
                 "number: the temporary files of saves under way are removed, the files finished before "
                 "are kept, and a subcommand that writes files says on standard error which they are."),
    ("141", "Ended by SIGPIPE: the program reading the listing or the result lines on standard output "
            "went away (ostrel-cli commands | head), as coreutils' programs end."),
]

# Commands a reader can try as they stand, beside photo.jpg, photo.png, photo.psd, a folder photos/
# and steps.json holding an action's steps, [["image.imageSize", {"width": 320, "height": 240}]].
EXAMPLES = [
    ("Write a layered Photoshop document as a flat PNG:", "ostrel-cli convert photo.psd photo.png"),
    ("Read standard input and write standard output; without --format the output keeps the input's "
     "format:", "cat photo.png | ostrel-cli convert - photo.tif\nostrel-cli convert photo.jpg - | identify -"),
    ("Print a document's size, mode, depth and layers as one line of JSON:",
     "ostrel-cli info --compact photo.psd"),
    ("Run an engine command on a picture and save the result:",
     "ostrel-cli run photo.jpg --cmd image.adjustments.invert --out inverted.jpg"),
    ("Make a new document with a fill layer:",
     "ostrel-cli run --new '{\"width\":640,\"height\":400}' \\\n"
     "  --cmd layer.newFillLayer.solidColor --params '{\"color\":\"#2a5ac8\"}' --out blue.png"),
    ("Play an action over every picture of a folder:",
     "ostrel-cli batch --actions steps.json --in photos --out thumbs --format jpg"),
    ("Find the commands that add text:", "ostrel-cli commands --filter \"add text\""),
]


def main() -> int:
    program, version, output = sys.argv[1:4]
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    # The page names the program in the words its help text opens with ("ostrel-cli: what it is"), so the two
    # can never describe it differently.
    name, _, what = text.split("\n", 1)[0].partition(": ")
    if name != "ostrel-cli" or not what:
        sys.exit(f"man_page.py: the help text does not open with `ostrel-cli: ...`: {text[:80]!r}")
    lines = [
        f'.TH OSTREL-CLI 1 "" "ostrel-cli {version}" "User Commands"',
        ".SH NAME",
        f"ostrel-cli \\- {escape(what)}",
        ".SH SYNOPSIS",
        ".B ostrel-cli",
        ".I subcommand",
        "[\\fIarguments\\fR]",
        ".SH DESCRIPTION",
        ".nf",
        *(escape(line) for line in text.rstrip("\n").split("\n")),
        ".fi",
        ".SH EXIT STATUS",
    ]
    for status, meaning in EXIT_STATUS:
        lines += [".TP", f".B {status}", escape(meaning)]
    lines.append(".SH EXAMPLES")
    for what, command in EXAMPLES:
        lines += [".PP", escape(what), ".PP", ".RS 4", ".nf", *(escape(line) for line in command.split("\n")), ".fi",
                  ".RE"]
    lines += [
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
