#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Builds the 64-bit Windows zip with CPack and checks it as a user unpacks it,
in a Wine prefix made afresh for the run (nothing of the build on its path):

  - the zip holds exactly the files it should, and no file in it names the
    build or source tree;
  - every DLL that a program or DLL of it imports lies beside it or is one of
    Windows' own, and the LV2 plug-in's DLL exports lv2_descriptor alone;
  - bin\\zavenc.exe encodes a WAV file to the bytes the native zavenc gives
    for it, and exits with the status its README.txt gives for a usage, an
    input and an output problem (leaving an existing output alone unless -f);
  - bin\\zavdec.exe decodes the vector output to a 6.1 file;
  - bin\\zavprobe.exe check passes, and from bin\\ with
    --module ..\\module\\zavostrel.flt too;
  - module\\zavhost.exe encodes the vector input with the module to the
    vector output;
  - the examples, built by the mingw-w64 compiler from the zip's
    examples\\CMakeLists.txt against its lib\\ and include\\ alone (with the
    DLL and with the static library), encode the vector input to the vector
    output;
  - the plug-in tests pass against the unpacked LV2 bundle, and the VST3
    host's tests against the unpacked VST3 bundle, whose module exports its
    three entry points alone;
  - it is reproducible: every PE file carries no time or SOURCE_DATE_EPOCH's
    (which the build's objcopy and cpack's strip write), every entry has it,
    and every program and DLL of the project carries a version resource with
    the project's version.

The tools and the module are checked when the zip is to hold them (--tool,
--module). When it holds zavenc.exe but the native zavenc is absent, every
other check runs and the test ends as skipped (77).

usage: check_win64_zip.py --cpack CPACK --build DIR --source DIR --objdump OBJDUMP
           --version V --vectors DIR --wine-run SCRIPT --cmake CMAKE --cc CC --cxx CXX
           --native-zavenc FILE --lv2-test test_lv2.exe --source-date-epoch SECONDS
           [--tool NAME ...] [--module] [--vst3-test test_vst3.exe]
"""
import argparse
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile

from unpacked_tests import run_against_unpacked

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "plugin"))
from check_module_tables import tables  # noqa: E402

SKIPPED = 77

# Windows' own DLLs, which every Windows has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ole32.dll", "ws2_32.dll", "bcrypt.dll", "ntdll.dll", "shlwapi.dll"}

# The dependency DLLs the tools load, and the libraries whose copyright files
# ship with them: libsndfile's DLL carries libogg, libvorbis, flac and opus.
TOOL_DLLS = ["libsndfile-1.dll", "libsoxr.dll", "libmpg123-0.dll", "libmp3lame-0.dll"]
TOOL_LIBRARIES = ["libsndfile", "libogg", "libvorbis", "flac", "opus", "libsoxr", "mpg123", "lame"]


# The VST3 bundle, as VST3 lays it out, and its module's exports.
VST3_BUNDLE = "vst3/zavostrel.vst3"
VST3_EXPORTS = ["ExitDll", "GetPluginFactory", "InitDll"]


class RunFailed(Exception):
    """A command that failed, which ends the check it belongs to."""


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise RunFailed(f"failed ({result.returncode}): {' '.join(command)}\n"
                        f"{result.stdout[-3000:]!r}\n{result.stderr[-3000:]!r}")
    return result.stdout


def expected_files(a, licence_texts):
    """The zip's files, relative to its top folder, as its README.txt lists them."""
    files = ["LICENSE.txt", "README.txt", "bin/libzavostrel-1.dll", "lib/libzavostrel.a",
             "lib/libzavostrel.dll.a", "lib/pkgconfig/zavostrel.pc",
             "lib/cmake/zavostrel/zavostrelConfig.cmake",
             "lib/cmake/zavostrel/zavostrelConfigVersion.cmake",
             "lib/cmake/zavostrel/zavostrelTargets.cmake",
             "include/zavostrel/zavostrel.h", "include/zavostrel/zavostrel_version.h",
             "lv2/zavostrel.lv2/zavostrel.dll", "lv2/zavostrel.lv2/manifest.ttl",
             "lv2/zavostrel.lv2/zavostrel.ttl", "lv2/zavostrel.lv2/zavostrel-monitor.dll",
             "lv2/zavostrel.lv2/zavostrel-monitor.ttl",
             "lv2/zavostrel.lv2/zavostrel-monitor-5-1.ttl", "examples/CMakeLists.txt", "examples/mixer.c",
             "examples/encode_raw.cpp", "licenses/mingw-w64.txt"]
    libraries = ["mingw-w64"]
    files += [f"bin/{tool}.exe" for tool in a.tool]
    if a.tool:
        files += [f"bin/{dll}" for dll in TOOL_DLLS]
        libraries += TOOL_LIBRARIES
    if "zavprobe" in a.tool:
        libraries.append("fftw3")
    if a.module:
        files += ["module/zavostrel.flt", "module/zavhost.exe", "module/zav32.dll"]
    if a.vst3_test:
        files += [f"{VST3_BUNDLE}/Contents/x86_64-win/zavostrel.vst3",
                  f"{VST3_BUNDLE}/Contents/Resources/moduleinfo.json",
                  "licenses/vst3-pluginterfaces.txt"]
    files += [f"licenses/{name}.txt" for name in libraries if name != "mingw-w64"]
    files += [f"licenses/{name}.txt" for name in licence_texts]
    return sorted(files), libraries


def referred_licences(folder, libraries):
    """The licence texts that the libraries' copyright files refer to."""
    names = set()
    for library in libraries:
        path = os.path.join(folder, "licenses", f"{library}.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                names.update(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])",
                                        f.read()))
    return names


def check_files(a, members, folder, failures):
    top = f"zavostrel-{a.version}-win64/"
    outside = [m for m in members if not m.startswith(top)]
    if outside:
        failures.append(f"files outside {top}: {outside}")
    got = sorted(m[len(top):] for m in members if m.startswith(top))
    # The CMake package's per-configuration file is named for the build type.
    per_config = r"lib/cmake/zavostrel/zavostrelTargets-\w+\.cmake"
    got_configs = [f for f in got if re.fullmatch(per_config, f)]
    got = [f for f in got if f not in got_configs]
    if len(got_configs) != 1:
        failures.append(f"the CMake package has the configuration files {got_configs}")
    _, libraries = expected_files(a, [])
    expected, _ = expected_files(a, sorted(referred_licences(folder, libraries)))
    for name in sorted(set(expected) - set(got)):
        failures.append(f"the zip lacks {name}")
    for name in sorted(set(got) - set(expected)):
        failures.append(f"the zip holds {name}, which it should not")

    # No file names a folder of the machine that built it (the binaries are
    # stripped of their debugging information); the texts are Windows texts
    # (CRLF).
    trees = [os.path.realpath(p).encode() for p in (a.build, a.source)]
    for name in got + got_configs:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for tree in trees:
            if tree in data:
                failures.append(f"{name} names {tree.decode()}")
        text = b"\0" not in data and name.endswith(".txt") and not name.startswith("examples/")
        if text and b"\n" in data.replace(b"\r\n", b""):
            failures.append(f"{name} has line ends other than CRLF")
    return got


# The project's own PE files, which carry its version resource; the others
# are the dependencies' DLLs, built as their projects build them.
OWN_PE = re.compile(r"(bin/(zav\w*\.exe|libzavostrel-\d+\.dll)|module/.*|lv2/.*\.dll|"
                    r"vst3/.*\.vst3)$")


def check_reproducible(a, folder, files, zip_infos, failures):
    """No link time in a PE header, one fixed time on every entry, and the
    version resource in the project's binaries."""
    for name in files:
        if not name.endswith((".exe", ".dll", ".flt", ".vst3")):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        (stamp,) = struct.unpack_from("<I", data, pe + 8)
        # none (the linker's), or SOURCE_DATE_EPOCH's (objcopy's and strip's)
        if data[pe:pe + 4] != b"PE\0\0" or stamp not in (0, int(a.source_date_epoch)):
            failures.append(f"{name} carries the time {stamp:#x} in its PE header, not "
                            f"SOURCE_DATE_EPOCH's")
        if OWN_PE.match(name):
            version = re.compile(re.escape("ProductVersion\0".encode("utf-16-le")) +
                                 b"(\0\0)?" + re.escape(a.version.encode("utf-16-le")))
            if not version.search(data):
                failures.append(f"{name} has no version resource with {a.version}")
    # a zip's times are local times, to two seconds
    expected = time.localtime(int(a.source_date_epoch))[:6]
    expected = expected[:5] + (expected[5] // 2 * 2,)
    times = sorted({i.date_time for i in zip_infos})
    if times != [expected]:
        failures.append(f"the zip's entries have the times {times[:3]}, not {expected} alone")


def check_imports(a, folder, files, failures):
    """Every DLL imported by a PE file is beside it or a system DLL; bin and
    lv2 hold 64-bit images, module 32-bit ones."""
    for name in files:
        if not name.endswith((".exe", ".dll", ".flt", ".vst3")):
            continue
        dump = run([a.objdump, "-p", os.path.join(folder, name)], text=True)
        magic = "010b" if name.startswith("module/") else "020b"
        if not re.search(rf"^Magic\s+{magic}\b", dump, re.M):
            failures.append(f"{name} is not a {'32' if magic == '010b' else '64'}-bit image")
        beside = {os.path.basename(f).lower() for f in files
                  if os.path.dirname(f) == os.path.dirname(name)}
        imports, exports = tables(dump)
        for dll in sorted(imports):
            if dll.lower() not in beside and dll.lower() not in SYSTEM_DLLS:
                failures.append(f"{name} imports {dll}, which is neither beside it nor a "
                                f"system DLL")
        # The plug-in's DLL shows a host its entry and nothing else.
        if name.startswith("lv2/") and exports != ["lv2_descriptor"]:
            failures.append(f"{name} exports {exports}, not lv2_descriptor alone")
        if name.startswith("vst3/") and sorted(exports) != VST3_EXPORTS:
            failures.append(f"{name} exports {exports}, not {VST3_EXPORTS} alone")


def wave_file(path, samples, channels, rate, mask):
    """A WAVE_FORMAT_EXTENSIBLE file of 16-bit samples (interleaved)."""
    data = struct.pack(f"<{len(samples)}h", *samples)
    pcm = b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * 2 * channels, 2 * channels,
                      16, 22, 16, mask) + pcm
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def check_zavenc(a, wine, folder, work, failures):
    """zavenc.exe against the native zavenc; False when that is absent."""
    zavenc = os.path.join(folder, "bin", "zavenc.exe")
    # The vector input at 16 bits (s >> 11), seven channels FL FR C LFE BL BR BC.
    with open(os.path.join(a.vectors, "mix_input.raw"), "rb") as f:
        raw = f.read()
    samples = [max(-32768, min(32767, s >> 11)) for s in struct.unpack(f"<{len(raw) // 4}i", raw)]
    wave_file(os.path.join(work, "in.wav"), samples, 7, 48000, 0x13F)
    for name in ("out.wav", "native.wav"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    run(wine + [zavenc, "in.wav", "out.wav"], cwd=work)

    # The exit statuses, each with nothing written over: 1 usage, 2 input,
    # 3 output (an existing file without -f); -n skips the existing file and
    # -f replaces it.
    with open(os.path.join(work, "out.wav"), "rb") as f:
        encoded = f.read()
    with open(os.path.join(work, "text.wav"), "w") as f:
        f.write("not a sound\n")
    for args, status in ((["--no-such-option", "in.wav", "x.wav"], 1),
                         (["missing.wav", "x.wav"], 2),
                         (["text.wav", "x.wav"], 2),
                         (["in.wav", "out.wav"], 3),
                         (["-n", "in.wav", "out.wav"], 0),
                         (["-f", "in.wav", "out.wav"], 0)):
        with open(os.path.join(work, "out.wav"), "wb") as f:
            f.write(b"the user's own file")
        result = subprocess.run(wine + [zavenc] + args, cwd=work, capture_output=True)
        if result.returncode != status:
            failures.append(f"zavenc.exe {' '.join(args)} exits with {result.returncode}, "
                            f"not {status}: {result.stderr[-500:]!r}")
        if os.path.exists(os.path.join(work, "x.wav")):
            failures.append(f"zavenc.exe {' '.join(args)} wrote x.wav")
        with open(os.path.join(work, "out.wav"), "rb") as f:
            kept = f.read() == b"the user's own file"
        if kept != (args[0] != "-f"):
            failures.append(f"zavenc.exe {' '.join(args)} "
                            f"{'left' if kept else 'changed'} the existing out.wav")
    with open(os.path.join(work, "out.wav"), "rb") as f:
        if f.read() != encoded:
            failures.append("zavenc.exe -f wrote other bytes than the first run")

    if not os.path.exists(a.native_zavenc):
        print(f"no native zavenc at {a.native_zavenc}: zavenc.exe's output is not compared")
        return False
    run([a.native_zavenc, "in.wav", "native.wav"], cwd=work)
    if not filecmp.cmp(os.path.join(work, "out.wav"), os.path.join(work, "native.wav"),
                       shallow=False):
        failures.append("zavenc.exe's output differs from the native zavenc's")
    else:
        print(f"zavenc.exe: {len(encoded)} bytes, as the native zavenc writes them")
    # README.txt's first encode, --demo, from bin\; the demo's 6.1 source, and
    # its encoding: each the native zavenc --demo's file.
    for name in ("demo61.wav", "stereo.wav", "demo.wav"):
        for place in (work, os.path.join(folder, "bin")):
            if os.path.exists(os.path.join(place, name)):
                os.remove(os.path.join(place, name))
    run(wine + ["zavenc.exe", "--demo", "demo.wav"], cwd=os.path.join(folder, "bin"))
    shutil.move(os.path.join(folder, "bin", "demo.wav"), os.path.join(work, "bin_demo.wav"))
    run(wine + [zavenc, "--demo-source", "demo61.wav"], cwd=work)
    run(wine + [zavenc, "demo61.wav", "stereo.wav"], cwd=work)
    run([a.native_zavenc, "--demo", "demo.wav"], cwd=work)
    if not filecmp.cmp(os.path.join(work, "stereo.wav"), os.path.join(work, "demo.wav"),
                       shallow=False):
        failures.append("zavenc.exe's encoding of its --demo-source differs from the native "
                        "zavenc --demo")
    if not filecmp.cmp(os.path.join(work, "bin_demo.wav"), os.path.join(work, "demo.wav"),
                       shallow=False):
        failures.append("zavenc.exe --demo differs from the native zavenc --demo")
    return True


def check_examples(a, wine, folder, work, failures):
    """The examples from the zip, built against the zip alone, each variant."""
    expected = os.path.join(a.vectors, "mix_output.raw")
    bin_dir = "Z:" + os.path.join(folder, "bin").replace("/", "\\")
    # As README.txt compiles a program: gcc with the include folder and the
    # import library.
    gcc = os.path.join(work, "examples-gcc")
    os.makedirs(gcc, exist_ok=True)
    run([a.cc, "-std=c99", "-Iinclude", "examples/mixer.c", "lib/libzavostrel.dll.a", "-o",
         os.path.join(gcc, "mixer.exe")], cwd=folder)
    out = os.path.join(gcc, "mixer.raw")
    run(wine + [os.path.join(gcc, "mixer.exe"), os.path.join(a.vectors, "mix_input.raw"), out],
        env=dict(os.environ, WINEPATH=bin_dir))
    if not filecmp.cmp(out, expected, shallow=False):
        failures.append("examples (gcc): mixer.exe's output differs from the vector output")
    for variant, static in (("dll", "OFF"), ("static", "ON")):
        build = os.path.join(work, f"examples-{variant}")
        shutil.rmtree(build, ignore_errors=True)
        # The C++ example carries its runtime inside, as the tools do: a
        # MinGW program otherwise needs the compiler's DLLs beside it.
        run([a.cmake, "-S", os.path.join(folder, "examples"), "-B", build,
             "-DCMAKE_SYSTEM_NAME=Windows", f"-DCMAKE_C_COMPILER={a.cc}",
             f"-DCMAKE_CXX_COMPILER={a.cxx}", "-DCMAKE_EXE_LINKER_FLAGS=-static",
             f"-DCMAKE_PREFIX_PATH={folder}", f"-DZAVOSTREL_EXAMPLES_STATIC={static}"])
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            found = re.search(r"^zavostrel_DIR:PATH=(.*)$", f.read(), re.M)
        if not found or found.group(1) != os.path.join(folder, "lib", "cmake", "zavostrel"):
            failures.append(f"examples ({variant}): CMake found the package in "
                            f"{found and found.group(1)}")
        run([a.cmake, "--build", build])
        # The DLL from the zip's bin folder, on the path as a user puts it.
        env = dict(os.environ, WINEPATH=bin_dir) if variant == "dll" else None
        mixer_out = os.path.join(build, "mixer.raw")
        run(wine + [os.path.join(build, "mixer.exe"), os.path.join(a.vectors, "mix_input.raw"),
                    mixer_out], env=env)
        with open(os.path.join(a.vectors, "mix_input.raw"), "rb") as stdin:
            encoded = run(wine + [os.path.join(build, "encode_raw.exe")], stdin=stdin, env=env)
        with open(expected, "rb") as f:
            reference = f.read()
        with open(mixer_out, "rb") as f:
            if f.read() != reference:
                failures.append(f"examples ({variant}): mixer.exe's output differs from the "
                                f"vector output")
        if encoded != reference:
            failures.append(f"examples ({variant}): encode_raw.exe's output differs from the "
                            f"vector output")
        imports = run([a.objdump, "-p", os.path.join(build, "mixer.exe")], text=True)
        if ("libzavostrel-1.dll" in imports) != (variant == "dll"):
            failures.append(f"examples ({variant}): mixer.exe's imports are {imports!r}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--source", "--objdump", "--version", "--vectors",
                   "--wine-run", "--cmake", "--cc", "--cxx", "--native-zavenc", "--lv2-test",
                   "--source-date-epoch"):
        parser.add_argument(option, required=True)
    parser.add_argument("--tool", action="append", default=[])
    parser.add_argument("--module", action="store_true")
    parser.add_argument("--vst3-test")
    a = parser.parse_args()
    work = os.path.join(a.build, "win64-zip-test")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run([a.cpack, "-G", "ZIP", "--config", os.path.join(a.build, "CPackConfig.cmake"),
         "-B", os.path.join(work, "package")])
    archive = os.path.join(work, "package", f"zavostrel-{a.version}-win64.zip")
    unpacked = os.path.join(work, "unpacked")
    with zipfile.ZipFile(archive) as z:
        members = sorted(i.filename for i in z.infolist() if not i.is_dir())
        zip_infos = z.infolist()
        z.extractall(unpacked)
        size = sum(i.file_size for i in z.infolist())
    print(f"{archive}: {os.path.getsize(archive)} bytes, {size} unpacked, {len(members)} files")
    folder = os.path.join(unpacked, f"zavostrel-{a.version}-win64")
    failures = []
    files = check_files(a, members, folder, failures)
    check_imports(a, folder, files, failures)
    check_reproducible(a, folder, files, zip_infos, failures)
    with open(os.path.join(folder, "README.txt"), encoding="utf-8") as f:
        readme = f.read()
    for top in sorted({f.split("/")[0] for f in files if "/" in f}):
        if f"{top}\\" not in readme:
            failures.append(f"README.txt does not describe {top}\\")
    gpl = r"zavprobe\.exe is under the GNU General\s+Public License"
    if "zavprobe" in a.tool and not re.search(gpl, readme):
        failures.append("README.txt does not say that zavprobe.exe is under the GPL")

    # A Wine prefix of its own, made for this run. Each check goes on after
    # another's failed command.
    wine = [a.wine_run, os.path.join(work, "wineprefix")]
    compared = []

    def zavenc():
        compared.append(check_zavenc(a, wine, folder, work, failures))

    def zavprobe():
        program = os.path.join(folder, "bin", "zavprobe.exe")
        run(wine + [program, "check"], cwd=work)
        if a.module:
            run(wine + [program, "check", "--module", "..\\module\\zavostrel.flt"],
                cwd=os.path.join(folder, "bin"))
        print("zavprobe.exe check: passes" + (", with the module too" if a.module else ""))

    def zavdec():
        # The vector output (the encoder's stereo) decoded to 6.1: seven
        # channels of 32-bit float as long as the input, in a WAVE_FORMAT_
        # EXTENSIBLE file with the 6.1 mask.
        with open(os.path.join(a.vectors, "mix_output.raw"), "rb") as f:
            raw = f.read()
        stereo = list(struct.unpack(f"<{len(raw) // 2}h", raw))
        wave_file(os.path.join(work, "encoded.wav"), stereo, 2, 48000, 0x3)
        if os.path.exists(os.path.join(work, "decoded.wav")):
            os.remove(os.path.join(work, "decoded.wav"))
        run(wine + [os.path.join(folder, "bin", "zavdec.exe"), "-q", "encoded.wav",
                    "decoded.wav"], cwd=work)
        with open(os.path.join(work, "decoded.wav"), "rb") as f:
            decoded = f.read()
        fmt = decoded.find(b"fmt ")
        channels, = struct.unpack("<H", decoded[fmt + 10:fmt + 12])
        mask, = struct.unpack("<I", decoded[fmt + 28:fmt + 32])
        data = decoded.find(b"data")
        size, = struct.unpack("<I", decoded[data + 4:data + 8])
        if (channels, mask, size) != (7, 0x13F, len(stereo) // 2 * 7 * 4):
            failures.append(f"bin\\zavdec.exe wrote {channels} channels, mask {mask:#x}, "
                            f"{size} bytes of audio")
        else:
            print(f"zavdec.exe: the vector output decoded to 6.1, {size} bytes of audio")

    def module():
        out = os.path.join(work, "module.raw")
        run(wine + [os.path.join(folder, "module", "zavhost.exe"), "encode",
                    os.path.join(folder, "module", "zavostrel.flt"),
                    os.path.join(a.vectors, "mix_input.raw"), out])
        if not filecmp.cmp(out, os.path.join(a.vectors, "mix_output.raw"), shallow=False):
            failures.append("module\\zavhost.exe with the module: the output differs from the "
                            "vector output")

    checks = [zavenc] if "zavenc" in a.tool else []
    checks += [zavprobe] if "zavprobe" in a.tool else []
    checks += [zavdec] if "zavdec" in a.tool else []
    checks += [module] if a.module else []
    checks.append(lambda: check_examples(a, wine, folder, work, failures))
    checks.append(lambda: run_against_unpacked(wine, a.lv2_test, "ZAV_TEST_LV2_BUNDLE",
                                               os.path.join(folder, "lv2", "zavostrel.lv2"),
                                               "LV2 bundle", failures))
    if a.vst3_test:
        checks.append(lambda: run_against_unpacked(wine, a.vst3_test, "ZAV_TEST_VST3_BUNDLE",
                                                   os.path.join(folder, *VST3_BUNDLE.split("/")),
                                                   "VST3 bundle", failures))
    for check in checks:
        try:
            check()
        except RunFailed as e:
            failures.append(str(e))

    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    if False in compared:
        sys.exit(SKIPPED)
    print(f"{archive}: complete, and every check passes in a new Wine prefix")


if __name__ == "__main__":
    main()
