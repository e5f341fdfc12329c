#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Builds the Windows zip with CPack and checks it as a user unpacks it: the
files it holds; a module with no debug sections in its image, a
.gnu_debuglink to the .debug file beside it, and the module's export and
import tables as the build's; zavhost.exe --version; the vector input
encoded by the unpacked zavhost.exe, zav32.dll and module to the vector
output; and the plug-in tests run against the unpacked module.

usage: check_release_zip.py --cpack CPACK --build DIR --objdump OBJDUMP --version V
           --tables check_module_tables.py --vectors DIR --wine-run SCRIPT PREFIX
           --test TEST.exe [--test ...]
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import zipfile

from unpacked_tests import run_against_unpacked

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--objdump", "--version", "--tables", "--vectors"):
        parser.add_argument(option, required=True)
    parser.add_argument("--wine-run", nargs=2, required=True)
    parser.add_argument("--test", action="append", default=[])
    a = parser.parse_args()
    work = os.path.join(a.build, "release-zip-test")
    shutil.rmtree(work, ignore_errors=True)
    run([a.cpack, "-G", "ZIP", "--config", os.path.join(a.build, "CPackConfig.cmake"),
         "-B", work])
    name = f"zavostrel-{a.version}-win32"
    archive = os.path.join(work, f"{name}.zip")
    failures = []

    with zipfile.ZipFile(archive) as z:
        members = sorted(i.filename for i in z.infolist() if not i.is_dir())
        z.extractall(os.path.join(work, "unpacked"))
    expected = sorted(f"{name}/{f}" for f in ("LICENSE.txt", "README.txt", "zav32.dll",
                                              "zavhost.exe", "zavostrel.flt",
                                              "zavostrel.flt.debug"))
    if members != expected:
        failures.append(f"the zip holds {members}, not {expected}")
    folder = os.path.join(work, "unpacked", name)
    # The licence, as Windows editors show it (CRLF), and its mention.
    with open(os.path.join(folder, "LICENSE.txt"), "rb") as f:
        license_text = f.read()
    if b"zlib License\r\n" not in license_text or b"\n" in license_text.replace(b"\r\n", b""):
        failures.append("LICENSE.txt is not the zlib licence with CRLF line ends")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        if b"zlib licence" not in f.read():
            failures.append("README.txt does not name the licence")
    module = os.path.join(folder, "zavostrel.flt")

    # The image: no .debug_* section, and a debuglink to the file beside it.
    headers = run([a.objdump, "-h", module])
    sections = re.findall(r"^\s*\d+\s+(\S+)", headers, re.M)
    debug = [s for s in sections if s.startswith(".debug")]
    if debug:
        failures.append(f"the module still has debug sections {debug}")
    if ".gnu_debuglink" not in sections:
        failures.append("the module has no .gnu_debuglink section")
    # The section's bytes from the hex columns of objdump -s: the file name,
    # NUL-padded, then its CRC.
    dump = run([a.objdump, "-s", "-j", ".gnu_debuglink", module])
    data = b"".join(bytes.fromhex("".join(m.group(1).split()))
                    for m in re.finditer(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", dump, re.M))
    if not data.startswith(b"zavostrel.flt.debug\0"):
        failures.append("the module's debuglink does not name zavostrel.flt.debug")
    debug_file = run([a.objdump, "-h", module + ".debug"])
    if ".debug_info" not in debug_file:
        failures.append("zavostrel.flt.debug holds no .debug_info")
    size = os.path.getsize(module)
    print(f"shipped module: {size} bytes ({size / 1024:.0f} KiB); sections: {' '.join(sections)}")

    tables = subprocess.run([sys.executable, a.tables, a.objdump, module], capture_output=True,
                            text=True)
    if tables.returncode != 0:
        failures.append(f"module tables: {tables.stdout}{tables.stderr}")

    wine = list(a.wine_run)
    zavhost = os.path.join(folder, "zavhost.exe")
    version = run(wine + [zavhost, "--version"]).strip()
    if version != f"zavhost {a.version}":
        failures.append(f"zavhost --version says '{version}'")
    out = os.path.join(work, "encoded.raw")
    run(wine + [zavhost, "encode", module, os.path.join(a.vectors, "mix_input.raw"), out])
    if not filecmp.cmp(out, os.path.join(a.vectors, "mix_output.raw"), shallow=False):
        failures.append("the unpacked module's encoding differs from the vector output")

    for test in a.test:
        run_against_unpacked(wine, test, "ZAV_TEST_MODULE", module, "module", failures)

    finish(failures, f"{archive}: complete; the unpacked module passes the plug-in tests")


if __name__ == "__main__":
    main()
