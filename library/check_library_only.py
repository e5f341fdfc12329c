#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Builds the library alone, twice, with every package that the tools and
tests use made unfindable (CMAKE_DISABLE_FIND_PACKAGE_...): as the top of
a tree with -DZAVOSTREL_TOOLS=OFF -DBUILD_TESTING=OFF, then installed; and
as an engine adds it, with add_subdirectory from a C project that links the
static library into name_clash.c and encodes the vector. Neither
configuration may have looked for libsndfile, libsoxr, FFTW, the LV2
headers, GoogleTest, Google Benchmark or pkg-config (none of their cache
entries exists).

With --compiler clang both are built with clang and clang++ instead of the
default compilers.

usage: check_library_only.py --source DIR --cmake CMAKE --generator G --vectors DIR --work DIR
                             [--compiler clang]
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

UNFINDABLE = ["GTest", "benchmark", "PkgConfig", "Python3", "Threads"]
LOOKED_FOR = re.compile(r"^(SNDFILE|SOXR|FFTW|LV2|GTest|benchmark|PKG_CONFIG|Python3|ZAV_DLLTOOL)",
                        re.M)
ENGINE = """cmake_minimum_required(VERSION 3.25)
project(engine LANGUAGES C)
add_subdirectory({source} zavostrel)
add_executable(name_clash {source}/library/name_clash.c)
target_link_libraries(name_clash PRIVATE zavostrel::zavostrel_static)
"""


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def configure_and_build(a, source, build, options, failures):
    compilers = (["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]
                 if a.compiler == "clang" else [])
    run([a.cmake, "-S", source, "-B", build, "-G", a.generator, "-DCMAKE_BUILD_TYPE=Release",
         *[f"-DCMAKE_DISABLE_FIND_PACKAGE_{p}=ON" for p in UNFINDABLE], *compilers, *options])
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for entry in sorted(set(LOOKED_FOR.findall(f.read()))):
            failures.append(f"{build}: configuring looked for {entry}")
    run([a.cmake, "--build", build, "--parallel", "4"])


def main():
    parser = argparse.ArgumentParser()
    for option in ("--source", "--cmake", "--generator", "--vectors", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--compiler", choices=["default", "clang"], default="default")
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    failures = []

    # The top of a tree, installed.
    top = os.path.join(a.work, "top")
    configure_and_build(a, a.source, top, ["-DZAVOSTREL_TOOLS=OFF", "-DBUILD_TESTING=OFF"],
                        failures)
    prefix = os.path.join(a.work, "prefix")
    run([a.cmake, "--install", top, "--prefix", prefix])
    installed = {os.path.relpath(os.path.join(d, f), prefix)
                 for d, _, files in os.walk(prefix) for f in files}
    for path in ("include/zavostrel/zavostrel.h", "lib/libzavostrel.a", "lib/pkgconfig/zavostrel.pc",
                 "lib/cmake/zavostrel/zavostrelConfig.cmake"):
        if path not in installed:
            failures.append(f"the library-only install lacks {path}")
    for path in sorted(p for p in installed if p.startswith(("bin/", "lib/lv2/", "share/man/"))):
        failures.append(f"the library-only install holds {path}")

    # Added to an engine's tree.
    engine = os.path.join(a.work, "engine")
    os.makedirs(engine)
    with open(os.path.join(engine, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(ENGINE.format(source=a.source))
    build = os.path.join(a.work, "engine-build")
    configure_and_build(a, engine, build, [], failures)
    output = os.path.join(a.work, "mix_output.raw")
    run([os.path.join(build, "name_clash"), os.path.join(a.vectors, "mix_input.raw"), output])
    if not filecmp.cmp(output, os.path.join(a.vectors, "mix_output.raw"), shallow=False):
        failures.append("the engine's program does not encode the vector to the vector output")

    finish(failures, f"with the {a.compiler} compilers, the library alone configures and builds "
           "without the tools' and tests' packages, installs, and links into an engine's C "
           "program that encodes the vector")


if __name__ == "__main__":
    main()
