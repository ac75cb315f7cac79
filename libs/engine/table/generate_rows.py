#!/usr/bin/env python3
"""Writes the command table's rows as C++ from the table's data files.

Usage: generate_rows.py <commands.tsv> <adjustment_kinds.tsv> <output.cpp>

The build runs this whenever a data file changes; the output lives in the build folder only.
"""
import sys

COLUMNS = ("id", "label", "menu", "shortcut", "recordable", "flags", "keywords", "params")
NONE = "-"


def fail(where, message):
    sys.exit(f"{where}: {message}")


def records(path):
    """The data lines of a table file: (line number, fields), comments and blank lines skipped."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            yield f"{path}:{number}", line.split("\t")


def optional(text):
    return "" if text == NONE else text


def flag_list(where, text):
    if text == NONE:
        return []
    names = text.split(",")
    for name in names:
        if not name or not all(c.islower() or c == "-" for c in name):
            fail(where, f"bad flag name `{name}`")
    return names


def adjustment_rows(path):
    """The two generated records of every adjustment kind: the layer record, then the image record."""
    settings = {}
    kinds = []
    for where, fields in records(path):
        if fields[0].startswith("@"):
            if len(fields) != 2:
                fail(where, "a setting is a name and one value")
            settings[fields[0][1:]] = (where, fields[1])
            continue
        if len(fields) != 4:
            fail(where, "a kind is key, label, image shortcut and notation")
        kinds.append((where, fields))
    for name in ("layer-params-suffix", "layer-flags", "image-flags"):
        if name not in settings:
            fail(path, f"missing @{name}")
    suffix = settings["layer-params-suffix"][1]
    layer_flags = flag_list(*settings["layer-flags"])
    image_flags = flag_list(*settings["image-flags"])
    for where, (key, label, shortcut, notation) in kinds:
        yield where, {
            "id": f"layer.newAdjustmentLayer.{key}", "label": label, "menu": "Layer > New Adjustment Layer",
            "shortcut": "", "recordable": True, "flags": layer_flags, "keywords": "",
            "params": notation + suffix,
        }
        yield where, {
            "id": f"image.adjustments.{key}", "label": label, "menu": "Image > Adjustments",
            "shortcut": optional(shortcut), "recordable": True, "flags": image_flags, "keywords": "",
            "params": notation,
        }


def table_rows(path, kinds_path):
    for where, fields in records(path):
        if fields == ["@adjustment-kinds"]:
            yield from adjustment_rows(kinds_path)
            continue
        if len(fields) != len(COLUMNS):
            fail(where, f"expected {len(COLUMNS)} tab-separated columns, found {len(fields)}")
        row = dict(zip(COLUMNS, fields))
        if row["recordable"] not in ("yes", "no"):
            fail(where, "recordable is yes or no")
        yield where, {
            "id": row["id"], "label": row["label"], "menu": optional(row["menu"]),
            "shortcut": optional(row["shortcut"]), "recordable": row["recordable"] == "yes",
            "flags": flag_list(where, row["flags"]), "keywords": optional(row["keywords"]),
            "params": row["params"],
        }


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def enumerator(flag):
    return "".join(word.capitalize() for word in flag.split("-"))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    table, kinds, output = sys.argv[1:]
    lines = []
    seen = set()
    for where, r in table_rows(table, kinds):
        if r["id"] in seen:
            fail(where, f"id `{r['id']}` given twice")
        seen.add(r["id"])
        flags = " | ".join(f"CommandFlag::{enumerator(f)}" for f in r["flags"]) or "CommandFlags{}"
        lines.append(
            f"    {{{literal(r['id'])}, {literal(r['label'])}, {literal(r['menu'])}, {literal(r['params'])},\n"
            f"     {literal(r['shortcut'])}, {'true' if r['recordable'] else 'false'}, {flags},\n"
            f"     {literal(r['keywords'])}}},\n")
    text = (
        "// Generated at build time by libs/engine/table/generate_rows.py from the table's data files.\n"
        '#include "ostrel/engine/command_table.hpp"\n\n'
        "namespace ostrel::engine::command_table {\n\n"
        "std::span<const Row> rows() {\n"
        "  static constexpr Row ROWS[] = {\n" + "".join(lines) + "  };\n"
        "  return ROWS;\n"
        "}\n\n"
        "}  // namespace ostrel::engine::command_table\n")
    # Rewritten only when it changes, so an unrelated edit of the data recompiles nothing.
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
