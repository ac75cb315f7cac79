#!/usr/bin/env python3
"""Sorts the sources of each library and test program into batches for a unity build.

Two sources may share a batch only when neither names at namespace scope something the other names
there too (a file-local helper, constant or fixture, a macro, a test), or something a helper header of
the program that the other includes names. Such names are legal in separate units
but clash, or turn ambiguous, once the sources are one unit. The reading is deliberately rough and errs
towards separating sources: a false clash only costs a little build time.

Usage: unity_groups.py <batch size> <programs file> <output file>
The programs file has one line per target, "<target> [-I<include folder>...] <source>...": the
include folders are where the target's own helper headers are found besides the including file's
folder. Writes one line per source, "<target> <group number> <source>".
"""

import os
import re
import sys

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "operator", "template", "typename", "const", "constexpr", "inline", "static", "noexcept",
    "requires", "explicit", "auto", "void", "int", "bool", "char", "float", "double", "unsigned",
    "signed", "long", "short", "namespace", "struct", "class", "enum", "union", "using", "typedef",
    "extern", "friend", "virtual", "override", "final", "default", "delete", "new", "this", "true",
    "false", "nullptr", "std", "public", "private", "protected", "volatile", "mutable", "consteval",
    "constinit", "thread_local", "alignas", "co_await", "co_return", "co_yield", "concept",
}
IDENT = re.compile(r"[A-Za-z_]\w*")
TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")


def strip(text):
    """The source without comments, string and character literals, and with preprocessor lines
    reduced to the names they define."""
    out = []
    defines = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while True:  # a directive runs on over escaped newlines
                k = text.find("\n", j)
                if k == -1:
                    k = n
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            m = re.match(r"#\s*define\s+([A-Za-z_]\w*)", text[i:k])
            if m:
                defines.append(m.group(1))
            i = k
            continue
        if c == "/" and text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k == -1 else k
            continue
        if c == "/" and text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k == -1 else k + 2
            out.append(" ")
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end == -1 else end + len(m.group(1)) + 2
                out.append('""')
                continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out), defines


def namespace_scope_names(text, namespaces=None):
    """The names a source declares at namespace scope. `namespaces`, when given, receives the names
    of the namespaces it opens (all but the outermost of "ostrel::cmds::color"): once opened, such a
    namespace hides one of the same name further out from every later source of the batch, so that
    "color::ColorMode" written in ostrel::cmds::color_cmds would no longer find ostrel::color."""
    code, names = strip(text)
    names = set(names)
    tokens = TOKEN.findall(code)
    stack = []  # True for a namespace's brace
    statement = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        at_namespace = all(stack)
        if t == "{":
            is_namespace = at_namespace and "namespace" in statement and "=" not in statement
            if at_namespace and not is_namespace:
                names.update(declared(statement))
            if is_namespace and namespaces is not None:
                path = [t for t in statement[statement.index("namespace") + 1:] if IDENT.fullmatch(t)]
                namespaces.update(path if stack else path[1:])
            stack.append(is_namespace)
            statement = []
        elif t == "}":
            if stack:
                stack.pop()
            statement = []
        elif t == ";":
            if at_namespace:
                names.update(declared(statement))
            statement = []
        elif at_namespace:
            statement.append(t)
            # A test is a statement of its own with no semicolon before its body.
            if t == ")" and statement and re.fullmatch(r"TEST\w*|TYPED_TEST\w*", statement[0]):
                names.update(declared(statement))
                statement = []
        i += 1
    return names


def declared(statement):
    if not statement:
        return set()
    s = statement
    if s[0] == "template":  # its parameters are no names of the scope
        depth = 0
        for k, t in enumerate(s):
            depth += (t == "<") - (t == ">")
            if t == ">" and depth == 0:
                s = s[k + 1:]
                break
        if not s:
            return set()
    if s[0] == "using" and len(s) > 2 and s[1] == "namespace":
        return set()
    if s[0] == "using" or s[0] == "namespace":
        # Aliases and using-declarations may be repeated as long as they agree, and the sources of
        # one program name the same types and namespaces the same way.
        return set()
    if re.fullmatch(r"TEST\w*|TYPED_TEST\w*|INSTANTIATE\w*", s[0]):
        args = [t for t in s[1:] if IDENT.fullmatch(t)]
        return {"_".join(args[:2]) + "_Test"}
    found = set()
    for kw in ("struct", "class", "enum", "union", "concept"):
        if kw in s:
            k = s.index(kw) + 1
            while k < len(s) and s[k] in ("class", "struct"):
                k += 1
            if k < len(s) and IDENT.fullmatch(s[k]) and s[k] not in KEYWORDS:
                found.add(s[k])
            return found
    # A function or a variable: the identifier before the first "(", "=", "[" or "{" at depth 0
    # of template angles, skipping qualified names of other scopes.
    depth = 0
    for k, t in enumerate(s):
        if t == "<":
            depth += 1
        elif t == ">" and depth:
            depth -= 1
        elif depth == 0 and t in ("(", "=", "[", "{"):
            j = k - 1
            if j >= 0 and IDENT.fullmatch(s[j]) and s[j] not in KEYWORDS:
                if j == 0 or s[j - 1] != "::":
                    if not (t == "(" and s[j].isupper() and j == 0):  # a macro's call
                        found.add(s[j])
            break
    else:
        j = len(s) - 1
        if j >= 0 and IDENT.fullmatch(s[j]) and s[j] not in KEYWORDS and (j == 0 or s[j - 1] != "::"):
            found.add(s[j])
    return found


def qualifiers(text):
    """The names a source looks up to qualify others: the first name of each qualified name
    ("engine" of engine::channel_view::target_of), the only one found by unqualified lookup."""
    code, _ = strip(text)
    tokens = TOKEN.findall(code)
    return {tokens[k] for k in range(len(tokens) - 1)
            if tokens[k + 1] == "::" and IDENT.fullmatch(tokens[k]) and (k == 0 or tokens[k - 1] != "::")}


def local_headers(path, seen, folders):
    """The target's own helper headers a source includes, followed through helpers of helpers. The
    public headers of the areas ("ostrel/...") are everyone's and not followed."""
    found = []
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return found
    for name in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
        if name.startswith("ostrel/"):
            continue
        for folder in [os.path.dirname(path)] + folders:
            header = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(header):
                break
        else:
            continue
        if header not in seen:
            seen.add(header)
            found.append(header)
            found += local_headers(header, seen, folders)
    return found


def group(sources, batch, folders):
    """The group number of each source of one target."""
    own = {}
    shared = {}
    opened = {}
    qualified = {}
    for src in sources:
        text = open(src, encoding="utf-8", errors="replace").read()
        opened[src] = set()
        own[src] = namespace_scope_names(text, opened[src])
        # A source that opens a namespace itself means that one by its name.
        qualified[src] = qualifiers(text) - opened[src]
        shared[src] = set()
        for header in local_headers(src, set(), folders):
            seen_there = set()
            shared[src] |= namespace_scope_names(open(header, encoding="utf-8", errors="replace").read(), seen_there)
            # Neither does one that sees the namespace through its own helper headers already.
            qualified[src] -= seen_there
        # What a source defines of its own helper headers' declarations is one entity with them,
        # not a file-local name.
        own[src] -= shared[src]
    # A helper header is parsed once per batch, so sources may share one; what clashes is a source's
    # own name against the same name of another source or of another source's helpers.
    # First fit in source order, so that adding a source moves few others.
    # Namespaces never clash with each other (they merge), only with the qualified names of others.
    groups = []
    numbers = []
    for src in sources:
        for number, (members, owned, seen, spaces, quals) in enumerate(groups):
            if (len(members) < batch and not (own[src] & (owned | seen)) and not (shared[src] & owned)
                    and not (opened[src] & quals) and not (qualified[src] & spaces)):
                members.append(src)
                owned |= own[src]
                seen |= shared[src]
                spaces |= opened[src]
                quals |= qualified[src]
                break
        else:
            number = len(groups)
            groups.append(([src], set(own[src]), set(shared[src]), set(opened[src]), set(qualified[src])))
        numbers.append(number)
    return numbers


def main():
    batch = max(1, int(sys.argv[1]))
    lines = []
    for program in open(sys.argv[2]).read().splitlines():
        if not program.strip():
            continue
        target, *args = program.split()
        folders = [a[2:] for a in args if a.startswith("-I")]
        sources = [a for a in args if not a.startswith("-I")]
        for number, src in zip(group(sources, batch, folders), sources):
            lines.append(f"{target} {number} {src}\n")
    text = "".join(lines)
    output = sys.argv[3]
    try:
        if open(output).read() == text:
            return
    except OSError:
        pass
    with open(output, "w") as out:
        out.write(text)


if __name__ == "__main__":
    main()
