#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Installs the build into a temporary prefix and, through DESTDIR, into a
staging tree, checks what each holds, and builds both examples against each
installed tree (through pkg-config and through find_package, shared and
static), runs them on the vector input and compares their output with the
vector output.

usage: check_install.py --build DIR --source DIR --vectors DIR --version V --work DIR
           --lv2info LV2INFO [--vst3]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402

def readme_pages(source):
    """The pages and plots the README links to (docs/*.md and *.svg),
    installed beside it."""
    docs = os.path.join(source, "docs")
    return sorted(name for name in os.listdir(docs) if name.endswith((".md", ".svg")))


def licence_failures(copyright_text, licence_path, where):
    """The licence in a Debian copyright file against LICENSE, word for word
    and line for line: its License: Zlib paragraph, each line indented by one
    space and a blank line written " .", is the text of LICENSE below its
    title and copyright line."""
    with open(licence_path, encoding="utf-8") as f:
        licence = f.read().rstrip("\n").split("\n")[4:]
    paragraphs = copyright_text.rstrip("\n").split("\n\n")
    standalone = [p for p in paragraphs if p.startswith("License: Zlib\n")]
    if len(standalone) != 1:
        return [f"{where}: {len(standalone)} License: Zlib paragraphs with a text, not one"]
    quoted = ["" if line == " ." else line[1:] if line.startswith(" ") else "\0" + line
              for line in standalone[0].split("\n")[1:]]
    if quoted == licence:
        return []
    for number, (got, want) in enumerate(zip(quoted, licence), 1):
        if got != want:
            return [f"{where}: line {number} of the licence is '{got}', LICENSE says '{want}'"]
    return [f"{where}: the licence has {len(quoted)} lines, LICENSE {len(licence)}"]


def run(command, **kwargs):
    """Runs command; on failure prints its output and stops the test."""
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


# Whether the build makes the VST3 bundle (--vst3).
VST3 = False


def expected_files(version, pages):
    major = version.split(".")[0]
    vst3 = {"lib/vst3/zavostrel.vst3/Contents/x86_64-linux/zavostrel.so",
            "lib/vst3/zavostrel.vst3/Contents/Resources/moduleinfo.json",
            "share/doc/zavostrel-vst3/copyright",
            "share/doc/zavostrel-vst3/changelog.gz"} if VST3 else set()
    return vst3 | {
        "bin/zavenc", "bin/zavprobe", "bin/zavdec",
        "include/zavostrel/zavostrel.h", "include/zavostrel/zavostrel_version.h",
        "lib/libzavostrel.a", "lib/libzavostrel.so", f"lib/libzavostrel.so.{major}",
        f"lib/libzavostrel.so.{version}",
        "lib/pkgconfig/zavostrel.pc",
        "lib/cmake/zavostrel/zavostrelConfig.cmake",
        "lib/cmake/zavostrel/zavostrelConfigVersion.cmake",
        "lib/cmake/zavostrel/zavostrelTargets.cmake",
        "lib/lv2/zavostrel.lv2/manifest.ttl", "lib/lv2/zavostrel.lv2/zavostrel.ttl",
        "lib/lv2/zavostrel.lv2/zavostrel.so",
        "lib/lv2/zavostrel.lv2/zavostrel-monitor.so", "lib/lv2/zavostrel.lv2/zavostrel-monitor.ttl",
        "lib/lv2/zavostrel.lv2/zavostrel-monitor-5-1.ttl",
        "share/man/man1/zavenc.1.gz", "share/man/man1/zavprobe.1.gz",
        "share/man/man1/zavdec.1.gz",
        "share/doc/zavostrel/README.md",
    } | {f"share/doc/zavostrel/docs/{name}" for name in pages} | {
        "share/doc/libzavostrel-dev/examples/mixer.c",
        "share/doc/libzavostrel-dev/examples/encode_raw.cpp",
        "share/doc/libzavostrel-dev/examples/CMakeLists.txt",
    } | {f"share/doc/{package}/{name}"
         for package in (f"libzavostrel{major}", "libzavostrel-dev", "zavostrel", "zavostrel-lv2")
         for name in ("copyright", "changelog.gz")}


def installed_files(root):
    found = set()
    for directory, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def check_tree(prefix, version, source, failures):
    """The files under prefix, the versions they report and the licence."""
    found = installed_files(prefix)
    # The exported targets come with one file per build type.
    found = {f for f in found if not f.startswith("lib/cmake/zavostrel/zavostrelTargets-")}
    expected = expected_files(version, readme_pages(source))
    for missing in sorted(expected - found):
        failures.append(f"{prefix}: {missing} is not installed")
    for extra in sorted(found - expected):
        failures.append(f"{prefix}: {extra} is installed but not expected")
    for tool in ("zavenc", "zavprobe"):
        out = run([os.path.join(prefix, "bin", tool), "--version"]).strip()
        if out != f"{tool} {version}":
            failures.append(f"{tool} --version says '{out}', not '{tool} {version}'")
    minor, micro = version.split(".")[1:3]
    for name in sorted(f for f in found if f.endswith("/copyright")):
        with open(os.path.join(prefix, name), encoding="utf-8") as f:
            failures += licence_failures(f.read(), os.path.join(source, "LICENSE"), name)
    with open(os.path.join(prefix, "lib/lv2/zavostrel.lv2/zavostrel.ttl"), encoding="utf-8") as f:
        ttl = f.read()
    for line in (f"lv2:minorVersion {minor} ;", f"lv2:microVersion {micro} ;",
                 "doap:license <http://spdx.org/licenses/Zlib> ;"):
        if line not in ttl:
            failures.append(f"the LV2 bundle lacks '{line}'")


def check_examples(binaries, vectors, failures, what):
    """Runs the built examples on the vector input."""
    expected = os.path.join(vectors, "mix_output.raw")
    source = os.path.join(vectors, "mix_input.raw")
    mixer_out = os.path.join(binaries, "mixer-out.raw")
    run([os.path.join(binaries, "mixer"), source, mixer_out])
    if not filecmp.cmp(mixer_out, expected, shallow=False):
        failures.append(f"{what}: the C example's output differs from the vector output")
    raw_out = os.path.join(binaries, "encode_raw-out.raw")
    with open(source, "rb") as stdin, open(raw_out, "wb") as stdout:
        if subprocess.run([os.path.join(binaries, "encode_raw")], stdin=stdin,
                          stdout=stdout).returncode != 0:
            failures.append(f"{what}: the C++ example failed")
    if not filecmp.cmp(raw_out, expected, shallow=False):
        failures.append(f"{what}: the C++ example's output differs from the vector output")


def needed_libraries(binary):
    dynamic = run(["objdump", "-p", binary])
    return [line.split()[1] for line in dynamic.splitlines() if line.strip().startswith("NEEDED")]


def build_with_pkg_config(prefix, examples, work, vectors, failures, define_prefix, libdir=None):
    """Both examples compiled by hand with the flags pkg-config gives."""
    expected_libdir = libdir or os.path.join(prefix, "lib")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(expected_libdir, "pkgconfig"))
    env.pop("PKG_CONFIG_LIBDIR", None)
    pkg = ["pkg-config"] + (["--define-prefix"] if define_prefix else [])
    version = run(pkg + ["--modversion", "zavostrel"], env=env).strip()
    flags = run(pkg + ["--cflags", "--libs", "zavostrel"], env=env).split()
    libdir = run(pkg + ["--variable=libdir", "zavostrel"], env=env).strip()
    if os.path.realpath(libdir) != os.path.realpath(expected_libdir):
        failures.append(f"pkg-config's libdir is {libdir}, not {expected_libdir}")
    os.makedirs(work)
    strict = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", f"-Wl,-rpath,{libdir}"]
    run(["cc", "-std=c99", *strict, os.path.join(examples, "mixer.c"), *flags,
         "-o", os.path.join(work, "mixer")])
    run(["c++", "-std=c++11", *strict, os.path.join(examples, "encode_raw.cpp"), *flags,
         "-o", os.path.join(work, "encode_raw")])
    for program in ("mixer", "encode_raw"):
        needed = needed_libraries(os.path.join(work, program))
        if "libzavostrel.so.1" not in needed:
            failures.append(f"pkg-config build of {program} needs {needed}, not libzavostrel.so.1")
    check_examples(work, vectors, failures, f"pkg-config ({prefix})")

    # The C example against libzavostrel.a with what --static adds (nothing:
    # the archive needs only what every C link brings), linked by the C
    # compiler.
    static_flags = run(pkg + ["--static", "--cflags", "--libs", "zavostrel"], env=env).split()
    static_flags = ["-l:libzavostrel.a" if f == "-lzavostrel" else f for f in static_flags]
    static_work = work + "-static"
    os.makedirs(static_work)
    run(["cc", "-std=c99", *strict, os.path.join(examples, "mixer.c"), *static_flags,
         "-o", os.path.join(static_work, "mixer")])
    if "libzavostrel.so.1" in needed_libraries(os.path.join(static_work, "mixer")):
        failures.append("the static pkg-config build of mixer links libzavostrel.so.1")
    # libzavostrel.a is position-independent, as a default (PIE) executable needs.
    if "TEXTREL" in run(["objdump", "-p", os.path.join(static_work, "mixer")]):
        failures.append("the static pkg-config build of mixer has text relocations")
    shutil.copy(os.path.join(work, "encode_raw"), static_work)
    check_examples(static_work, vectors, failures, f"pkg-config --static ({prefix})")
    return version


def build_with_cmake(prefix, examples, work, vectors, failures, static):
    """Both examples through their own CMake project and find_package."""
    run(["cmake", "-S", examples, "-B", work, f"-DCMAKE_PREFIX_PATH={prefix}",
         f"-DZAVOSTREL_EXAMPLES_STATIC={'ON' if static else 'OFF'}",
         "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Werror",
         "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror"])
    run(["cmake", "--build", work])
    for program in ("mixer", "encode_raw"):
        linked = "libzavostrel.so.1" in needed_libraries(os.path.join(work, program))
        if linked == static:
            failures.append(f"find_package build of {program} "
                            f"{'links' if linked else 'does not link'} libzavostrel.so.1")
    check_examples(work, vectors, failures, f"find_package ({prefix}, "
                   f"{'static' if static else 'shared'})")


def check_lv2_path(lv2info, home, failures):
    """Where LV2 hosts (lilv) look for a bundle installed under ~/.local:
    not by default (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2), but through
    LV2_PATH, or through a link in ~/.lv2."""
    uri = "urn:zavostrel:lv2:matrix-encoder"
    env = {k: v for k, v in os.environ.items() if k != "LV2_PATH"}
    env["HOME"] = home

    def found(extra):
        return subprocess.run([lv2info, uri], env=dict(env, **extra), capture_output=True,
                              text=True).returncode == 0

    installed_elsewhere = any(os.path.exists(f"{d}/zavostrel.lv2")
                              for d in ("/usr/lib/lv2", "/usr/local/lib/lv2"))
    if not installed_elsewhere and found({}):
        failures.append("lv2info finds the bundle under ~/.local without LV2_PATH")
    bundles = os.path.join(home, ".local/lib/lv2")
    if not found({"LV2_PATH": f"{home}/.lv2:{bundles}:/usr/local/lib/lv2:/usr/lib/lv2"}):
        failures.append("lv2info does not find the bundle under ~/.local through LV2_PATH")
    os.makedirs(os.path.join(home, ".lv2"), exist_ok=True)
    link = os.path.join(home, ".lv2", "zavostrel.lv2")
    os.symlink(os.path.join(bundles, "zavostrel.lv2"), link)
    if not found({}):
        failures.append("lv2info does not find the bundle through a link in ~/.lv2")
    os.remove(link)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2info", required=True)
    parser.add_argument("--vst3", action="store_true", help="the build makes the VST3 bundle")
    for option in ("--build", "--source", "--vectors", "--version", "--work"):
        parser.add_argument(option, required=True)
    a = parser.parse_args()
    global VST3
    VST3 = a.vst3
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    failures = []

    # A prefix of its own: ~/.local of a home of its own.
    home = os.path.join(a.work, "home")
    prefix = os.path.join(home, ".local")
    run(["cmake", "--install", a.build, "--prefix", prefix])
    examples = os.path.join(a.source, "examples")
    check_tree(prefix, a.version, a.source, failures)
    check_lv2_path(a.lv2info, home, failures)
    pc_version = build_with_pkg_config(prefix, examples, os.path.join(a.work, "pc"),
                                       a.vectors, failures, define_prefix=False)
    if pc_version != a.version:
        failures.append(f"pkg-config says version {pc_version}, not {a.version}")
    build_with_cmake(prefix, examples, os.path.join(a.work, "cmake-shared"), a.vectors,
                     failures, static=False)

    # DESTDIR: everything lands under the staging tree, nothing elsewhere, and
    # the relocatable CMake package and pkg-config file find it there.
    staging = os.path.join(a.work, "destdir")
    final_prefix = "/opt/zavostrel-install-test"
    run(["cmake", "--install", a.build, "--prefix", final_prefix],
        env=dict(os.environ, DESTDIR=staging))
    if os.path.exists(final_prefix):
        failures.append(f"{final_prefix} was created despite DESTDIR")
    if os.listdir(staging) != ["opt"]:
        failures.append(f"DESTDIR holds {os.listdir(staging)}, not only opt")
    staged = staging + final_prefix
    check_tree(staged, a.version, a.source, failures)
    with open(os.path.join(staged, "lib/pkgconfig/zavostrel.pc"), encoding="utf-8") as f:
        if "prefix=${pcfiledir}/../..\n" not in f.read():
            failures.append("zavostrel.pc does not find its prefix from its own folder")
    # From the copies of the examples that the tree itself holds; the staged
    # tree is found where it lies, without --define-prefix.
    installed_examples = os.path.join(staged, "share/doc/libzavostrel-dev/examples")
    build_with_pkg_config(staged, installed_examples, os.path.join(a.work, "pc-destdir"),
                          a.vectors, failures, define_prefix=False)
    build_with_cmake(staged, installed_examples, os.path.join(a.work, "cmake-static"), a.vectors,
                     failures, static=True)

    finish(failures, "installed trees complete; examples built through pkg-config and "
           "find_package (shared and static) give the vector output")


if __name__ == "__main__":
    main()
