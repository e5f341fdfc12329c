#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the shared library's dynamic section and symbol table: it must
export exactly the functions the public header declares, each under the
symbol version that the version script gives it, and nothing else; its
SONAME must be the expected one; it must need the C library alone (no C++
runtime: the math library at most); and it must be bound at load time
(-z now).

usage: check_exports.py LIBRARY SONAME HEADER VERSION_SCRIPT
"""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


def script_versions(path):
    """{function: version} from the version script's nodes."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    versions = {}
    for node, body in re.findall(r"(ZAVOSTREL_[\w.]+)\s*\{(.*?)\}", text, re.S):
        glob = body.split("local:")[0].replace("global:", "")
        for name in re.findall(r"(zavostrel_\w+)\s*;", glob):
            versions[name] = node
    return versions


def main():
    library, soname, header, script = sys.argv[1:5]
    with open(header, encoding="utf-8") as f:
        declared = set(re.findall(r"ZAVOSTREL_API\s[^;(]*?\b(zavostrel_\w+)\s*\(", f.read()))
    if len(declared) < 10:
        sys.exit(f"{header}: found only {sorted(declared)}; the pattern no longer fits")
    versions = script_versions(script)
    nodes = set(versions.values())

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
        if name in nodes:  # a version definition itself
            continue
        if name not in declared:
            failures.append(f"exports {name}, which the header does not declare")
        elif version != versions.get(name):
            failures.append(f"exports {name} under version '{version}', not "
                            f"{versions.get(name, 'one the version script gives')}")
    for name in sorted(declared - exported.keys()):
        failures.append(f"does not export {name}")

    dynamic = subprocess.run(["readelf", "-d", library], check=True, capture_output=True,
                             text=True).stdout
    found = re.search(r"\(SONAME\)\s+Library soname: \[(\S+)\]", dynamic)
    if not found or found.group(1) != soname:
        failures.append(f"SONAME is {found.group(1) if found else 'missing'}, not {soname}")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic)
    for name in needed:
        if not re.fullmatch(r"lib(c|m)\.so\.\d+", name) and not re.match(r"lib(a|ub|t)san", name):
            failures.append(f"needs {name}: only the C library (and libm) may be needed")
    if not re.search(r"\(FLAGS\)\s+.*\bNOW\b", dynamic) and \
       not re.search(r"\(FLAGS_1\)\s+.*\bNOW\b", dynamic):
        failures.append("is not linked with -z now")

    finish(failures, f"{library}: exports the {len(declared)} functions of the header and nothing "
           f"else, under {', '.join(sorted(nodes))}; SONAME {soname}; needs {', '.join(needed)}",
           f"{library}: ")


if __name__ == "__main__":
    main()
