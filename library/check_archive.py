#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the static library as a C program meets it: every global name it
defines is one of the C API's (zavostrel_...), it needs nothing of the C++
runtime (no C++ name, no __cxa_ or __gxx_ routine), and a C program that
defines the encoder's internal names itself (name_clash.c) links against it
with the C compiler alone and encodes the vector input to the vector output.

usage: check_archive.py --archive LIB --cc CC --include DIR... --program SRC
           --vectors DIR --work DIR [--flag FLAG...]
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


C_LINK = {"malloc", "free", "memcpy", "memmove", "memset", "__cpu_model", "__cpu_indicator_init",
          "_GLOBAL_OFFSET_TABLE_", "__stack_chk_fail"}


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def symbols(archive, *options):
    names = set()
    for line in run(["nm", "--format=posix", *options, archive]).splitlines():
        fields = line.split()
        if len(fields) >= 2 and not line.endswith(":") and not fields[0].endswith("]:"):
            names.add((fields[0], fields[1]))
    return names


def main():
    parser = argparse.ArgumentParser()
    for option in ("--archive", "--cc", "--program", "--vectors", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--flag", action="append", default=[])
    a = parser.parse_args()
    failures = []

    defined = sorted(name for name, kind in symbols(a.archive, "--defined-only", "-g"))
    for name in defined:
        if not name.startswith("zavostrel_"):
            failures.append(f"defines the global name {name}")
    if not any(name == "zavostrel_create" for name in defined):
        failures.append(f"does not define zavostrel_create (defines {defined})")
    # What it needs from outside: the C library's allocation and memory
    # routines and libgcc's processor check, which every C link brings (so
    # zavostrel.pc has no Libs.private), and a sanitizer build's runtime.
    undefined = sorted(name for name, kind in symbols(a.archive, "-u"))
    for name in undefined:
        if re.match(r"_Z|__cxa_|__gxx_|_Unwind_", name):
            failures.append(f"needs the C++ runtime's {name}")
        elif name not in C_LINK and not re.match(r"__(asan|ubsan|tsan|sanitizer)_", name):
            failures.append(f"needs {name}, which a C link may not bring (Libs.private?)")

    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    program = os.path.join(a.work, "name_clash")
    run([a.cc, "-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror", *a.flag,
         *[f"-I{d}" for d in a.include], a.program, a.archive, "-o", program])
    output = os.path.join(a.work, "mix_output.raw")
    run([program, os.path.join(a.vectors, "mix_input.raw"), output])
    if not filecmp.cmp(output, os.path.join(a.vectors, "mix_output.raw"), shallow=False):
        failures.append("the C program's output differs from the vector output")

    finish(failures, f"{a.archive}: defines only {', '.join(defined)}; needs no C++ runtime "
           f"({len(undefined)} outside names: {', '.join(undefined)}); a C program with the "
           f"encoder's names links and encodes the vector", f"{a.archive}: ")


if __name__ == "__main__":
    main()
