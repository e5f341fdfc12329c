#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Configures a tree of its own for /usr, builds it, makes the Debian
packages with CPack and checks them: the four packages a Debian library
makes (libzavostrelN, libzavostrel-dev, zavostrel, zavostrel-lv2) and, given
the VST3 interfaces' folder, zavostrel-vst3, the files
of each (the library in the multiarch folder), their control fields (the
project's version, the dependencies dpkg-shlibdeps found, no C++ runtime
for the library), the library's shlibs entry, symbols file (exactly its
exported names and versions), ldconfig trigger and maintainer scripts
without ldconfig, its -z now binding, a static archive without debug
information, and lintian's verdict on each, which must hold neither an
error nor a warning, nor the info tags of missing hardening or a symbols
file without Build-Depends-Package. The tree is configured with a
distributor's maintainer and report address, which every package must carry
(Maintainer, copyright, changelog, description), each with a summary line of
its own and a copyright file that quotes LICENSE word for word; the README
names the project's own address. The tree, built without tests, must not
have looked for lilv's, sord's or the test libraries' programs and
packages. Without dpkg-shlibdeps, cpack must fail
and make no package. Then, unpacked, the examples that libzavostrel-dev
holds build against its library, header, CMake package and pkg-config
file and encode the vector input to the vector output.

usage: check_deb.py --source DIR --cmake CMAKE --cpack CPACK --generator G --version V
           --vectors DIR --work DIR --readme-address ADDRESS [--vst3-sdk DIR]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_install  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def contents(deb):
    paths = set()
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        path = line.split(" -> ")[0].split()[-1]
        if not path.endswith("/"):
            paths.add(path[1:])  # ./usr/... as /usr/...
    return paths


# What a distributor sets, in place of the project's own.
MAINTAINER = "A. Distributor <packages@distributor.invalid>"
BUG_ADDRESS = "zavostrel-bugs@distributor.invalid"
# lintian's info tags that must not come back: bind-now and fortify for
# every binary, Build-Depends-Package in the symbols file.
FORBIDDEN_INFO = ("hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro",
                  "symbols-file-missing-build-depends-package-field")


def elf_files(root):
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def main():
    parser = argparse.ArgumentParser()
    for option in ("--source", "--cmake", "--cpack", "--generator", "--version", "--vectors",
                   "--work", "--readme-address"):
        parser.add_argument(option, required=True)
    parser.add_argument("--vst3-sdk", help="the VST3 interfaces' folder: zavostrel-vst3 is made too")
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    build = os.path.join(a.work, "build")
    run([a.cmake, "-S", a.source, "-B", build, "-G", a.generator,
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_INSTALL_PREFIX=/usr",
         "-DBUILD_TESTING=OFF", f"-DZAV_MAINTAINER={MAINTAINER}",
         f"-DZAV_BUG_ADDRESS={BUG_ADDRESS}", "-DZAV_VST3_SDK=" + (a.vst3_sdk or "none")])
    run([a.cmake, "--build", build, "--parallel", "4"])
    # Without tests, the build looks for none of the programs only the tests run.
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        looked_for = re.findall(r"^(LV2_VALIDATE|LV2APPLY|LV2INFO|GTest_DIR|benchmark_DIR)[:=]",
                                f.read(), re.M)
    early = [f"the build without tests looked for {name}" for name in looked_for]
    packages_dir = os.path.join(a.work, "packages")
    run([a.cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
         "-B", packages_dir])
    failures = early

    version = a.version
    major = version.split(".")[0]
    arch = run(["dpkg", "--print-architecture"]).strip()
    multiarch = run(["gcc", "-print-multiarch"]).strip()
    lib = f"/usr/lib/{multiarch}"
    runtime = f"libzavostrel{major}"
    wanted = {
        runtime: {f"{lib}/libzavostrel.so.{version}", f"{lib}/libzavostrel.so.{major}"},
        "libzavostrel-dev": {
            "/usr/include/zavostrel/zavostrel.h", "/usr/include/zavostrel/zavostrel_version.h",
            f"{lib}/libzavostrel.so", f"{lib}/libzavostrel.a", f"{lib}/pkgconfig/zavostrel.pc",
            f"{lib}/cmake/zavostrel/zavostrelConfig.cmake",
            f"{lib}/cmake/zavostrel/zavostrelConfigVersion.cmake",
            f"{lib}/cmake/zavostrel/zavostrelTargets.cmake",
            f"{lib}/cmake/zavostrel/zavostrelTargets-relwithdebinfo.cmake",
            "/usr/share/doc/libzavostrel-dev/examples/mixer.c",
            "/usr/share/doc/libzavostrel-dev/examples/encode_raw.cpp",
            "/usr/share/doc/libzavostrel-dev/examples/CMakeLists.txt"},
        "zavostrel": {"/usr/bin/zavenc", "/usr/bin/zavprobe", "/usr/bin/zavdec",
                      "/usr/share/man/man1/zavenc.1.gz", "/usr/share/man/man1/zavprobe.1.gz",
                      "/usr/share/man/man1/zavdec.1.gz", "/usr/share/doc/zavostrel/README.md"} |
                     {f"/usr/share/doc/zavostrel/docs/{name}"
                      for name in check_install.readme_pages(a.source)},
        "zavostrel-lv2": {"/usr/lib/lv2/zavostrel.lv2/zavostrel.so",
                          "/usr/lib/lv2/zavostrel.lv2/manifest.ttl",
                          "/usr/lib/lv2/zavostrel.lv2/zavostrel.ttl",
                          "/usr/lib/lv2/zavostrel.lv2/zavostrel-monitor.so",
                          "/usr/lib/lv2/zavostrel.lv2/zavostrel-monitor.ttl",
                          "/usr/lib/lv2/zavostrel.lv2/zavostrel-monitor-5-1.ttl"},
    }
    if a.vst3_sdk:
        bundle = "/usr/lib/vst3/zavostrel.vst3/Contents"
        wanted["zavostrel-vst3"] = {f"{bundle}/x86_64-linux/zavostrel.so",
                                    f"{bundle}/Resources/moduleinfo.json"}
    # What each must depend on, and what it must not.
    depends_on = {runtime: (["libc6"], ["libstdc++6", "libsndfile1", "libfftw3"]),
                  "libzavostrel-dev": ([f"{runtime} (= {version})"], ["libsndfile1"]),
                  "zavostrel": (["libc6", "libsndfile1", "libsoxr0", "libfftw3-double3"], []),
                  "zavostrel-lv2": (["libc6"], ["libsndfile1", "libfftw3"]),
                  "zavostrel-vst3": (["libc6"], ["libstdc++6", "libsndfile1", "libfftw3"])}
    debs = sorted(glob.glob(os.path.join(packages_dir, "*.deb")))
    names = {os.path.basename(d) for d in debs}
    expected_names = {f"{name}_{version}_{arch}.deb" for name in wanted}
    if names != expected_names:
        sys.exit(f"cpack made {sorted(names)}, not {sorted(expected_names)}")

    root = os.path.join(a.work, "unpacked")
    summaries = {}
    for name, files in wanted.items():
        deb = os.path.join(packages_dir, f"{name}_{version}_{arch}.deb")
        files = files | {f"/usr/share/doc/{name}/copyright", f"/usr/share/doc/{name}/changelog.gz"}
        found = contents(deb)
        for missing in sorted(files - found):
            failures.append(f"{name} lacks {missing}")
        for extra in sorted(found - files):
            failures.append(f"{name} holds {extra}, which no package should")
        fields = {field: run(["dpkg-deb", "-f", deb, field]).strip()
                  for field in ("Package", "Version", "Depends", "Section", "Maintainer",
                                "Description")}
        if fields["Maintainer"] != MAINTAINER:
            failures.append(f"{name}: Maintainer is '{fields['Maintainer']}'")
        summaries[name] = fields["Description"].split("\n")[0]
        if f"Report problems to {BUG_ADDRESS}." not in " ".join(fields["Description"].split()):
            failures.append(f"{name}: the description does not say where to report problems")
        if fields["Version"] != version:
            failures.append(f"{name}: Version is {fields['Version']}, not {version}")
        must, must_not = depends_on[name]
        for dependency in must:
            if dependency not in fields["Depends"]:
                failures.append(f"{name}: Depends ({fields['Depends']}) lacks {dependency}")
        for dependency in must_not:
            if dependency in fields["Depends"]:
                failures.append(f"{name}: Depends ({fields['Depends']}) has {dependency}")
        print(f"{name} {fields['Version']} ({fields['Section']}): Depends: {fields['Depends']}")

        verdict = subprocess.run(["lintian", "-I", "--no-tag-display-limit", deb],
                                 capture_output=True, text=True)
        print(verdict.stdout, end="")
        bad = [line for line in verdict.stdout.splitlines() if line.startswith(("E:", "W:"))]
        for tag in FORBIDDEN_INFO:
            if f": {tag}" in verdict.stdout:
                failures.append(f"{name}: lintian reports {tag}")
        if bad:
            failures.append(f"{name}: lintian reports {len(bad)} errors and warnings")
        elif verdict.returncode not in (0, 1) or "E:" in verdict.stderr:
            failures.append(f"{name}: lintian failed ({verdict.returncode}): {verdict.stderr}")
        run(["dpkg-deb", "-x", deb, root])

    if len(set(summaries.values())) != len(summaries):
        failures.append(f"the packages share summary lines: {summaries}")
    licence = os.path.join(a.source, "LICENSE")
    for name in wanted:
        with open(os.path.join(root, "usr/share/doc", name, "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        failures += check_install.licence_failures(copyright, licence, f"{name}'s copyright")
        if f"Upstream-Contact: zavostrel developers <{BUG_ADDRESS}>" not in copyright:
            failures.append(f"{name}'s copyright does not name {BUG_ADDRESS}")
        changelog = run(["zcat", os.path.join(root, "usr/share/doc", name, "changelog.gz")])
        if f" -- {MAINTAINER}  " not in changelog:
            failures.append(f"{name}'s changelog is not signed by {MAINTAINER}")
    # Every program and library bound at load time with read-only relocations.
    for path in elf_files(root):
        dynamic = run(["readelf", "-d", "-l", "-W", path])
        now = re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic)
        if not now or "GNU_RELRO" not in dynamic:
            failures.append(f"{os.path.relpath(path, root)} lacks -z now or -z relro")
    with open(os.path.join(a.source, "README.md"), encoding="utf-8") as f:
        if a.readme_address not in f.read():
            failures.append(f"the README does not say to report problems to {a.readme_address}")

    # Without dpkg-shlibdeps (find_program looking in no folder), cpack stops
    # and makes nothing, rather than packages without dependencies.
    ignored = sorted(set(os.environ.get("PATH", "").split(os.pathsep)) |
                     {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"})
    bare = os.path.join(a.work, "packages-without-shlibdeps")
    refused = subprocess.run([a.cpack, "-G", "DEB", "--config",
                              os.path.join(build, "CPackConfig.cmake"), "-B", bare,
                              "-D", "CMAKE_IGNORE_PATH=" + ";".join(ignored)],
                             capture_output=True, text=True)
    made = glob.glob(os.path.join(bare, "**", "*.deb"), recursive=True)
    if refused.returncode == 0 or made or "dpkg-dev" not in refused.stdout + refused.stderr:
        failures.append(f"cpack without dpkg-shlibdeps exited {refused.returncode} and made "
                        f"{made}: {refused.stdout}{refused.stderr}")

    # The shared library's control files.
    control = os.path.join(a.work, "control")
    run(["dpkg-deb", "-e", os.path.join(packages_dir, f"{runtime}_{version}_{arch}.deb"), control])
    with open(os.path.join(control, "shlibs"), encoding="utf-8") as f:
        shlibs = f.read().strip()
    if shlibs != f"libzavostrel {major} {runtime} (>= {version})":
        failures.append(f"shlibs is '{shlibs}'")
    with open(os.path.join(control, "triggers"), encoding="utf-8") as f:
        if "activate-noawait ldconfig" not in f.read():
            failures.append("no ldconfig trigger")
    for script in ("postinst", "postrm", "preinst", "prerm"):
        path = os.path.join(control, script)
        if os.path.exists(path) and "ldconfig" in open(path, encoding="utf-8").read():
            failures.append(f"{script} calls ldconfig beside the trigger")
    shared = os.path.join(root, lib[1:], f"libzavostrel.so.{version}")
    exported = set()
    for line in run(["nm", "-D", "--defined-only", "--with-symbol-versions", shared]).splitlines():
        name = line.split()[-1].replace("@@", "@")
        exported.add(name if "@" in name else f"{name}@{name}")  # a version node
    with open(os.path.join(control, "symbols"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    if lines[0] != f"libzavostrel.so.{major} {runtime} #MINVER#":
        failures.append(f"the symbols file starts '{lines[0]}'")
    listed = {line.split()[0] for line in lines[1:] if line.startswith(" ")}
    for name in sorted(exported - listed):
        failures.append(f"the symbols file lacks {name}")
    for name in sorted(listed - exported):
        failures.append(f"the symbols file lists {name}, which the library does not export")
    if "NOW" not in run(["readelf", "-d", shared]):
        failures.append("the packaged library is not bound at load time (-z now)")
    archive = os.path.join(root, lib[1:], "libzavostrel.a")
    if ".debug_" in run(["readelf", "-S", "-W", archive]):
        failures.append("the packaged static library keeps debug sections")

    # The relocatable pkg-config file, and the examples against the packages.
    with open(os.path.join(root, lib[1:], "pkgconfig/zavostrel.pc"), encoding="utf-8") as f:
        if "prefix=${pcfiledir}/../../..\n" not in f.read():
            failures.append("zavostrel.pc does not find its prefix from its own folder")
    examples = os.path.join(root, "usr/share/doc/libzavostrel-dev/examples")
    check_install.build_with_cmake(os.path.join(root, "usr"), examples,
                                   os.path.join(a.work, "examples"), a.vectors, failures,
                                   static=False)
    check_install.build_with_pkg_config(os.path.join(root, "usr"), examples,
                                        os.path.join(a.work, "examples-pc"), a.vectors,
                                        failures, define_prefix=False,
                                        libdir=os.path.join(root, lib[1:]))

    finish(failures, f"{len(debs)} packages; no lintian error or warning")


if __name__ == "__main__":
    main()
