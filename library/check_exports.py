#!/usr/bin/env python3
"""Checks the shared library's dynamic symbol table and SONAME: it must export
exactly the functions the public header declares, each under the library's
symbol version, and nothing else; and its SONAME must be the expected one.

usage: check_exports.py LIBRARY SONAME HEADER
"""
import re
import subprocess
import sys


def main():
    library, soname, header = sys.argv[1:4]
    with open(header, encoding="utf-8") as f:
        declared = set(re.findall(r"ZAVOSTREL_API\s[^;(]*?\b(zavostrel_\w+)\s*\(", f.read()))
    if len(declared) < 10:
        sys.exit(f"{header}: found only {sorted(declared)}; the pattern no longer fits")

    # Defined dynamic symbols, with their versions (nm -D --with-symbol-versions).
    out = subprocess.run(["nm", "-D", "--defined-only", "--with-symbol-versions", library],
                         check=True, capture_output=True, text=True).stdout
    exported = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        name, _, version = fields[2].partition("@")
        exported[name] = version.lstrip("@")

    failures = []
    for name, version in sorted(exported.items()):
        if name == "ZAVOSTREL_1":  # the version definition itself
            continue
        if name not in declared:
            failures.append(f"exports {name}, which the header does not declare")
        elif version != "ZAVOSTREL_1":
            failures.append(f"exports {name} under version '{version}', not ZAVOSTREL_1")
    for name in sorted(declared - exported.keys()):
        failures.append(f"does not export {name}")

    dynamic = subprocess.run(["objdump", "-p", library], check=True, capture_output=True,
                             text=True).stdout
    found = re.search(r"^\s*SONAME\s+(\S+)", dynamic, re.M)
    if not found or found.group(1) != soname:
        failures.append(f"SONAME is {found.group(1) if found else 'missing'}, not {soname}")

    for failure in failures:
        print(f"{library}: {failure}")
    if failures:
        sys.exit(1)
    print(f"{library}: exports the {len(declared)} functions of the header and nothing else; "
          f"SONAME {soname}")


if __name__ == "__main__":
    main()
