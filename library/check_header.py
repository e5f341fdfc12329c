#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Compiles the public header alone, and a small use of every declaration
it makes, in C89, C99 and C11 and in C++98, C++11 and C++17, with gcc and
clang, under -pedantic -Wall -Wextra -Werror.

usage: check_header.py --include DIR... --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402

USE = """#include <zavostrel/zavostrel.h>
#include <zavostrel/zavostrel.h>

int use(void);
int use(void) {
    zavostrel_encoder* encoder = 0;
    zavostrel_mix_buffers buffers;
    enum zavostrel_result ok = ZAVOSTREL_OK;
    enum zavostrel_channel lfe = ZAVOSTREL_LFE;
    enum zavostrel_output_channel right = ZAVOSTREL_RIGHT;
    char memory[ZAVOSTREL_ENCODER_SIZE + ZAVOSTREL_ALIGNMENT];
    buffers.front = 0;
    buffers.center_lfe = 0;
    buffers.back = 0;
    buffers.back_center = 0;
    (void)memory;
    (void)zavostrel_encode_mix(encoder, &buffers, 0, 0);
    return (int)ok + (int)lfe + (int)right + ZAVOSTREL_VERSION_NUMBER + ZAVOSTREL_STACK_BYTES +
           (int)sizeof(&zavostrel_size) + (int)sizeof(&zavostrel_init) +
           (int)sizeof(&zavostrel_copy);
}
"""

MODES = [("c", ["c89", "c99", "c11"]), ("c++", ["c++98", "c++11", "c++17"])]
COMPILERS = {"c": ["gcc", "clang"], "c++": ["g++", "clang++"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--work", required=True)
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    failures = []
    count = 0
    for language, standards in MODES:
        source = os.path.join(a.work, "use." + ("c" if language == "c" else "cpp"))
        with open(source, "w", encoding="utf-8") as f:
            f.write(USE)
        for compiler in COMPILERS[language]:
            if shutil.which(compiler) is None:
                failures.append(f"{compiler} is not installed")
                continue
            for standard in standards:
                command = [compiler, f"-std={standard}", "-pedantic", "-Wall", "-Wextra",
                           "-Werror", *[f"-I{d}" for d in a.include], "-c", source,
                           "-o", os.devnull]
                result = subprocess.run(command, capture_output=True, text=True)
                count += 1
                if result.returncode != 0:
                    failures.append(f"{' '.join(command)}:\n{result.stderr}")
    finish(failures, f"the header compiles cleanly in {count} modes")


if __name__ == "__main__":
    main()
