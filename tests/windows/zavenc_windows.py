# SPDX-License-Identifier: Zlib
"""zavenc.exe, zavdec.exe and zavprobe.exe under Wine against the Linux
build's bytes.

    zavenc_windows.py --wine "WINE-RUN PREFIX" --exe ZAVENC.EXE --native ZAVENC
                      --vectors DIR GROUP
    zavenc_windows.py --wine ... --exe ZAVDEC.EXE --native ZAVDEC --vectors DIR zavdec
    zavenc_windows.py --wine ... --exe ZAVPROBE.EXE --native ZAVPROBE
                      [--plugin DIR] GROUP

Python runs here; only the .exe goes through Wine (whose wrapper keeps a
Windows program's exit status). Each group runs the same command lines with
the Linux tool and the Windows one, in folders of their own, and compares the
files written, the exit status and the messages. Exit status 77 (skipped)
when the Linux tool, or for the module run the 32-bit module, is absent.
"""
import argparse
import array
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "zavenc"))
from wavtest import FAILURES, check, ffmpeg, write_wav  # noqa: E402

SKIP = 77
ARGS = None


def run_native(cwd, *args, stdin=None, stdout=None):
    """(exit status, stdout bytes, stderr text) of the Linux tool."""
    return _run([ARGS.native], cwd, args, stdin, stdout)


def run_windows(cwd, *args, stdin=None, stdout=None):
    """(exit status, stdout bytes, stderr text) of the .exe under Wine."""
    return _run([*ARGS.wine.split(), ARGS.exe], cwd, args, stdin, stdout)


def _run(command, cwd, args, stdin, stdout):
    """stdin: a file in cwd to read, "|NAME" to send NAME through a pipe;
    stdout: a file in cwd to write into, else a pipe."""
    if stdout:
        with open(os.path.join(cwd, stdout), "wb") as sink:
            result = subprocess.run([*command, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=sink, stderr=subprocess.PIPE, timeout=300)
        return (result.returncode, b"",
                result.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))
    if stdin and stdin.startswith("|"):  # through a pipe
        data = open(os.path.join(cwd, stdin[1:]), "rb").read()
        result = subprocess.run([*command, *args], cwd=cwd, input=data, capture_output=True,
                                timeout=300)
    else:
        source = open(os.path.join(cwd, stdin), "rb") if stdin else subprocess.DEVNULL
        try:
            result = subprocess.run([*command, *args], cwd=cwd, stdin=source,
                                    capture_output=True, timeout=300)
        finally:
            if stdin:
                source.close()
    return (result.returncode, result.stdout,
            result.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def run_cmd(cwd, line):
    """(exit status, stdout bytes, stderr text) of line run by cmd.exe under
    Wine, as a user types it; TOOL in it stands for the .exe."""
    exe = "Z:" + os.path.abspath(ARGS.exe).replace("/", "\\")
    script = os.path.join(cwd, "run.cmd")
    with open(script, "w", newline="\r\n") as f:
        f.write("@echo off\n" + line.replace("TOOL", f'"{exe}"') + "\nexit /b %errorlevel%\n")
    try:
        result = subprocess.run([*ARGS.wine.split(), "cmd", "/c", "run.cmd"], cwd=cwd,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    finally:
        os.remove(script)
    return (result.returncode, result.stdout,
            result.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def same_as_typed(base, label, line, args, inputs):
    """line run by cmd.exe (its wildcards left to the tool) against the Linux
    tool given args, the names a shell would have made of them: the same
    status, messages (Windows' '\\' read as '/'), standard output and files."""
    folders = []
    for side in ("linux", "windows"):
        folder = os.path.join(base, label, side)
        folders.append(folder)
        for name in inputs:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            shutil.copy(os.path.join(base, os.path.basename(name)), os.path.join(folder, name))
    rc_l, out_l, err_l = run_native(folders[0], *args)
    rc_w, out_w, err_w = run_cmd(folders[1], line)
    check(rc_l == rc_w, f"{label}: exit status {rc_w} on Windows, {rc_l} on Linux: {err_w}")
    check(err_l == err_w.replace("\\", "/"),
          f"{label}: messages differ:\nLinux:   {err_l!r}\nWindows: {err_w!r}")
    check(out_l == out_w.replace(b"\\", b"/"), f"{label}: standard output differs")
    check_same_files(label, listing(folders[0]), listing(folders[1]))
    return rc_w, out_w, err_w


def listing(folder):
    """Every file under folder, relative, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = open(path, "rb").read()
    return files


def flac_samples(data):
    """The samples a FLAC file's bytes hold, as ffmpeg decodes them."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-f", "flac", "-i", "-", "-f", "s32le", "-"],
                            input=data, capture_output=True, timeout=120)
    check(result.returncode == 0, f"ffmpeg cannot decode a FLAC file: {result.stderr}")
    return result.stdout


def without_peak_time(data):
    """An RF64 file's bytes with its PEAK chunk's time of writing (the chunk's
    second word) zeroed: libsndfile's RF64 writer puts the chunk into a float
    file even when asked not to."""
    at = data.find(b"PEAK", 0, 4096)
    return data if at < 0 else data[:at + 12] + bytes(4) + data[at + 16:]


def check_same_files(label, files_l, files_w):
    """The same files, name for name, in the Linux and the Windows run's
    folders (listing's name -> bytes): FLAC files that zavdec writes from
    floats by their samples, since libFLAC's choice of coding for 24 bits is
    not the same bits on both; RF64 files but for PEAK's time of writing."""
    check(sorted(files_l) == sorted(files_w),
          f"{label}: files {sorted(files_w)} on Windows, {sorted(files_l)} on Linux")
    for name in sorted(set(files_l) & set(files_w)):
        same = files_l[name] == files_w[name]
        if not same and name.endswith(".flac") and "zavdec" in os.path.basename(ARGS.exe):
            same = flac_samples(files_l[name]) == flac_samples(files_w[name])
        if not same and name.endswith(".rf64"):
            same = without_peak_time(files_l[name]) == without_peak_time(files_w[name])
        check(same, f"{label}: {name} differs from Linux's")


def same_run(base, label, args, inputs, stdin=None, setup=None, stdout=None):
    """Runs args in two copies of the folder of inputs, natively and under
    Wine: the same status, messages, standard output and files afterwards
    (FLAC files that zavdec writes from floats: the same samples, since
    libFLAC's choice of coding for 24 bits is not the same bits on both)."""
    results = []
    for side, runner in (("linux", run_native), ("windows", run_windows)):
        folder = os.path.join(base, label, side)
        os.makedirs(folder)
        for name in inputs:
            shutil.copy(os.path.join(base, name), os.path.join(folder, name))
        if setup:
            setup(folder)
        rc, out, err = runner(folder, *args, stdin=stdin, stdout=stdout)
        results.append((rc, out, err, listing(folder)))
    (rc_l, out_l, err_l, files_l), (rc_w, out_w, err_w, files_w) = results
    # Windows writes its paths with '\\', Linux with '/'; a --name pattern
    # suggested is quoted for the system's shells (cmd.exe and PowerShell take
    # double quotes)
    err_w = re.sub(r'--name "([^"]*)"', r"--name '\1'", err_w.replace("\\", "/"))
    check(rc_l == rc_w, f"{label}: exit status {rc_w} on Windows, {rc_l} on Linux: {err_w}")
    check(err_l == err_w, f"{label}: messages differ:\nLinux:   {err_l!r}\nWindows: {err_w!r}")
    check(out_l == out_w, f"{label}: standard output differs ({len(out_w)} bytes, {len(out_l)})")
    check_same_files(label, files_l, files_w)
    return results


def sources(base):
    """The inputs the table encodes: 6.1 in WAV of three sample formats, and
    FLAC, Ogg Vorbis, Opus and MP3 that ffmpeg makes of it. Names the files."""
    tone = ("aevalsrc=sin(2*PI*220*t)|sin(2*PI*330*t)|0.6*sin(2*PI*440*t)|0.3*sin(2*PI*55*t)"
            "|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|0.4*sin(2*PI*770*t):s=48000:d=1.5")
    layout = ["-channel_layout", "6.1"]
    ffmpeg("-f", "lavfi", "-i", tone, *layout, "-c:a", "pcm_s16le", os.path.join(base, "s16.wav"))
    ffmpeg("-f", "lavfi", "-i", tone, *layout, "-c:a", "pcm_s24le", os.path.join(base, "s24.wav"))
    ffmpeg("-f", "lavfi", "-i", tone, *layout, "-c:a", "pcm_f32le", os.path.join(base, "f32.wav"))
    wav = os.path.join(base, "s24.wav")
    ffmpeg("-i", wav, "-c:a", "flac", os.path.join(base, "in.flac"))
    ffmpeg("-i", wav, "-c:a", "libvorbis", "-q:a", "4", os.path.join(base, "in.ogg"))
    ffmpeg("-i", wav, "-c:a", "libopus", "-b:a", "256k", os.path.join(base, "in.opus"))
    # MP3 holds two channels at most: a stereo mix, given its speakers
    ffmpeg("-i", wav, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k",
           os.path.join(base, "in.mp3"))
    ffmpeg("-i", wav, "-metadata", "title=Kanał", "-metadata", "artist=Zespół",
           "-c:a", "pcm_s16le", os.path.join(base, "tagged.wav"))
    return ["s16.wav", "s24.wav", "f32.wav", "in.flac", "in.ogg", "in.opus", "in.mp3",
            "tagged.wav"]


def vector_source(path):
    """The vectors' mix input as a 7-channel 32-bit WAV (as test_zavenc.py's
    vectors group makes it)."""
    raw = array.array("i", open(os.path.join(ARGS.vectors, "mix_input.raw"), "rb").read())
    samples = [max(-(1 << 31), min((1 << 31) - 1, s * 32)) for s in raw]
    write_wav(path, 7, samples, bits=32, mask=0x13F)


# One row per case: a label, the input, zavenc's arguments around it (IN
# stands for the input, OUT for the output's name).
TABLE = [
    ("s16 to wav", "s16.wav", ["-q", "IN", "out.wav"]),
    ("s24 to flac", "s24.wav", ["-q", "IN", "out.flac"]),
    ("f32 to aiff", "f32.wav", ["-q", "IN", "out.aiff"]),
    ("flac to caf", "in.flac", ["-q", "IN", "out.caf"]),
    ("ogg to w64", "in.ogg", ["-q", "IN", "out.w64"]),
    ("opus to rf64", "in.opus", ["-q", "IN", "out.rf64"]),
    ("mp3 to au", "in.mp3", ["-q", "--channels", "FL,FR", "IN", "out.au"]),
    ("s24 to raw", "s24.wav", ["-q", "IN", "out.raw"]),
    ("s24 to ogg", "s24.wav", ["-q", "IN", "out.ogg"]),
    ("rate", "s24.wav", ["-q", "--rate", "44100", "IN", "out.wav"]),
    ("loop", "s16.wav", ["-q", "--loop", "IN", "out.wav"]),
    ("loop range at a rate", "in.flac", ["-q", "--loop", "0.25:1.25", "--rate", "32000", "IN",
                                         "out.wav"]),
    ("gain", "f32.wav", ["-q", "--gain", "-6", "IN", "out.wav"]),
    ("metadata", "tagged.wav", ["-q", "IN", "out.wav"]),
    ("metadata into flac", "tagged.wav", ["-q", "IN", "out.flac"]),
    ("messages", "s16.wav", ["-v", "IN", "out.wav"]),
]


def test_bytes(base):
    names = sources(base)
    vector_source(os.path.join(base, "vector.wav"))
    expected = open(os.path.join(ARGS.vectors, "mix_output.raw"), "rb").read()
    results = same_run(base, "vector", ["-q", "vector.wav", "out.raw"], ["vector.wav"])
    check(results[1][3].get("out.raw") == expected, "vector: out.raw equals mix_output.raw")
    for label, source, args in TABLE:
        assert source in names
        same_run(base, label, [source if a == "IN" else a for a in args], [source])


def test_pipes(base):
    sources(base)
    for name in ["s16.wav", "in.flac"]:
        same_run(base, f"{name} from a pipe", ["-q", "-", "out.wav"], [name], stdin="|" + name)
        same_run(base, f"{name} as standard input", ["-q", "-", "out.wav"], [name], stdin=name)
    same_run(base, "wav into a pipe", ["-q", "s24.wav", "-"], ["s24.wav"])
    same_run(base, "standard output into a file", ["-q", "s24.wav", "-"], ["s24.wav"],
             stdout="out.wav")
    same_run(base, "flac into a pipe", ["-q", "-t", "flac", "in.ogg", "-"], ["in.ogg"])
    same_run(base, "caf refused in a pipe", ["-q", "-t", "caf", "s16.wav", "-"], ["s16.wav"])
    # A reader that closes the pipe early: on Linux SIGPIPE ends zavenc
    # without a word (status -SIGPIPE here, 141 in a shell), as any program in
    # a pipeline; Windows has no such signal, and zavenc.exe says what
    # happened, in one line (the system's own text, where libsndfile writes
    # AU itself, without its CR LF), with status 3, the output's.
    sources(base)
    closing = "the program reading the pipe closed it before the end; the rest is not written"
    for container, said in [("wav", closing), ("flac", closing), ("au", None)]:
        results = {}
        for side, command in (("linux", [ARGS.native]),
                              ("windows", [*ARGS.wine.split(), ARGS.exe])):
            folder = os.path.join(base, f"closed early {container}", side)
            os.makedirs(folder)
            shutil.copy(os.path.join(base, "s24.wav"), folder)
            proc = subprocess.Popen([*command, "-t", container, "s24.wav", "-"], cwd=folder,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            proc.stdout.read(1000)
            proc.stdout.close()
            err = proc.stderr.read().decode("utf-8", "replace").replace("\r\n", "\n")
            results[side] = (proc.wait(timeout=300), err, sorted(os.listdir(folder)))
        check(results["linux"] == (-signal.SIGPIPE, "", ["s24.wav"]),
              f"{container}, reader closed early, Linux: {results['linux']}")
        rc, err, files = results["windows"]
        lines = err.split("\n")
        check(rc == 3 and files == ["s24.wav"] and len(lines) == 2 and lines[1] == "" and
              lines[0].startswith("zavenc: standard output: error: cannot write: ") and
              "\r" not in err and not lines[0].endswith(".") and
              (said is None or lines[0].endswith(said)),
              f"{container}, reader closed early, Windows: exit {rc}: {err!r} {files}")


def test_batch(base):
    names = ["s16.wav", "in.flac", "in.ogg"]
    sources(base)
    # one file at a time, so that the messages come in one order
    same_run(base, "batch", ["-j", "1", "-o", "out", *names], names)
    same_run(base, "batch as flac", ["-q", "-t", "flac", "-o", "out", *names], names)
    same_run(base, "batch again", ["-j", "1", "-n", "-o", "out", *names], names,
             setup=lambda folder: run_native(folder, "-q", "-o", "out", names[0]))


def test_overwrite(base):
    sources(base)

    def existing(folder):
        with open(os.path.join(folder, "out.wav"), "wb") as f:
            f.write(b"the user's own file")

    def damaged(folder):
        existing(folder)
        with open(os.path.join(folder, "bad.wav"), "wb") as f:
            f.write(b"RIFF\x10\0\0\0WAVEjunk")

    def stale(folder):
        # what a run killed before its rename leaves, for this output and
        # under the short name; another output's stays
        for name in [".out.wav.0123456789abcdef.zavenc-part", ".fedcba9876543210.zavenc-part",
                     ".other.wav.0123456789abcdef.zavenc-part"]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"left by a killed run")

    for label, args, setup in [
        ("stale temporary files", ["-q", "s16.wav", "out.wav"], stale),
        ("refused without -f", ["s16.wav", "out.wav"], existing),
        ("replaced with -f", ["-f", "s16.wav", "out.wav"], existing),
        ("skipped with -n", ["-n", "s16.wav", "out.wav"], existing),
        ("kept on a failure", ["-f", "bad.wav", "out.wav"], damaged),
        ("an input as output", ["-f", "s16.wav", "./s16.wav"], None),
        ("an unknown extension", ["s16.wav", "out.xyz"], None),
        ("a missing input", ["none.wav", "out.wav"], None),
        ("no output folder", ["s16.wav", "no/such/out.wav"], None),
        ("a folder as output", ["s16.wav", "."], None),
        ("usage error", ["--rate", "fast", "s16.wav", "out.wav"], None),
    ]:
        results = same_run(base, label, args, ["s16.wav"], setup=setup)
        if setup is not None and label not in ("replaced with -f", "stale temporary files"):
            check(results[1][3].get("out.wav") == b"the user's own file",
                  f"{label}: the existing output is untouched")
        if setup is stale:
            check(sorted(results[1][3]) == [".other.wav.0123456789abcdef.zavenc-part", "out.wav",
                                            "s16.wav"], f"{label}: {sorted(results[1][3])}")


def test_interrupted(base):
    """The damaged-file watchdog (Windows has no child process to try an open
    in) ends the run as an interruption does: the
    message, no file left, status 0xC000013A (of which Wine passes on the
    low byte)."""
    sources(base)
    folder = os.path.join(base, "stalled")
    os.makedirs(folder)
    shutil.copy(os.path.join(base, "s16.wav"), os.path.join(folder, "stall.wav"))
    result = subprocess.run([*ARGS.wine.split(), ARGS.exe, "stall.wav", "out.wav"], cwd=folder,
                            capture_output=True, text=True, timeout=120,
                            env={**os.environ, "ZAVENC_TEST_HOOK": "stalled-open"})
    check(result.returncode == 0xC000013A & 0xFF and
          "stall.wav: libsndfile has not opened it in 1 s" in result.stderr and
          "zavenc: interrupted; unfinished output removed" in result.stderr and
          sorted(os.listdir(folder)) == ["stall.wav"],
          f"stalled open: exit {result.returncode}: {result.stderr}")


def test_held(base):
    """A temporary file that a running writer holds is no stale one: a second
    run into the same OUT leaves it, and the first (with -f) replaces the
    second's OUT with its own. The first
    run stops before its rename (the test hook; on Linux stopped until told
    to go on, on Windows for 10 s). The same on both systems."""
    sources(base)
    outputs = {}
    for side, command in (("linux", [ARGS.native]), ("windows", [*ARGS.wine.split(), ARGS.exe])):
        folder = os.path.join(base, "held-" + side)
        os.makedirs(folder)
        shutil.copy(os.path.join(base, "s16.wav"), folder)
        first = subprocess.Popen([*command, "-q", "-f", "s16.wav", "out.wav"], cwd=folder,
                                 stderr=subprocess.PIPE,
                                 env={**os.environ, "ZAVENC_TEST_HOOK": "stop-before-rename"})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not temporaries(folder):
            time.sleep(0.05)
        held = temporaries(folder)
        second = subprocess.run([*command, "-q", "-f", "--gain", "-6", "s16.wav", "out.wav"],
                                cwd=folder,
                                capture_output=True, text=True, timeout=120)
        check(held and second.returncode == 0 and temporaries(folder) == held,
              f"{side}: a held temporary file {held} stays while another run writes OUT "
              f"({second.returncode}: {second.stderr}; now {temporaries(folder)})")
        if side == "linux":
            first.send_signal(signal.SIGCONT)
        message = first.stderr.read().decode("utf-8", "replace")
        first.wait(timeout=120)
        check(first.returncode == 0, f"{side}: the first run ends well: {message}")
        outputs[side] = open(os.path.join(folder, "out.wav"), "rb").read()
        check(sorted(os.listdir(folder)) == ["out.wav", "s16.wav"],
              f"{side}: no temporary file left: {sorted(os.listdir(folder))}")
    plain = os.path.join(base, "plain")
    os.makedirs(plain)
    run_native(base, "-q", "s16.wav", "plain/out.wav")
    expected = open(os.path.join(plain, "out.wav"), "rb").read()
    check(outputs["linux"] == outputs["windows"] == expected,
          "the first run's OUT is in place on both systems")


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".zavenc-part"))


def test_names(base):
    sources(base)
    shutil.copy(os.path.join(base, "s16.wav"), os.path.join(base, "Łódź ü.wav"))
    same_run(base, "non-ASCII names", ["-q", "Łódź ü.wav", "wyjście ü.flac"], ["Łódź ü.wav"])
    same_run(base, "non-ASCII folder", ["-j", "1", "-o", "Dźwięki", "Łódź ü.wav", "s16.wav"],
             ["Łódź ü.wav", "s16.wav"])
    same_run(base, "non-ASCII name refused", ["Łódź ü.wav", "Łódź ü.wav"], ["Łódź ü.wav"])


def test_habits(base):
    """A batch typed in cmd.exe, whose wildcards zavenc.exe expands itself
    (a quoted one stays as typed), and paths shown as Windows writes them."""
    sources(base)
    for name in ["take1.wav", "take2.wav", "take10.wav"]:
        shutil.copy(os.path.join(base, "s16.wav"), os.path.join(base, name))
    inputs = ["in/s16.wav", "in/f32.wav", "in/in.flac", "in/in.ogg"]
    _, _, err = same_as_typed(base, "wildcards", r"TOOL -j 1 -o out in\*.wav in\*.flac",
                              ["-j", "1", "-o", "out", "in/f32.wav", "in/s16.wav", "in/in.flac"],
                              inputs)
    check("out\\f32.wav" in err and "/" not in err,
          f"wildcards: outputs named with '\\' alone: {err!r}")
    same_as_typed(base, "one character", "TOOL -q -o out take?.wav",
                  ["-q", "-o", "out", "take1.wav", "take2.wav"],
                  ["take1.wav", "take2.wav", "take10.wav"])
    _, out, _ = same_as_typed(base, "info of a path", r"TOOL --info in\s16.wav",
                              ["--info", "in/s16.wav"], ["in/s16.wav"])
    check(out.startswith(b"in\\s16.wav:\r\n") or out.startswith(b"in\\s16.wav:\n"),
          f"--info names the file as typed: {out[:40]!r}")
    for label, line, shown in [("quoted", r'TOOL -q "in\*.wav" x.wav', r"in\*.wav"),
                               ("no match", "TOOL -q none*.wav x.wav", "none*.wav")]:
        folder = os.path.join(base, label)
        os.makedirs(os.path.join(folder, "in"))
        shutil.copy(os.path.join(base, "s16.wav"), os.path.join(folder, "in", "s16.wav"))
        rc, _, err = run_cmd(folder, line)
        check(rc != 0 and err.startswith(f"zavenc: {shown}: error: cannot open") and
              not os.path.exists(os.path.join(folder, "x.wav")),
              f"{label}: the pattern is taken as the name typed: exit {rc}: {err!r}")
    # --name typed in cmd.exe: '\\' makes folders too; a ':' would name a
    # stream of a file, and is refused
    folder = os.path.join(base, "named")
    os.makedirs(os.path.join(folder, "in"))
    for name in ["s16.wav", "in.flac"]:
        shutil.copy(os.path.join(base, name), os.path.join(folder, "in", name))
    rc, _, err = run_cmd(folder,
                         r'TOOL -q -o out --name "{ext}\{stem}.wav" in\s16.wav in\in.flac')
    check(rc == 0 and
          sorted(listing(os.path.join(folder, "out"))) == ["flac/in.wav", "wav/s16.wav"],
          f"--name with '\\': exit {rc}: {err!r} {listing(os.path.join(folder, 'out'))}")
    rc, _, err = run_cmd(folder, r'TOOL -q -o out --name "{stem}:x.wav" in\s16.wav')
    check(rc == 1 and "a ':' names no file on Windows" in err,
          f"--name with ':': exit {rc}: {err!r}")
    # a name Windows keeps for a device, in any folder and with any extension,
    # is refused for that file alone (con.wav would go to the console)
    rc, _, err = run_cmd(folder, r'TOOL -q -o dev --name "{ext}\con.wav" in\s16.wav in\in.flac')
    check(rc == 3 and err.count("would be the device CON") == 2 and
          r"dev\wav\con.wav" in err and not os.path.exists(os.path.join(folder, "dev")),
          f"--name giving con.wav: exit {rc}: {err!r}")
    rc, _, err = run_cmd(folder, r'TOOL -q -o dev --name "{stem}.aux.wav" in\s16.wav')
    check(rc == 0 and sorted(listing(os.path.join(folder, "dev"))) == ["s16.aux.wav"],
          f"--name giving s16.aux.wav: exit {rc}: {err!r}")

    # README.txt's batch over a folder tree in cmd.exe
    same_as_typed(base, "tree", r'for /r sounds %%f in (*.wav) do TOOL -q "%%f" "%%~dpnf.flac"',
                  ["-q", "sounds/s16.wav", "sounds/s16.flac"], ["sounds/s16.wav"])
    tree = os.path.join(base, "tree", "windows", "sounds")
    check(sorted(os.listdir(tree)) == ["s16.flac", "s16.wav"], f"for /r: {os.listdir(tree)}")
    # NUL takes a WAV stream, as /dev/null does on Linux
    folder = os.path.join(base, "nul")
    os.makedirs(folder)
    shutil.copy(os.path.join(base, "s16.wav"), folder)
    for line in ["TOOL -q s16.wav NUL", "TOOL -q -t flac s16.wav NUL"]:
        rc, _, err = run_cmd(folder, line)
        check(rc == 0 and err == "" and sorted(os.listdir(folder)) == ["s16.wav"],
              f"{line}: exit {rc}: {err!r}, files {sorted(os.listdir(folder))}")
    # an output another program holds open (here cmd.exe, as zavenc's standard
    # input) is refused before the encode, and left as it was
    folder = os.path.join(base, "held open")
    os.makedirs(folder)
    shutil.copy(os.path.join(base, "s16.wav"), folder)
    with open(os.path.join(folder, "out.wav"), "wb") as f:
        f.write(b"the user's own file")
    rc, _, err = run_cmd(folder, "TOOL -f s16.wav out.wav < out.wav")
    check(rc == 3 and err == "zavenc: out.wav: error: is open in another program, which keeps it from "
          "being replaced; close it there and run again\n" and
          open(os.path.join(folder, "out.wav"), "rb").read() == b"the user's own file",
          f"held open: exit {rc}: {err!r}")


def test_console(base):
    """The console as zavenc.exe found it, once it ends: its output code page
    and standard error's mode (zavenc.exe sets UTF-8 and virtual-terminal
    sequences while it runs), seen by a program run after it in the same
    console, here Wine's on a pseudo-terminal."""
    import pty
    sources(base)
    state = os.path.join(base, "state.txt")
    probe = "Z:" + os.path.abspath(ARGS.console_state).replace("/", "\\")
    lines = [f'"{probe}" state.txt', "TOOL -q s16.wav out.wav", f'"{probe}" state.txt',
             "TOOL -q none.wav out2.wav", f'"{probe}" state.txt']
    exe = "Z:" + os.path.abspath(ARGS.exe).replace("/", "\\")
    with open(os.path.join(base, "run.cmd"), "w", newline="\r\n") as f:
        f.write("@echo off\n" + "\n".join(l.replace("TOOL", f'"{exe}"') for l in lines) + "\n")
    leader, follower = pty.openpty()
    proc = subprocess.Popen([*ARGS.wine.split(), "cmd", "/c", "run.cmd"], cwd=base,
                            stdin=follower, stdout=follower, stderr=follower)
    os.close(follower)
    while True:  # what the console shows is not looked at, only drained
        try:
            if not os.read(leader, 65536):
                break
        except OSError:
            break
    rc = proc.wait(timeout=300)
    seen = open(state).read().splitlines() if os.path.exists(state) else []
    check(rc == 0 and len(seen) == 3 and len(set(seen)) == 1 and "none" not in seen[0] and
          os.path.exists(os.path.join(base, "out.wav")),
          f"the console after zavenc.exe, done and failed: exit {rc}: {seen}")


def test_zavdec(base):
    """zavdec.exe: the vector output (the encoder's stereo of the vector
    input) decoded to every layout and container, from and into pipes, in a
    batch, and beside existing outputs, as the Linux zavdec decodes it, byte
    for byte."""
    stereo = array.array("h", open(os.path.join(ARGS.vectors, "mix_output.raw"), "rb").read())
    write_wav(os.path.join(base, "stereo.wav"), 2, list(stereo))
    shutil.copy(os.path.join(base, "stereo.wav"), os.path.join(base, "second.wav"))
    for label, args in [("6.1 wav", ["-q", "stereo.wav", "out.wav"]),
                        ("5.1 flac", ["-q", "--layout", "5.1", "stereo.wav", "out.flac"]),
                        ("passive w64", ["-q", "--passive", "stereo.wav", "out.w64"]),
                        ("stereo rf64", ["-q", "--layout", "stereo", "stereo.wav", "out.rf64"]),
                        ("caf", ["-q", "stereo.wav", "out.caf"]),
                        ("no container", ["-q", "stereo.wav", "out.mp4"]),
                        ("no input", ["-q", "missing.wav", "out.wav"])]:
        same_run(base, label, args, ["stereo.wav"])
    same_run(base, "from a pipe", ["-q", "-", "out.wav"], ["stereo.wav"], stdin="|stereo.wav")
    same_run(base, "into a pipe", ["-q", "stereo.wav", "-"], ["stereo.wav"])
    same_run(base, "batch", ["-o", "out", "stereo.wav", "second.wav"], ["stereo.wav", "second.wav"],
             setup=lambda folder: os.makedirs(os.path.join(folder, "out")))

    def existing(folder):
        with open(os.path.join(folder, "out.wav"), "wb") as f:
            f.write(b"the user's own")
    for label, options in [("kept", []), ("skipped", ["-n"]), ("replaced", ["-f"])]:
        same_run(base, label, [*options, "stereo.wav", "out.wav"], ["stereo.wav"],
                 setup=existing)


def test_probe(base):
    sources(base)
    # two stereo loops, one under a non-ASCII name
    ffmpeg("-i", os.path.join(base, "s16.wav"), "-ac", "2", os.path.join(base, "pętla.wav"))
    ffmpeg("-i", os.path.join(base, "in.flac"), "-ac", "2", "-c:a", "pcm_s16le",
           os.path.join(base, "pętla ü.wav"))
    same_run(base, "seam", ["seam", "-o", "seam", "pętla.wav", "pętla ü.wav"],
             ["pętla.wav", "pętla ü.wav"])
    same_run(base, "figures", ["-r", "44100", "-o", "figures"], [])
    # an encoded file analysed, under a non-ASCII name, against its source
    same_run(base, "analyse", ["analyse", "-o", "analysis", "--source", "s16.wav", "pętla.wav"],
             ["pętla.wav", "s16.wav"])
    # a second run replaces the first one's files
    same_run(base, "figures again", ["-r", "44100", "-o", "figures"], [],
             setup=lambda folder: run_native(folder, "-r", "8000", "-o", "figures"))
    same_run(base, "bad rate", ["-r", "fast"], [])
    # wildcards typed in cmd.exe
    for number, name in enumerate(["pętla.wav", "pętla ü.wav"]):
        shutil.copy(os.path.join(base, name), os.path.join(base, f"loop{number + 1}.wav"))
    same_as_typed(base, "seam of wildcards", "TOOL seam -o seam loop?.wav",
                  ["seam", "-o", "seam", "loop1.wav", "loop2.wav"], ["loop1.wav", "loop2.wav"])


def test_probe_module(base):
    module = os.path.join(ARGS.plugin or "", "zavostrel.flt")
    if not ARGS.plugin or not os.path.isfile(module) or not os.path.isfile(
            os.path.join(ARGS.plugin, "zavhost.exe")):
        print(f"SKIP: no 32-bit module and zavhost.exe in {ARGS.plugin}")
        sys.exit(SKIP)
    # the Linux zavprobe runs the same zavhost.exe under Wine, in a prefix of
    # its own; the Windows one starts it itself
    rc_w, out_w, err_w = run_windows(base, "check", "--module", module)
    check(rc_w == 0, f"module check: exit {rc_w}: {err_w}")
    if os.access(ARGS.native, os.X_OK):
        wine = ARGS.wine.split()
        rc_l, out_l, err_l = run_native(base, "check", "--module", module, "--wine",
                                        " ".join([wine[0], wine[1] + "-linux"]))
        check(rc_l == 0 and out_l == out_w,
              f"module check: the Linux run's report ({rc_l}: {err_l}) equals the Windows one's")
    # the module and zavhost.exe in a folder whose name the system's code page
    # (1252, in the C locale) cannot spell
    os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    folder = os.path.join(base, "ユーザー 田中")
    os.makedirs(folder)
    for name in ["zavostrel.flt", "zavhost.exe", "zav32.dll"]:
        shutil.copy(os.path.join(ARGS.plugin, name), folder)
    rc_j, out_j, err_j = run_windows(base, "check", "--module",
                                     os.path.join(folder, "zavostrel.flt"))
    check(rc_j == 0 and out_j == out_w,
          f"module check under 'ユーザー 田中': exit {rc_j}: {err_j}")
    rc, _, err = run_windows(base, "check", "--module", module, "--zavhost",
                             os.path.join(base, "none.exe"))
    check(rc == 2 and "none.exe" in err, f"a missing zavhost.exe is named: exit {rc}: {err}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--vectors")
    parser.add_argument("--plugin")
    parser.add_argument("--console-state")
    parser.add_argument("group")
    ARGS = parser.parse_args()
    if ARGS.group != "probe_module" and not os.access(ARGS.native, os.X_OK):
        print(f"SKIP: no Linux build at {ARGS.native}")
        return SKIP
    with tempfile.TemporaryDirectory(prefix=f"zavenc-windows-{ARGS.group}-") as base:
        globals()["test_" + ARGS.group](base)
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("all passed:", ARGS.group)
    return 0


if __name__ == "__main__":
    sys.exit(main())
