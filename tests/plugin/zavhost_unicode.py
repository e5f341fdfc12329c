#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""zavhost with names beyond the system's code page: the module, the input
and the output in a folder with a Japanese name, on a Western-locale system
(the emulator runs in the C locale, whose code page, 1252, has no such
characters). The module loads, "info" names it as given, and the encode
writes the expected bytes there.

usage: zavhost_unicode.py EMULATOR ZAVHOST MODULE INPUT EXPECTED WORKDIR
EMULATOR is the command that runs a Windows program, its words separated by '|'.
"""
import os
import shutil
import subprocess
import sys


def main():
    emulator, zavhost, module, source, expected, work = sys.argv[1:7]
    folder = os.path.join(work, "ユーザー 田中")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(module, os.path.join(folder, "zavostrel.flt"))
    shutil.copy(source, os.path.join(folder, "入力.raw"))
    environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    runner = [w for w in emulator.split("|") if w] + [zavhost]
    # relative names, so that the Japanese text reaches zavhost as given
    def run(*arguments):
        return subprocess.run(runner + list(arguments), cwd=folder, env=environment,
                              capture_output=True, timeout=120)

    failures = []
    info = run("info", "zavostrel.flt")
    if info.returncode != 0 or b"_VOK_Main" in info.stderr:
        failures.append(f"info: exit {info.returncode}: {info.stderr.decode(errors='replace')}")
    encode = run("encode", os.path.join("..", "ユーザー 田中", "zavostrel.flt"), "入力.raw",
                 "出力.raw")
    out = os.path.join(folder, "出力.raw")
    if encode.returncode != 0:
        failures.append(f"encode: exit {encode.returncode}: "
                        f"{encode.stderr.decode(errors='replace')}")
    elif not os.path.exists(out) or open(out, "rb").read() != open(expected, "rb").read():
        failures.append("the output differs from the expected output")
    missing = run("info", "ない.flt")
    if "cannot load module 'ない.flt'" not in missing.stderr.decode(errors="replace"):
        failures.append("a missing module is not named as given: "
                        f"{missing.stderr.decode(errors='replace')}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("module, input and output under 'ユーザー 田中': loaded, encoded as expected")


if __name__ == "__main__":
    main()
