#!/usr/bin/env python3
"""Writes the stand-ins through which the program calls a shared library it opens on first use.

Usage: lazy_stubs.py <readelf> <library file> <id> <what> <soname> <output .cpp>

For every function the library exports (strong, default version), the output defines a function of
the same name in the program: it jumps through a slot that holds the library's function once it is
known, and until then to the library's entry, which opens the library by its soname, looks the name
up, fills the slot and jumps on with the caller's registers as they were. So the code that calls the
library is compiled and linked as if it linked the library, and a run that never calls it neither
maps nor relocates it. Data the library exports (variables, a class's type information) cannot have
a stand-in: a use of it links the library at start again, which the program's link check reports.

A function that only undoes what the library made (a destroy, close or free function, a
destructor) is marked as one: when the library cannot be bound its stand-in returns without doing
anything, for then the library never made the object, and code that cleans up, often in a
destructor or while an exception unwinds, must not be stopped by a second failure. A function
taken for one by its name alone changes nothing while its library binds, and none can be reached
without an object of the library when it does not.

Left out: weak definitions (inline functions and template instances the library happens to export,
which the program's own objects define too and must keep calling as their own) and the C++ standard
library's names.
"""

import os
import re
import subprocess
import sys

readelf, library, lib_id, what, soname, out = sys.argv[1:7]

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
STANDARD = ("_ZNSt", "_ZNKSt", "_ZSt", "_ZGV", "_ZTV", "_ZTI", "_ZTS", "_ZTH", "_ZTW")


def exported_functions(path):
    text = subprocess.run([readelf, "-W", "--dyn-syms", path], check=True, capture_output=True,
                          text=True).stdout
    names = set()
    for line in text.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or not fields[0].endswith(":") or fields[6] == "UND":
            continue
        kind, bind, name = fields[3], fields[4], fields[7]
        if kind not in ("FUNC", "IFUNC") or bind != "GLOBAL":
            continue
        # An older version kept beside the default (name@VERSION) is not what a new link takes.
        if "@" in name and "@@" not in name:
            continue
        name = name.split("@")[0]
        if IDENT.fullmatch(name) and not name.startswith(STANDARD) and name not in ("_init", "_fini"):
            names.add(name)
    return sorted(names)


# The words that name undoing what was made, in a C name's parts (split at underscores and where
# the case changes) or in the function's own name in a C++ symbol.
UNDOING = {"destroy", "free", "close", "cleanup", "delete", "dealloc", "deallocate"}
WORDS = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|[0-9]+")


def undoes(words, c_name):
    lowered = [w.lower() for w in words]
    if "get" in lowered:  # a getter of a close function is no close function
        return False
    # zlib's inflateEnd and deflateEnd; gzclose, _TIFFfree.
    return (any(w in UNDOING or w.endswith(("close", "free")) for w in lowered)
            or (c_name and words[-1:] == ["End"]))


def words_of(text):
    return [w for part in text.split("_") for w in WORDS.findall(part)]


def cleans_up(name):
    if not name.startswith("_Z"):
        return undoes(words_of(name), True)
    # A destructor (D0, D1, D2 after the class's name) or operator delete.
    if re.search(r"D[012]Ev$", name) or re.search(r"(dl|da)EPv", name):
        return True
    # The last source name of a nested (_ZN...E) or plain (_Z<len>name) function name.
    at = 3 if name.startswith("_ZN") else 2
    if name[at:at + 1] == "K":
        at += 1
    last = ""
    while at < len(name) and name[at].isdigit():
        digits = re.match(r"[0-9]+", name[at:]).group(0)
        at += len(digits)
        last = name[at:at + int(digits)]
        at += int(digits)
    return bool(last) and undoes(words_of(last), False)


names = exported_functions(library)
if not names:
    sys.exit(f"{library} exports no function")
prefix = f"ostrel_lazy_{lib_id}"
offsets, at = [], 0
for name in names:
    offsets.append(at)
    at += len(name) + 1


def c_string_lines(items, per_line=4):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(f'"{n}\\0"' for n in items[i:i + per_line]))
    return "\n".join(lines)


def number_lines(items, per_line=12):
    return "\n".join("    " + ", ".join(str(v) for v in items[i:i + per_line]) + ","
                     for i in range(0, len(items), per_line))


# Each stand-in: the slot's function when there is one; else the slot's number to the entry.
stubs = []
for i, name in enumerate(names):
    stubs.append(f"""  .globl {name}
  .hidden {name}
  .type {name}, @function
  .p2align 4
{name}:
  movq {prefix}_slots+{8 * i}(%rip), %r11
  testq %r11, %r11
  jz 1f
  jmpq *%r11
1:
  movl ${i}, %r11d
  jmp {prefix}_enter
  .size {name}, .-{name}""")

# The entry saves every register an argument may be passed in (%al counts a variadic call's vector
# registers), keeps the stack aligned for the call, and leaves the caller's frame and stack arguments
# as they were for the jump to the function found.
entry = f"""  .type {prefix}_enter, @function
  .p2align 4
{prefix}_enter:
  .cfi_startproc
  subq $184, %rsp
  .cfi_adjust_cfa_offset 184
  movaps %xmm0, 0(%rsp)
  movaps %xmm1, 16(%rsp)
  movaps %xmm2, 32(%rsp)
  movaps %xmm3, 48(%rsp)
  movaps %xmm4, 64(%rsp)
  movaps %xmm5, 80(%rsp)
  movaps %xmm6, 96(%rsp)
  movaps %xmm7, 112(%rsp)
  movq %rdi, 128(%rsp)
  movq %rsi, 136(%rsp)
  movq %rdx, 144(%rsp)
  movq %rcx, 152(%rsp)
  movq %r8, 160(%rsp)
  movq %r9, 168(%rsp)
  movq %rax, 176(%rsp)
  leaq {prefix}(%rip), %rdi
  movl %r11d, %esi
  call ostrel_lazy_bind@PLT
  movq %rax, %r11
  movaps 0(%rsp), %xmm0
  movaps 16(%rsp), %xmm1
  movaps 32(%rsp), %xmm2
  movaps 48(%rsp), %xmm3
  movaps 64(%rsp), %xmm4
  movaps 80(%rsp), %xmm5
  movaps 96(%rsp), %xmm6
  movaps 112(%rsp), %xmm7
  movq 128(%rsp), %rdi
  movq 136(%rsp), %rsi
  movq 144(%rsp), %rdx
  movq 152(%rsp), %rcx
  movq 160(%rsp), %r8
  movq 168(%rsp), %r9
  movq 176(%rsp), %rax
  addq $184, %rsp
  .cfi_adjust_cfa_offset -184
  jmpq *%r11
  .cfi_endproc
  .size {prefix}_enter, .-{prefix}_enter"""

source = f"""// Made by cmake/lazy_stubs.py from {library}: the program's stand-ins for the {len(names)}
// functions of {soname}, which open it on the first call of one.
#include <cstdint>

#include "lazy_library.hpp"

namespace {{
constexpr char names[] =
{c_string_lines(names)};
constexpr std::uint32_t offsets[] = {{
{number_lines(offsets)}
}};
// 1 for a function that only undoes what the library made.
constexpr std::uint8_t cleanup[] = {{
{number_lines([int(cleans_up(n)) for n in names], 32)}
}};
}}  // namespace

extern "C" {{
[[gnu::visibility("hidden")]] void* {prefix}_slots[{len(names)}];
[[gnu::visibility("hidden")]] constinit ostrel::lazy::LazyLibrary {prefix}{{
    "{what}", "{soname}", names, offsets, cleanup, {prefix}_slots, {len(names)}}};
}}

asm(R"(
  .pushsection .text
{entry}
{chr(10).join(stubs)}
  .popsection
)");
"""

with open(out + ".tmp", "w", encoding="utf-8") as f:
    f.write(source)
os.replace(out + ".tmp", out)
