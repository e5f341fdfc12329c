#!/usr/bin/env python3
"""Builds the Debian package with CPack and checks it: its files, its control
fields (the project's version, dependencies that dpkg-shlibdeps found, the
shared library's shlibs entry and ldconfig trigger) and lintian's verdict,
which must hold no error. Then, unpacked, its examples build against its
own library, header and CMake package and encode the vector input to the
vector output.

usage: check_deb.py --build DIR --cpack CPACK --version V --vectors DIR --work DIR
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_install  # noqa: E402


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--cpack", "--version", "--vectors", "--work"):
        parser.add_argument(option, required=True)
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    run([a.cpack, "-G", "DEB", "--config", f"{a.build}/CPackConfig.cmake", "-B", a.work])
    packages = glob.glob(f"{a.work}/*.deb")
    if len(packages) != 1:
        sys.exit(f"cpack made {packages}, not one package")
    deb = packages[0]
    failures = []

    major = a.version.split(".")[0]
    contents = {line.split()[-1] if " -> " not in line else line.split()[-3]
                for line in run(["dpkg-deb", "-c", deb]).splitlines()}
    wanted = {
        "./usr/bin/zavenc", "./usr/bin/zavprobe",
        "./usr/include/zavostrel/zavostrel.h", "./usr/include/zavostrel/zavostrel_version.h",
        f"./usr/lib/libzavostrel.so.{a.version}", f"./usr/lib/libzavostrel.so.{major}",
        "./usr/lib/libzavostrel.so", "./usr/lib/libzavostrel.a",
        "./usr/lib/pkgconfig/zavostrel.pc", "./usr/lib/cmake/zavostrel/zavostrelConfig.cmake",
        "./usr/lib/lv2/zavostrel.lv2/zavostrel.so", "./usr/lib/lv2/zavostrel.lv2/manifest.ttl",
        "./usr/lib/lv2/zavostrel.lv2/zavostrel.ttl",
        "./usr/share/man/man1/zavenc.1.gz", "./usr/share/man/man1/zavprobe.1.gz",
        "./usr/share/doc/zavostrel/copyright", "./usr/share/doc/zavostrel/changelog.gz",
        "./usr/share/doc/zavostrel/README.md",
    }
    for missing in sorted(wanted - contents):
        failures.append(f"the package lacks {missing}")
    if any(path.startswith("./usr/local") for path in contents):
        failures.append("the package has files under /usr/local")

    fields = {}
    for name in ("Package", "Version", "Depends", "Architecture"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).strip()
    if fields["Version"] != a.version:
        failures.append(f"Version is {fields['Version']}, not {a.version}")
    depends = fields["Depends"]
    for library in ("libc6", "libstdc++6", "libsndfile1", "libsoxr0", "libfftw3-double3"):
        if library not in depends:
            failures.append(f"Depends ({depends}) lacks {library}")
    control = f"{a.work}/control"
    run(["dpkg-deb", "-e", deb, control])
    with open(f"{control}/shlibs", encoding="utf-8") as f:
        shlibs = f.read().strip()
    if shlibs != f"libzavostrel {major} zavostrel (= {a.version})":
        failures.append(f"shlibs is '{shlibs}'")
    with open(f"{control}/triggers", encoding="utf-8") as f:
        if "activate-noawait ldconfig" not in f.read():
            failures.append("no ldconfig trigger")

    verdict = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True,
                             text=True)
    print(verdict.stdout, end="")
    errors = [line for line in verdict.stdout.splitlines() if line.startswith("E:")]
    if errors:
        failures.append(f"lintian reports {len(errors)} errors")
    elif verdict.returncode not in (0, 1) or "E:" in verdict.stderr:
        failures.append(f"lintian failed ({verdict.returncode}): {verdict.stderr}")

    root = f"{a.work}/unpacked"
    run(["dpkg-deb", "-x", deb, root])
    check_install.build_with_cmake(f"{root}/usr", f"{root}/usr/share/doc/zavostrel/examples",
                                   f"{a.work}/examples", a.vectors, failures, static=False)

    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{deb}: {fields['Package']} {fields['Version']} {fields['Architecture']}, "
          f"Depends: {depends}; no lintian errors")


if __name__ == "__main__":
    main()
