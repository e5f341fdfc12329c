#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Two zavhost runs at once, writing the same output file: each writes a
temporary file of its own (both are seen side by side while the runs wait for
the rest of their input), both succeed, the output equals the expected bytes
and no temporary file is left.

usage: zavhost_concurrent.py EMULATOR ZAVHOST MODULE INPUT EXPECTED WORKDIR
EMULATOR is the command that runs a Windows program, its words separated by '|'.
"""
import glob
import os
import shutil
import subprocess
import sys
import time


def main():
    emulator, zavhost, module, source, expected, work = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "out.raw")
    stream = open(source, "rb").read()
    half = len(stream) // 2 // 28 * 28
    command = [w for w in emulator.split("|") if w] + [zavhost, "encode", module, "-", out]
    runs = [subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(2)]
    for run in runs:
        run.stdin.write(stream[:half])
        run.stdin.flush()
    # Both runs hold their temporary files once they wait for more input.
    deadline = time.time() + 60
    while len(glob.glob(out + ".*zavhost-partial")) < 2 and time.time() < deadline:
        time.sleep(0.05)
    partial = sorted(os.path.basename(p) for p in glob.glob(out + ".*zavhost-partial"))
    for run in runs:
        run.stdin.write(stream[half:])
        run.stdin.close()
    results = [(run.wait(timeout=120), run.stderr.read().decode(errors="replace")) for run in runs]
    failures = []
    if len(partial) != 2:
        failures.append(f"two temporary files side by side, saw {partial}")
    for status, err in results:
        if status != 0:
            failures.append(f"a run failed: exit {status}: {err.strip()}")
    if not os.path.exists(out) or open(out, "rb").read() != open(expected, "rb").read():
        failures.append("the output differs from the expected output")
    left = glob.glob(os.path.join(work, "*partial*"))
    if left:
        failures.append(f"temporary files left: {left}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"two runs at once: temporary files {partial}, both done, output as expected")


if __name__ == "__main__":
    main()
