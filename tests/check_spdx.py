#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks that every tracked source file names its licence in its first
comment: "SPDX-License-Identifier: Zlib" within the comment block that opens
the file (after a #! line). ctest runs it on the source tree; by hand, from
the top of the tree:

    python3 tests/check_spdx.py [ROOT]
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import finish, output_of  # noqa: E402

# Which files are source, and how their comments start.
HASH = ("#",)
SLASH = ("//", "/*", "*")
KINDS = [(re.compile(r".*\.(c|cpp|h|hpp|in\.h)$"), SLASH),
         (re.compile(r".*\.h\.in$"), SLASH),
         (re.compile(r".*\.(py|cmake|sh)$|(^|.*/)CMakeLists\.txt$"), HASH)]
SKIP = re.compile(r"^(vectors|fuzz/corpus|docs)/")
TAG = "SPDX-License-Identifier: Zlib"


def comment_prefixes(path):
    for pattern, prefixes in KINDS:
        if pattern.match(path):
            return prefixes
    return None


def first_comment(lines, prefixes):
    """The lines of the comment block that opens the file: a /* ... */
    block, or the run of // or # lines."""
    if lines and lines[0].startswith("#!"):
        lines = lines[1:]
    while lines and not lines[0].strip():
        lines = lines[1:]
    if not lines:
        return []
    if lines[0].lstrip().startswith("/*") and "/*" in prefixes:
        block = []
        for line in lines:
            block.append(line)
            if "*/" in line:
                break
        return block
    marker = "//" if "//" in prefixes else "#"
    block = []
    for line in lines:
        if not line.lstrip().startswith(marker):
            break
        block.append(line)
    return block


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = output_of("git", "-C", root, "ls-files").split()
    # Scripts without an extension: by their #! line.
    missing = []
    checked = 0
    for path in files:
        if SKIP.match(path):
            continue
        prefixes = comment_prefixes(path)
        full = os.path.join(root, path)
        if prefixes is None:
            try:
                with open(full, encoding="utf-8") as f:
                    head = f.readline()
            except (UnicodeDecodeError, OSError):
                continue
            if not re.match(r"#!.*\b(sh|bash|python3?)\b", head):
                continue
            prefixes = HASH
        with open(full, encoding="utf-8") as f:
            lines = f.read().splitlines()
        checked += 1
        if not any(TAG in line for line in first_comment(lines, prefixes)):
            missing.append(path)
    finish([f"{path}: no '{TAG}' in its first comment" for path in missing],
           f"{checked} of {checked} source files name the licence")


if __name__ == "__main__":
    main()
