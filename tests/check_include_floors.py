#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The source tree's include graph as floors of rooms.

Every folder is a room on a floor. A file may include a file of its own room
or of a room on a lower floor, never one of its floor or above; and inside a
room the modules (a header and its source, by their common name) include each
other without a circle. Prints each offence and exits 1 when there is one.

Usage: check_include_floors.py SOURCE_DIR
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import finish  # noqa: E402

# Room (a folder, or the first folder of a path) -> floor. A deeper room's
# entry wins over its parent's.
FLOORS = {
    "include": 0,
    "encoder": 0,
    "host_binding": 1,
    "library": 1,
    "lv2": 2,
    "vst3": 2,
    "decoder": 1,
    "tools/zavenc/platform": 1,
    "tools/zavenc/input": 2,
    "tools/zavenc/markers": 3,
    "tools/zavenc/output": 4,
    "tools/zavenc/cli": 5,
    "host": 6,
    "tools/zavprobe": 6,
    "tools/zavdec": 6,
    "fuzz": 6,
    "examples": 6,
    "tests": 7,
}
# bench's programs use the tests' signals (noise.h)
FLOORS["bench"] = 8
TOP = max(FLOORS.values())
SOURCES = (".c", ".cpp", ".h", ".hpp", ".inc")
SKIP = {".git", "build", "vectors", "packaging"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def room_of(path):
    """The longest room of FLOORS that holds path (relative, with /); a test
    program (test_*.cpp) beside the code it tests, and a header of what such
    programs share (*_test_support.h), are in the tests' room."""
    parts = path.split("/")[:-1]
    name = path.split("/")[-1]
    if (name.startswith("test_") and name.endswith((".c", ".cpp"))) or \
            name.endswith("_test_support.h"):
        return "tests"
    for n in range(len(parts), 0, -1):
        room = "/".join(parts[:n])
        if room in FLOORS:
            return room
    return parts[0] if parts else ""


def floor_of(room):
    return FLOORS.get(room, TOP)


def sources(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        dirs[:] = [d for d in dirs if not (rel == "." and d in SKIP) and not d.startswith(".")]
        for name in files:
            if name.endswith(SOURCES):
                yield (name if rel == "." else rel + "/" + name)


def resolve(name, includer, by_suffix):
    """The tree's file that includer means by name, or None (a system header)."""
    here = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
    if here in by_suffix["/paths"]:
        return here
    found = by_suffix.get(name.split("/")[-1], [])
    found = [f for f in found if f == name or f.endswith("/" + name)]
    return found[0] if len(found) == 1 else None


def module_of(path):
    return os.path.splitext(path)[0]


def circles(edges):
    """Each circle of the module graph edges (module -> set of modules), once."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


def check(root):
    files = sorted(sources(root))
    by_suffix = {"/paths": set(files)}
    for f in files:
        by_suffix.setdefault(f.split("/")[-1], []).append(f)
    problems, edges = [], {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                target = match and resolve(match.group(1), f, by_suffix)
                if not target:
                    continue
                a, b = room_of(f), room_of(target)
                if a != b and floor_of(b) >= floor_of(a):
                    problems.append(f"{f}:{number}: includes {target}: room {b} (floor "
                                    f"{floor_of(b)}) is not below room {a} (floor {floor_of(a)})")
                if a == b and module_of(f) != module_of(target):
                    edges.setdefault(module_of(f), set()).add(module_of(target))
    for circle in circles(edges):
        problems.append("circle: " + " -> ".join(circle))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    finish(check(sys.argv[1]), "every include from its own floor or below, no circle")


if __name__ == "__main__":
    sys.exit(main())
