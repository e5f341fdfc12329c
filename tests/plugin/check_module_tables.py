#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the export and import tables of a built filter module.

    check_module_tables.py OBJDUMP MODULE

Reads `OBJDUMP -p MODULE` and requires: a 32-bit PE DLL; exactly one export,
"_VOK_Main@8"; exactly two imported DLLs, zav32.dll with the four host
functions and KERNEL32.dll with DisableThreadLibraryCalls alone; and no
thread-local storage directory or static constructor list, since the loader
refuses DisableThreadLibraryCalls for a module with static TLS.
"""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import finish  # noqa: E402

HOST_IMPORTS = {"VOK_register_interface", "VOK_unregister_interface",
                "_QEB_mem_alloc_lock@4", "_QEB_mem_free_lock@4"}
SYSTEM_IMPORTS = {"DisableThreadLibraryCalls"}


def tables(dump):
    """Imports as {dll: set of names} and exports as a list of names."""
    imports = {}
    current = None
    exports = []
    in_exports = False
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = imports.setdefault(m.group(1), set())
            continue
        if current is not None:
            # "vma hint name" (binutils 2.40) or "vma ordinal hint name", with
            # "<none>" for the ordinal and the hint in hexadecimal (2.44)
            m = re.match(r"\s+[0-9a-f]+\s+(?:<none>\s+|\d+\s+(?=[0-9a-f]+\s))?"
                         r"[0-9a-f]+\s+(\S+)\s*$", line)
            if m:
                current.add(m.group(1))
                continue
            if not line.strip() or "vma:" in line:
                continue
            current = None
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_exports = True
            continue
        if in_exports:
            if re.match(r"\s+Ordinal\s+Hint\s+Name\s*$", line):  # 2.44's column names
                continue
            # "[   0] name" (2.40) or "[   0] +base[   1]  0000 name" (2.44)
            m = re.match(r"\s+\[\s*\d+\]\s+(?:\+base\[\s*\d+\]\s+[0-9a-f]+\s+)?(\S+)\s*$", line)
            if m:
                exports.append(m.group(1))
            else:
                in_exports = False
    return imports, exports


def main():
    objdump, module = sys.argv[1], sys.argv[2]
    dump = subprocess.run([objdump, "-p", module], check=True, capture_output=True,
                          text=True).stdout
    problems = []
    if not re.search(r"file format pei-i386", dump):
        problems.append("not a 32-bit PE image")
    if not re.search(r"Characteristics .*\n(\s+.*\n)*?\s+DLL\b", dump):
        problems.append("not marked as a DLL")
    imports, exports = tables(dump)
    if exports != ["_VOK_Main@8"]:
        problems.append(f"exports {exports}, expected exactly ['_VOK_Main@8']")
    host = {name for dll, names in imports.items() if dll.lower() == "zav32.dll" for name in names}
    if host != HOST_IMPORTS:
        problems.append(f"imports from zav32.dll {sorted(host)}, expected {sorted(HOST_IMPORTS)}")
    kernel = {n for dll, names in imports.items() if dll.lower() == "kernel32.dll" for n in names}
    if kernel != SYSTEM_IMPORTS:
        problems.append(f"imports from KERNEL32.dll {sorted(kernel)}, expected "
                        f"{sorted(SYSTEM_IMPORTS)}")
    others = {dll for dll in imports if dll.lower() not in {"kernel32.dll", "zav32.dll"}}
    if others:
        problems.append(f"imports from other DLLs: {sorted(others)}")
    m = re.search(r"Entry 9 ([0-9a-f]+) ([0-9a-f]+) Thread Storage Directory", dump)
    if not m or int(m.group(2), 16) != 0:
        problems.append("has a thread-local storage directory")
    sections = subprocess.run([objdump, "-h", module], check=True, capture_output=True,
                              text=True).stdout
    for section in (".tls", ".ctors", ".init_array", ".CRT"):
        if re.search(r"^\s+\d+ " + re.escape(section) + r"\b", sections, re.M):
            problems.append(f"has a {section} section")
    for dll in sorted(imports):
        print(f"{dll}: {', '.join(sorted(imports[dll]))}")
    print(f"exports: {', '.join(exports)}")
    finish(problems, f"{module}: the tables of a module the host loads", f"FAIL: {module}: ")


if __name__ == "__main__":
    main()
