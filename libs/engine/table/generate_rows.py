#!/usr/bin/env python3
"""Writes the command table's rows as C++ from the table's data files.

Usage: generate_rows.py <commands.tsv> <adjustment_kinds.tsv> <param_keys.tsv> <output.cpp>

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
        if len(fields) != 5:
            fail(where, "a kind is key, label, image shortcut, keywords and notation")
        kinds.append((where, fields))
    for name in ("layer-params-suffix", "layer-flags", "image-flags"):
        if name not in settings:
            fail(path, f"missing @{name}")
    suffix = settings["layer-params-suffix"][1]
    layer_flags = flag_list(*settings["layer-flags"])
    image_flags = flag_list(*settings["image-flags"])
    for where, (key, label, shortcut, keywords, notation) in kinds:
        yield where, {
            "id": f"layer.newAdjustmentLayer.{key}", "label": label, "menu": "Layer > New Adjustment Layer",
            "shortcut": "", "recordable": True, "flags": layer_flags, "keywords": optional(keywords),
            "params": notation + suffix,
        }
        yield where, {
            "id": f"image.adjustments.{key}", "label": label, "menu": "Image > Adjustments",
            "shortcut": optional(shortcut), "recordable": True, "flags": image_flags,
            "keywords": optional(keywords), "params": notation,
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


def param_keys(path, ids):
    """The keys column of each row that param_keys.tsv gives one: id -> text."""
    out = {}
    given = set()
    for where, fields in records(path):
        if len(fields) != 2:
            fail(where, "a record is an id and its keys, one tab between them")
        name, keys = fields
        targets = [name]
        if name.startswith("kind:"):
            kind = name[len("kind:"):]
            targets = [f"layer.newAdjustmentLayer.{kind}", f"image.adjustments.{kind}"]
        elif name.endswith("*"):
            targets = sorted(id for id in ids if id.startswith(name[:-1]))
            if not targets:
                fail(where, f"no row's id begins with `{name[:-1]}`")
        for id in targets:
            if id not in ids:
                fail(where, f"no row has the id `{id}`")
            if not name.endswith("*"):
                if id in given:
                    fail(where, f"`{id}` is given keys twice")
                given.add(id)
            # A row named by a record of its own and by a prefix takes both.
            out[id] = out[id] + " + " + keys if id in out else keys
    # A row's keys may take every key of another row: follow those to make sure none leads back.
    def named_ids(text):
        depth, quoted, part, parts = 0, False, "", []
        for c in text + " + ":
            part += c
            if c == '"':
                quoted = not quoted
            elif not quoted and c in "{[":
                depth += 1
            elif not quoted and c in "}]":
                depth -= 1
            if not quoted and depth == 0 and part.endswith(" + "):
                parts.append(part[:-3].strip())
                part = ""
        return [p for p in parts if p and p[0] not in "{@*-="]
    for id, keys in out.items():
        for other in named_ids(keys):
            if other not in ids:
                fail(path, f"the keys of `{id}` name `{other}`, which no row has")
    for start in out:
        seen, todo = set(), [start]
        while todo:
            id = todo.pop()
            for other in named_ids(out.get(id, "")):
                if other == start:
                    fail(path, f"the keys of `{start}` lead back to it")
                if other not in seen:
                    seen.add(other)
                    todo.append(other)
    return out


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def enumerator(flag):
    return "".join(word.capitalize() for word in flag.split("-"))


def id_hash(data):
    """The hash row_of computes: eight bytes at a time, little-endian, the last word zero-padded."""
    mask = 0xFFFFFFFFFFFFFFFF
    h = (len(data) * 0x9E3779B97F4A7C15) & mask
    for k in range(0, len(data), 8):
        word = int.from_bytes(data[k:k + 8].ljust(8, b"\0"), "little")
        h = ((h ^ word) * 0xBF58476D1CE4E5B9) & mask
        h ^= h >> 31
    return h


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    table, kinds, keys_file, output = sys.argv[1:]
    # Every text of the table goes into one array and the rows hold offsets into it: rows of pointers
    # would each be relocated, and their pages written, by every start of the program, which most
    # runs (`info`, `convert`) do without ever listing a command.
    pool = bytearray()
    at = {}

    def place(text):
        data = text.encode("utf-8")
        if data not in at:
            at[data] = len(pool)
            pool.extend(data)
        return at[data], len(data)

    lines = []
    seen = set()
    ids = []
    rows = list(table_rows(table, kinds))
    extra_keys = param_keys(keys_file, {r["id"] for _, r in rows})
    for where, r in rows:
        if r["id"] in seen:
            fail(where, f"id `{r['id']}` given twice")
        seen.add(r["id"])
        ids.append(r["id"])
        r["keys"] = extra_keys.get(r["id"], "")
        flags = " | ".join(f"CommandFlag::{enumerator(f)}" for f in r["flags"]) or "CommandFlags{}"
        spans = [place(r[key]) for key in ("id", "label", "menu", "params", "shortcut", "keywords", "keys")]
        lines.append(
            "    {{" + ", ".join(f"{{{o}, {n}}}" for o, n in spans) + "},\n"
            f"     {'true' if r['recordable'] else 'false'}, {flags}}},\n")
    # The rows by id: an open-addressed table of row + 1 at the slot the id's hash gives
    # (linear probing), at most a third full, so that a family binding its ids as the program starts
    # finds each with one hash and a compare, and nothing is built at run time.
    size = 16
    while size < 3 * len(ids):
        size *= 2
    slots = [0] * size
    for k, id in enumerate(ids):
        s = id_hash(id.encode("utf-8")) & (size - 1)
        while slots[s]:
            s = (s + 1) & (size - 1)
        slots[s] = k + 1
    slot_type = "std::uint16_t" if len(ids) < 65535 else "std::uint32_t"
    slot_lines = [", ".join(str(v) for v in slots[k:k + 24]) for k in range(0, size, 24)]
    texts = pool.decode("utf-8")
    chunks = [texts[k:k + 100] for k in range(0, len(texts), 100)] or [""]
    text = (
        "// Generated at build time by libs/engine/table/generate_rows.py from the table's data files.\n"
        '#include <bit>\n#include <cstdint>\n#include <cstring>\n#include <iterator>\n#include <optional>\n#include <string_view>\n#include <vector>\n\n'
        '#include "ostrel/engine/command_table.hpp"\n\n'
        "namespace ostrel::engine::command_table {\n"
        "namespace {\n\n"
        "struct Text {\n  std::uint32_t at, size;\n};\n\n"
        "struct Packed {\n  Text texts[7];  // id, label, menu, params, shortcut, keywords, keys\n"
        "  bool recordable;\n  CommandFlags flags;\n};\n\n"
        "constexpr char TEXTS[] =\n" + "".join(f"    {literal(c)}\n" for c in chunks) + "    ;\n\n"
        "constexpr Packed PACKED[] = {\n" + "".join(lines) + "};\n\n"
        f"constexpr {slot_type} SLOTS[] = {{\n" + "".join(f"    {l},\n" for l in slot_lines) + "};\n\n"
        "std::string_view id_at(std::size_t k) { return std::string_view(TEXTS + PACKED[k].texts[0].at, PACKED[k].texts[0].size); }\n\n"
        "}  // namespace\n\n"
        "std::size_t row_count() { return std::size(PACKED); }\n\n"
        "std::string_view id_of(std::size_t row) { return id_at(row); }\n\n"
        "std::optional<std::size_t> row_of(std::string_view id) {\n"
        "  static_assert(std::endian::native == std::endian::little, \"the generator hashes little-endian words\");\n"
        "  std::uint64_t hash = id.size() * 0x9E3779B97F4A7C15ull;\n"
        "  for (std::size_t k = 0; k < id.size(); k += 8) {\n"
        "    std::uint64_t word = 0;\n"
        "    if (id.size() - k >= 8) {\n"
        "      std::memcpy(&word, id.data() + k, 8);\n"
        "    } else {\n"
        "      for (std::size_t j = k; j < id.size(); ++j)\n"
        "        word |= std::uint64_t{static_cast<unsigned char>(id[j])} << (8 * (j - k));\n"
        "    }\n"
        "    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;\n"
        "    hash ^= hash >> 31;\n"
        "  }\n"
        "  constexpr std::size_t mask = std::size(SLOTS) - 1;\n"
        "  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {\n"
        "    if (SLOTS[s] == 0) return std::nullopt;\n"
        "    if (id_at(SLOTS[s] - 1) == id) return std::size_t{SLOTS[s]} - 1;\n"
        "  }\n"
        "}\n\n"
        "std::span<const Row> rows() {\n"
        "  static const std::vector<Row> unpacked = [] {\n"
        "    std::vector<Row> out;\n"
        "    out.reserve(std::size(PACKED));\n"
        "    for (const Packed& p : PACKED) {\n"
        "      const auto text = [&](int k) { return std::string_view(TEXTS + p.texts[k].at, p.texts[k].size); };\n"
        "      out.push_back(Row{text(0), text(1), text(2), text(3), text(4), p.recordable, p.flags, text(5), text(6)});\n"
        "    }\n"
        "    return out;\n"
        "  }();\n"
        "  return unpacked;\n"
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
