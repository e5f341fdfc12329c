#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The functions of the command-line tools, at most LIMIT lines each.

A function is read as clang-format lays it out with the repository's style:
a definition starts at the first column (namespaces do not indent) with a
line that is not a type's, and ends at the first "}" in the first column
after it; its length is its lines from the first to the last, blank lines and
comments in it included. Prints each function over the limit and exits 1
when there is one that LEFT_LONG does not name; with --list, prints every function of 50 lines or more,
the longest first.

Usage: check_function_length.py SOURCE_DIR [--list]
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import finish  # noqa: E402

LIMIT = 80
ROOTS = ["tools"]
# Functions left longer for now, each with why; printed on every run, so
# that they are not forgotten.
LEFT_LONG = {}
SOURCES = (".cpp", ".h")
# first-column lines that open a block but no function
NOT_A_FUNCTION = re.compile(r"^(namespace|struct|class|union|enum|extern\s+\"C\"\s*\{|"
                            r"template\s*<[^>]*>\s*(struct|class)|#|//|/\*|\})")


def functions(path):
    """(first line number, length, the definition's first line) of each
    function in the file at path."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = []
    n = 0
    while n < len(lines):
        line = lines[n]
        if line[:1] in ("", " ", "\t") or NOT_A_FUNCTION.match(line) or "(" not in line or \
                "=" in line.split("(")[0]:
            n += 1
            continue
        # a signature, perhaps wrapped over several lines: a definition where
        # it ends in "{", a declaration where it ends in ";"
        end = n
        while end < len(lines) and not lines[end].rstrip().endswith(("{", ";", "}")):
            end += 1
        if end == len(lines) or not lines[end].rstrip().endswith("{"):
            n = end + 1
            continue
        close = end + 1
        while close < len(lines) and not lines[close].startswith("}"):
            close += 1
        found.append((n + 1, close - n + 1, line.strip()))
        n = close + 1
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    listing = "--list" in sys.argv[2:]
    every = []
    for top in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, root)
                    every += [(length, rel, line, head)
                              for line, length, head in functions(path)]
    every.sort(key=lambda f: (-f[0], f[1], f[2]))

    def left_long(rel, head):
        return next((why for (path, start), why in LEFT_LONG.items()
                     if path == rel and head.startswith(start)), None)

    over = []
    for length, rel, line, head in every:
        if length < (50 if listing else LIMIT + 1):
            break
        why = left_long(rel, head)
        text = f"{rel}:{line}: {length} lines: {head}"
        if length > LIMIT and why is None:
            over.append(text)
        if listing or why is not None:
            print(text + (f" (left long: {why})" if why else ""))
    summary = f"{len(every)} functions in {', '.join(ROOTS)}"
    if listing:
        finish([], f"{summary}; {len(over)} over {LIMIT} lines but those left long")
    finish(over, f"{summary}, none over {LIMIT} lines but those left long")


if __name__ == "__main__":
    main()
