#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the export and import tables of the library's Windows DLL.

    check_dll.py OBJDUMP DLL HEADER

Reads `OBJDUMP -p DLL` and requires: a 64-bit PE DLL that exports exactly the
functions the public header declares, and imports from the system's own DLLs
alone (KERNEL32.dll and the C runtime msvcrt.dll), so that a program that
loads it needs no MinGW runtime (libstdc++, libgcc, libwinpthread) beside it.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from check_module_tables import tables  # noqa: E402
from checklib import finish, output_of  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def main():
    objdump, dll, header = sys.argv[1:4]
    with open(header, encoding="utf-8") as f:
        declared = set(re.findall(r"ZAVOSTREL_API\s[^;(]*?\b(zavostrel_\w+)\s*\(", f.read()))
    if len(declared) < 10:
        sys.exit(f"{header}: found only {sorted(declared)}; the pattern no longer fits")
    dump = output_of(objdump, "-p", dll)
    imports, exports = tables(dump)

    failures = []
    if not re.search(r"^Magic\s+020b\b", dump, re.M):
        failures.append("is not a 64-bit (PE32+) image")
    for name in sorted(set(exports) - declared):
        failures.append(f"exports {name}, which the header does not declare")
    for name in sorted(declared - set(exports)):
        failures.append(f"does not export {name}")
    for name in sorted(imports):
        if name.lower() not in SYSTEM_DLLS:
            failures.append(f"imports from {name}, which is not a system DLL")

    finish(failures, f"{dll}: exports the {len(declared)} functions of the header and nothing "
           f"else; imports from {', '.join(sorted(imports))}", f"{dll}: ")


if __name__ == "__main__":
    main()
