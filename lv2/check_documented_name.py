#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the name under which hosts list the LV2 plug-in: the bundle's
doap:name, what lv2info reports as its Name, and what the documentation
(docs/workstations.md) says hosts list it as must be one and the same.

usage: check_documented_name.py PAGE BUNDLE LV2INFO URI
"""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


def main():
    page, bundle, lv2info, uri = sys.argv[1:5]
    with open(os.path.join(bundle, "zavostrel.ttl"), encoding="utf-8") as f:
        names = re.findall(r'doap:name\s+"([^"]*)"', f.read())
    failures = []
    if len(names) != 1:
        failures.append(f"zavostrel.ttl: one doap:name, found {names}")
    name = names[0] if names else "?"
    with tempfile.TemporaryDirectory() as path:
        os.symlink(os.path.abspath(bundle), os.path.join(path, os.path.basename(bundle)))
        shown = subprocess.run([lv2info, uri], capture_output=True, text=True,
                               env=dict(os.environ, LV2_PATH=path)).stdout
    listed = re.findall(r"^\s*Name:\s+(.*?)\s*$", shown, re.M)
    if listed[:1] != [name]:
        failures.append(f"lv2info names it {listed[:1]}, the bundle \"{name}\"")
    with open(page, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    said = re.findall(r'hosts list it as "([^"]*)"', text)
    if said != [name]:
        failures.append(f"{page} says hosts list it as {said}, the bundle names it \"{name}\"")
    finish(failures, f'hosts list it as "{name}": the bundle, lv2info and '
           f'{os.path.basename(page)} agree', "FAIL: ")


if __name__ == "__main__":
    main()
