#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc's command line as people type it: the option
spellings, what -q leaves out and the summary line, the output folders that
-o and --mirror create, the names --name gives, and --info --json.

Usage: test_cli.py ZAVENC [GROUP...]
Groups: spellings quiet folders names json demo_script demo_source terminals
(all when none is given).
"""
import json
import os
import pty
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavtest import (check, ffmpeg, read_terminal, riff_chunks, run, run_groups,  # noqa: E402
                     setup, write_wav)

ZAVENC = os.path.abspath(sys.argv[1])
setup(ZAVENC)
GROUPS = sys.argv[2:] or ["spellings", "quiet", "folders", "names", "json", "demo_script",
                          "demo_source", "terminals"]
DEMO_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                           "demo")


def small_wav(path, channels=2, frames=4800, rate=48000):
    """A 16-bit WAV of a few hundred steps of a sawtooth on every channel."""
    write_wav(path, channels, [((i * 37 + c * 500) % 2000) - 1000
                               for i in range(frames) for c in range(channels)], rate=rate)


def zavenc(*args, cwd=None, timeout=60):
    """(exit status, stdout, stderr) of zavenc run in folder cwd."""
    result = subprocess.run([ZAVENC, *args], capture_output=True, text=True, cwd=cwd,
                            timeout=timeout, errors="replace")
    return result.returncode, result.stdout, result.stderr


def listing(folder):
    """Every file under folder, as paths relative to it."""
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, f), folder) for f in files]
    return sorted(found)


def test_spellings(tmp):
    """Every spelling the parser takes, as getopt_long takes them: a value
    attached or as the next argument, bundled short options, prefixes of long
    options, options after the files, -- before a file named like an option.
    Each row is run in a fresh folder holding a.wav, b.wav (2 channels) and
    six.wav (6 channels) and must leave exactly the files it names (with
    bytes equal to those of the first row of its group) and print what it
    names; the refusals must exit 1 with the message named."""
    def fresh(name):
        folder = os.path.join(tmp, name)
        os.mkdir(folder)
        small_wav(os.path.join(folder, "a.wav"))
        small_wav(os.path.join(folder, "b.wav"), frames=2400)
        small_wav(os.path.join(folder, "six.wav"), channels=6, frames=1000)
        return folder

    inputs = ["a.wav", "b.wav", "six.wav"]
    # (group, arguments, files written besides the inputs, text on stdout, stderr empty)
    rows = [
        ("-o", ["-o", "d", "a.wav"], ["d/a.wav"], "", False),
        ("-o", ["-od", "a.wav"], ["d/a.wav"], "", False),
        ("-o", ["--output-dir", "d", "a.wav"], ["d/a.wav"], "", False),
        ("-o", ["--output-dir=d", "a.wav"], ["d/a.wav"], "", False),
        ("-o", ["--output=d", "a.wav"], ["d/a.wav"], "", False),
        ("-o", ["a.wav", "-o", "d"], ["d/a.wav"], "", False),
        ("-qj2", ["-q", "-j", "2", "-o", "d", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "", True),
        ("-qj2", ["-qj2", "-o", "d", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "", True),
        ("-qj2", ["-qj", "2", "-od", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "", True),
        ("-qj2", ["-j2", "-q", "-o", "d", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "", True),
        ("-qj2", ["--jobs=2", "--quiet", "-o", "d", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "",
         True),
        ("-qj2", ["--jobs", "2", "--qu", "-o", "d", "a.wav", "b.wav"], ["d/a.wav", "d/b.wav"], "",
         True),
        ("-qj2", ["a.wav", "-qj2", "b.wav", "-o", "d"], ["d/a.wav", "d/b.wav"], "", True),
        ("-t", ["-t", "flac", "-o", "d", "a.wav"], ["d/a.flac"], "", False),
        ("-t", ["-tflac", "-o", "d", "a.wav"], ["d/a.flac"], "", False),
        ("-t", ["-qtflac", "-o", "d", "a.wav"], ["d/a.flac"], "", True),
        ("-t", ["--type", "flac", "-o", "d", "a.wav"], ["d/a.flac"], "", False),
        ("-t", ["--type=flac", "-o", "d", "a.wav"], ["d/a.flac"], "", False),
        ("--gain", ["--gain", "-3", "a.wav", "g.wav"], ["g.wav"], "", False),
        ("--gain", ["--gain=-3", "a.wav", "g.wav"], ["g.wav"], "", False),
        ("--gain", ["--ga=-3", "a.wav", "g.wav"], ["g.wav"], "", False),
        ("--demo", ["--demo", "demo.wav"], ["demo.wav"], "", False),
        ("--demo", ["--demo=demo.wav"], ["demo.wav"], "", False),
        ("--demo", ["demo.wav", "--demo"], ["demo.wav"], "", False),
        ("--demo-source", ["--demo-source", "s.wav"], ["s.wav"], "", True),
        ("--demo-source", ["--demo-source=s.wav"], ["s.wav"], "", True),
        ("--demo-source", ["s.wav", "--demo-s"], ["s.wav"], "", True),
        ("--", ["-q", "a.wav", "--", "-x.wav"], ["-x.wav"], "", True),
        ("--", ["--", "a.wav", "-x.wav"], ["-x.wav"], "", True),
        ("-f", ["-qf", "a.wav", "b.wav"], [], "", True),
        ("-f", ["-q", "--force", "a.wav", "b.wav"], [], "", True),
        ("-f", ["-q", "--fo", "a.wav", "b.wav"], [], "", True),
        ("-n", ["-n", "a.wav", "b.wav"], [], "", False),
        ("-n", ["--skip", "a.wav", "b.wav"], [], "", False),
        ("--loop", ["--info", "--loop", "100:200", "a.wav"], [], "--loop:   frames 100:200",
         True),
        ("--loop", ["--info", "--loop=100:200", "a.wav"], [], "--loop:   frames 100:200", True),
        ("--loop", ["--info", "a.wav", "--loop", "100:200"], [], "--loop:   frames 100:200",
         True),
        # a bare --loop does not take a file that follows it
        ("bare --loop", ["--info", "--loop", "a.wav"], [], "--loop:   frames 0:4800", True),
        ("--channels", ["--info", "--channels", "5.1(side)", "six.wav"], [], "layout:   5.1(side)",
         True),
        ("--channels", ["--info", "--channels=5.1(side)", "six.wav"], [], "layout:   5.1(side)",
         True),
        ("--channels", ["--info", "--chan", "5.1(side)", "six.wav"], [], "layout:   5.1(side)",
         True),
        ("--json", ["--info", "--json", "a.wav"], [], '"inputs"', True),
        ("--json", ["--json", "a.wav"], [], '"inputs"', True),
        ("-V", ["-V"], [], "zavenc ", True),
        ("-V", ["--version"], [], "zavenc ", True),
        ("-V", ["--vers"], [], "zavenc ", True),
        ("-h", ["-h"], [], "--output-dir", True),
        ("-h", ["--help"], [], "--output-dir", True),
    ]
    first = {}
    for n, (group, args, written, shown, silent) in enumerate(rows):
        folder = fresh(f"row{n}")
        rc, out, err = zavenc(*args, cwd=folder)
        made = [f for f in listing(folder) if f not in inputs]
        check(rc == 0 and made == sorted(written) and shown in out and (err == "" or not silent),
              f"spelling {args}: exit {rc}, made {made} (want {sorted(written)}): {out[:80]!r} "
              f"{err.strip()}")
        contents = [open(os.path.join(folder, f), "rb").read() for f in sorted(written)]
        contents.append(out)
        if group in first:
            check(contents == first[group], f"spelling {args} does what {group} does")
        else:
            first[group] = contents
    # options after the files, even where POSIXLY_CORRECT would stop getopt at the first
    folder = fresh("posix")
    result = subprocess.run([ZAVENC, "a.wav", "-qo", "d"], capture_output=True, cwd=folder,
                            env=dict(os.environ, POSIXLY_CORRECT="1"))
    check(result.returncode == 0 and os.path.exists(os.path.join(folder, "d", "a.wav")),
          f"options after the files with POSIXLY_CORRECT: exit {result.returncode}")
    # -n against -f: the existing output stays or is replaced
    folder = fresh("keep")
    zavenc("-n", "a.wav", "b.wav", cwd=folder)
    check(open(os.path.join(folder, "b.wav"), "rb").read()[:4] == b"RIFF" and
          zavenc("--skip", "-v", "a.wav", "b.wav", cwd=folder)[2].count("skipped") == 1,
          "--skip is -n")

    refusals = [
        (["--bogus", "a.wav", "x.wav"], "unknown option --bogus"),
        (["--bogus=1", "a.wav", "x.wav"], "unknown option --bogus"),
        (["-qx", "a.wav", "x.wav"], "unknown option -x"),
        (["--j=2", "a.wav", "x.wav"], "--j is ambiguous: --jobs, --json"),
        (["--quiet=yes", "a.wav", "x.wav"], "--quiet (--quiet) takes no value"),
        (["--mirror=1", "-o", "d", "a.wav"], "--mirror (--mirror) takes no value"),
        (["a.wav", "x.wav", "-j"], "-j needs a number"),
        (["--jobs=0", "a.wav", "x.wav"], "-j needs a number"),
        (["-j0", "a.wav", "x.wav"], "-j needs a number"),
        (["-o", "", "a.wav"], "-o needs a folder"),
        (["--output-dir=", "a.wav"], "-o needs a folder"),
        (["-t", "", "a.wav", "x.wav"], "-t needs a container"),
        (["-t", "flac", "-t", "wav", "a.wav", "x"], "-t names two output containers, flac and wav"),
        (["--gain", "a.wav", "x.wav"], "--gain needs a level"),
        (["--rate=44100.5", "a.wav", "x.wav"], "--rate needs a sample rate"),
        # numbers are plain decimals: no 0x, spaces, exponent or inf
        (["--rate", "0x0000AC44", "a.wav", "x.wav"], "--rate needs a sample rate"),
        (["--rate", "4.41e4", "a.wav", "x.wav"], "--rate needs a sample rate"),
        (["--gain", " 6", "a.wav", "x.wav"], "--gain needs a level"),
        (["--gain", "-inf", "a.wav", "x.wav"], "--gain needs a level"),
        (["-j", "+ 4", "a.wav", "x.wav"], "-j needs a number"),
        (["--loop=1:2:3:4:5", "a.wav", "x.wav"], "--loop"),
        (["--loop", "abc", "a.wav", "x.wav"], "--loop 'abc' is not START:END"),
        (["--demo=", ], "empty file name"),
        (["--demo=x.wav", "y.wav"], "--demo takes exactly one output"),
        (["--demo-source=x.wav", "y.wav"], "--demo-source takes exactly one output"),
        (["--demo-source", "x.flac"], "--demo-source writes a WAV file"),
        (["--demo-source", "-"], "--demo-source writes a file, not a pipe"),
        (["--demo-source", "--gain", "-3", "x.wav"], "--demo-source is made at 48 kHz"),
        (["--demo", "--demo-source", "x.wav"], "exclude each other"),
        (["--dem", "x.wav"], "--dem is ambiguous: --demo, --demo-source"),
        (["a.wav", "-x.wav"], "unknown option -x"),
        (["--channels"], "--channels needs a list"),
    ]
    for args, words in refusals:
        folder = fresh("refused")
        rc, out, err = zavenc(*args, cwd=folder)
        check(rc == 1 and words in err and "Usage" in err and listing(folder) == sorted(inputs),
              f"refused {args}: exit {rc}: {err.strip()}")
        subprocess.run(["rm", "-rf", folder])


def test_quiet(tmp):
    """-q leaves out the skipped-file lines; the summary line ends every run of
    several files, into a pipe too; an interruption's message starts with an
    empty line only on a terminal, and lists what was finished before it."""
    a, b = os.path.join(tmp, "a.wav"), os.path.join(tmp, "b.wav")
    small_wav(a)
    small_wav(b, frames=2400)
    out = os.path.join(tmp, "out")
    rc, _, err = zavenc("-o", out, a, b)
    check(rc == 0 and err == "zavenc: 2 encoded, 0 skipped, 0 failed\n",
          f"summary line into a pipe: exit {rc}: {err!r}")
    rc, _, err = zavenc("-n", "-o", out, a, b)
    check(rc == 0 and err.count("skipped (-n)") == 2 and
          err.endswith("zavenc: 0 encoded, 2 skipped, 0 failed\n"),
          f"-n without -q: exit {rc}: {err!r}")
    rc, _, err = zavenc("-q", "-n", "-o", out, a, b)
    check(rc == 0 and err == "", f"-q -n says nothing: exit {rc}: {err!r}")
    rc, _, err = zavenc(a, os.path.join(tmp, "one.wav"))
    check(rc == 0 and err == "", f"one file, no summary: exit {rc}: {err!r}")
    # the summary names the failed files, by the names given, up to a
    # screenful (20), then a count; each failure's own line says error:
    missing = os.path.join(tmp, "missing.wav")
    rc, _, err = zavenc("-o", out, a, missing)
    check(rc == 3 and err.endswith(f"zavenc: 0 encoded, 0 skipped, 2 failed\n  {a}\n"
                                   f"  {missing}\n") and
          f"zavenc: {missing}: error: cannot open" in err,
          f"summary of failures: exit {rc}: {err!r}")
    many = [os.path.join(tmp, f"gone{i:02}.wav") for i in range(25)]
    rc, _, err = zavenc("-f", "-o", out, a, *many)
    check(rc == 2 and err.endswith("zavenc: 1 encoded, 0 skipped, 25 failed\n" +
                                   "".join(f"  {m}\n" for m in many[:20]) + "  and 5 more\n"),
          f"summary of 25 failures: exit {rc}: {err[-300:]!r}")

    # A damaged MP3, whose decoder reports each damage itself: under -q and
    # --json nothing of it shows, otherwise it comes as zavenc's own lines.
    mp3 = os.path.join(tmp, "damaged.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=3", "-ac", "2", "-c:a", "libmp3lame", mp3)
    damaged = bytearray(open(mp3, "rb").read())
    for at in range(5000, len(damaged) - 2000, 700):
        damaged[at:at + 40] = bytes((at * 7 + k * 13) % 256 for k in range(40))
    open(mp3, "wb").write(damaged)
    piped = os.path.join(tmp, "piped.sh")
    open(piped, "w").write(f'exec "{ZAVENC}" -q -f - "{tmp}/from-pipe.wav" < "{mp3}"\n')
    for what, command in [
            ("-q", [ZAVENC, "-q", "-f", mp3, os.path.join(tmp, "mp3.wav")]),
            ("-q from a pipe", ["sh", piped]),
            ("--info --json", [ZAVENC, "--info", "--json", mp3])]:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60,
                                errors="replace")
        check(result.returncode == 0 and result.stderr == "",
              f"damaged MP3, {what}: exit {result.returncode}: {result.stderr[:300]!r}")
    rc, _, err = zavenc("-f", mp3, os.path.join(tmp, "mp3.wav"))
    lines = err.splitlines()
    check(rc == 0 and lines and all(l.startswith("zavenc: MPEG decoder: ") for l in lines),
          f"damaged MP3 without -q: exit {rc}: {err[:300]!r}")

    # An interruption: a.wav is finished, the second input is a pipe that
    # never ends.
    fifo = os.path.join(tmp, "live.wav")
    os.mkfifo(fifo)
    stream = open(a, "rb").read()
    later = os.path.join(tmp, "later")
    for terminal in [False, True]:
        for f in listing(later) if os.path.isdir(later) else []:
            os.unlink(os.path.join(later, f))
        if terminal:
            leader, follower = pty.openpty()
            err_to = follower
        else:
            err_to = subprocess.PIPE
        proc = subprocess.Popen([ZAVENC, "-j", "2", "-o", later, a, fifo], stderr=err_to)
        writer = open(fifo, "wb")
        writer.write(stream[:len(stream) // 2])
        writer.flush()
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(later, "a.wav")) and time.time() < deadline:
            time.sleep(0.02)
        time.sleep(0.1)
        proc.send_signal(signal.SIGINT)
        if terminal:
            os.close(follower)
            shown = read_terminal(leader)
            proc.wait(timeout=30)
            err = shown.decode(errors="replace").replace("\r\n", "\n").replace("\033[K", "")
            err = err[err.find("\n"):] if err.startswith("\r") else err
            err = err[err.rfind("\r") + 1:] if "\r" in err else err
        else:
            err = proc.communicate(timeout=30)[1].decode()
        try:
            writer.close()
        except BrokenPipeError:
            pass
        finished = os.path.join(later, "a.wav")
        want = ("\n" if terminal else "") + (
            "zavenc: interrupted; unfinished output removed\n"
            f"zavenc: {finished}: finished before the interruption\n"
            "zavenc: 1 encoded, 0 skipped, 0 failed, 1 interrupted\n")
        check(proc.returncode == -signal.SIGINT and err == want,
              f"interrupted (terminal: {terminal}): exit {proc.returncode}: {err!r}")
        check(listing(later) == ["a.wav"], f"interrupted: left {listing(later)}")


def test_folders(tmp):
    """-o DIR that does not exist is created with the folders above it, as
    zavprobe creates its folder; --mirror rebuilds the inputs' folders below
    the folder they share (or --base), for relative and absolute names alike."""
    ins = os.path.join(tmp, "in")
    for sub in ["x", "y/deep"]:
        os.makedirs(os.path.join(ins, sub))
    takes = [os.path.join(ins, "x", "take.wav"), os.path.join(ins, "y", "deep", "take.wav")]
    for path in takes:
        small_wav(path)
    new = os.path.join(tmp, "new", "er")
    rc, _, err = zavenc("-q", "-o", new, takes[0])
    check(rc == 0 and listing(new) == ["take.wav"], f"-o creates DIR: exit {rc}: {err}")
    # a new name whose extension names no container is refused (no folder
    # made), unless it ends in /; one with several inputs too
    for args in ([takes[0]], takes):
        typo = os.path.join(tmp, "x.xyz")
        rc, _, err = zavenc("-q", "-o", typo, *args)
        check(rc == 1 and ".xyz names no container" in err and "-o " + typo + "/" in err and
              not os.path.exists(typo), f"-o x.xyz, {len(args)} input(s): exit {rc}: {err}")
    rc, _, err = zavenc("-q", "-o", os.path.join(tmp, "x.xyz") + "/", takes[0])
    check(rc == 0 and listing(os.path.join(tmp, "x.xyz")) == ["take.wav"],
          f"-o x.xyz/ makes the folder: exit {rc}: {err}")
    rc, _, err = zavenc("-q", "-t", "flac", "-o", os.path.join(tmp, "flacs"), takes[0])
    check(rc == 0 and listing(os.path.join(tmp, "flacs")) == ["take.flac"],
          f"-o DIR -t flac with one input: DIR is a folder: exit {rc}: {err}")
    rc, _, err = zavenc("-q", "-o", os.path.join(tmp, "b", "c"), *takes)
    check(rc == 3 and "would both write" in err, f"same names without --mirror: exit {rc}: {err}")
    cases = [
        # (arguments, cwd, files under the output folder)
        (["--mirror", *takes], None, ["x/take.wav", "y/deep/take.wav"]),
        (["--mirror", "in/x/take.wav", "./in/y/deep/take.wav"], tmp,
         ["x/take.wav", "y/deep/take.wav"]),
        (["--mirror", "x/take.wav", "../in/y/deep/take.wav"], ins,
         ["x/take.wav", "y/deep/take.wav"]),
        (["--mirror", takes[1]], None, ["take.wav"]),
        (["--base", tmp, *takes], None, ["in/x/take.wav", "in/y/deep/take.wav"]),
        (["--mirror", "--base=" + ins + "/", takes[1]], None, ["y/deep/take.wav"]),
    ]
    for n, (args, cwd, want) in enumerate(cases):
        dest = os.path.join(tmp, f"mirror{n}", "made")
        rc, _, err = zavenc("-q", "-o", dest, *args, cwd=cwd)
        check(rc == 0 and listing(dest) == want,
              f"{args} in {cwd}: exit {rc}, made {listing(dest) if os.path.isdir(dest) else None}"
              f" (want {want}): {err}")
    dest = os.path.join(tmp, "outside")
    rc, _, err = zavenc("-q", "-o", dest, "--base", os.path.join(ins, "x"), *takes)
    check(rc == 1 and "not in the --base folder" in err and not os.path.exists(dest),
          f"an input outside --base: exit {rc}: {err}")
    blocked = os.path.join(tmp, "file")
    open(blocked, "w").write("a file")
    rc, _, err = zavenc("-q", "-o", os.path.join(blocked, "sub"), *takes)
    check(rc == 3 and "cannot create the output folder" in err, f"-o under a file: exit {rc}: {err}")

    # The folders a run made and left empty go: for the files that failed
    # (an unreadable input, also in folders --name makes), with nothing
    # encoded, and for a refused plan; folders that were there before stay,
    # empty or not.
    bad = os.path.join(ins, "z", "bad.wav")
    os.makedirs(os.path.dirname(bad))
    open(bad, "wb").write(b"not audio")
    kept = os.path.join(tmp, "kept")
    os.makedirs(os.path.join(kept, "z"))
    for args, dest, want_rc, want in [
            (["--base", ins, takes[0], bad], os.path.join(tmp, "left", "made"), 2,
             ["left", "left/made", "left/made/x", "left/made/x/take.wav"]),
            ([bad], os.path.join(tmp, "none", "made"), 2, []),
            (["--name", "{stem}/deep/x.wav", takes[0], bad], os.path.join(tmp, "named"), 2,
             ["named", "named/take", "named/take/deep", "named/take/deep/x.wav"]),
            ([*takes], os.path.join(tmp, "clash", "made"), 3, []),
            (["--base", ins, takes[0], bad], kept, 2,
             ["kept", "kept/x", "kept/x/take.wav", "kept/z"])]:
        top = os.path.relpath(dest, tmp).split(os.sep)[0]
        rc, _, err = zavenc("-q", "-o", dest, *args)
        found = sorted(os.path.relpath(os.path.join(r, n), tmp)
                       for r, ds, fs in os.walk(os.path.join(tmp, top)) for n in ds + fs)
        found = ([top] + found) if os.path.isdir(os.path.join(tmp, top)) else []
        check(rc == want_rc and found == want,
              f"folders left by {args}: exit {rc}: {found} (want {want}): {err}")


def test_json(tmp):
    """--info --json is one JSON document that a schema of this test's own
    accepts, with the values of the text description, every string escaped
    (control characters and bytes that are not UTF-8 from the file's tags)."""
    # a 6-channel WAVE_FORMAT_EXTENSIBLE with a mask, a smpl loop, a cue and a
    # title holding a tab, a quote, a backslash, an escape byte and invalid UTF-8
    import struct
    from wavtest import chunk
    frames = 4800
    smpl = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack(
        "<6I", 0, 0, 1000, 3999, 0, 0)
    cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 500, b"data", 0, 0, 500)
    title = b"Rain\t\"bed\"\\ \x1b[31m \xff\xfe end\0"
    info_list = chunk(b"LIST", b"INFO" + chunk(b"INAM", title))
    six = os.path.join(tmp, "six.wav")
    write_wav(six, 6, [(i * 7 + c) % 1000 for i in range(frames) for c in range(6)],
              mask=0x60F, extra=chunk(b"smpl", smpl) + chunk(b"cue ", cue) + info_list)
    mono = os.path.join(tmp, "mono.wav")
    write_wav(mono, 1, [0] * 100, rate=96000)
    bad = os.path.join(tmp, "bad.wav")
    open(bad, "wb").write(b"RIFF nonsense")

    rc, out, err = zavenc("--info", "--json", six, mono, bad)
    check(rc == 2 and "bad.wav" in err, f"--json with a bad input: exit {rc}: {err}")
    try:
        doc = json.loads(out)
    except ValueError as e:
        check(False, f"--json is not JSON: {e}: {out!r}")
        return
    check(out.isascii(), "--json is ASCII (every other character escaped)")

    def kind(value, want, where):
        return check(isinstance(value, want) and not (want is int and isinstance(value, bool)),
                     f"{where}: {type(value).__name__}, want {want}")

    # The schema: every key below, of these types, and no other key.
    speakers = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC", "SL", "SR", "FLC", "FRC", "TC", "TFL",
                "TFC", "TFR", "TBL", "TBC", "TBR", "-"}
    inputs_schema = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC"}
    schema = {"file": str, "format": str, "encoding": str, "rate": int, "channels": int,
              "frames": (int, type(None)), "decodes_to": (int, type(None)),
              "seconds": (float, int, type(None)),
              "layout": (str, type(None)), "layout_note": (str, type(None)), "speakers": list, "layout_source": str,
              "routing": dict, "loops": list, "cues": list, "bext": (dict, type(None)),
              "tags": dict, "info_tags": list, "cue_texts": list, "loop_range": dict,
              "output_drops": dict, "warnings": list}
    check(isinstance(doc, dict) and set(doc) == {"inputs", "failed"}, f"top level: {list(doc)}")
    entries = doc.get("inputs", [])
    check(isinstance(entries, list) and len(entries) == 2, "one entry per readable input")
    failed = doc.get("failed", [])
    check(isinstance(failed, list) and [f.get("file") for f in failed] == [bad] and
          all(set(f) == {"file", "problem"} and isinstance(f["problem"], str) for f in failed),
          f"failed inputs: {failed}")
    for entry in entries:
        where = entry.get("file", "?")
        check(set(entry) == set(schema), f"{where}: keys {sorted(set(entry) ^ set(schema))}")
        for key, want in schema.items():
            if key in entry:
                kind(entry[key], want, f"{where}.{key}")
        check(all(s in speakers for s in entry.get("speakers", [])) and
              len(entry.get("speakers", [])) == entry.get("channels"), f"{where}: speakers")
        routing = entry.get("routing", {})
        check(set(routing) == inputs_schema and
              all(v is None or (isinstance(v, int) and 1 <= v <= entry["channels"])
                  for v in routing.values()), f"{where}: routing {routing}")
        for loop in entry.get("loops", []):
            check(set(loop) == {"start", "end", "mode", "count", "base_note"}, f"{where}: loop")
        for c in entry.get("cues", []):
            check(set(c) == {"frame", "label"}, f"{where}: cue")
        check(set(entry.get("loop_range", {})) == {"start", "end"}, f"{where}: loop_range")
        check(set(entry.get("output_drops", {})) == {"container", "items"} and
              all(isinstance(i, str) for i in entry["output_drops"].get("items", [])),
              f"{where}: output_drops")
        check(all(isinstance(w, str) for w in entry.get("warnings", [])), f"{where}: warnings")
    if len(entries) != 2:
        return
    s, m = entries
    # The values, from the file as written above
    check(s["file"] == six and s["format"].startswith("WAV") and s["rate"] == 48000 and
          s["channels"] == 6 and s["frames"] == frames and abs(s["seconds"] - 0.1) < 1e-9,
          f"six.wav: format, rate, length: {s}")
    check(s["speakers"] == ["FL", "FR", "FC", "LFE", "SL", "SR"] and
          s["layout"] == "5.1(side)" and "mask" in s["layout_source"], f"six.wav: layout {s}")
    check(s["routing"] == {"FL": 1, "FR": 2, "FC": 3, "LFE": 4, "BL": 5, "BR": 6, "BC": None},
          f"six.wav: routing {s['routing']}")
    check(s["loops"] == [{"start": 1000, "end": 4000, "mode": "forward", "count": 0,
                          "base_note": 60}], f"six.wav: loops {s['loops']}")
    check(len(s["cues"]) == 1 and s["cues"][0]["frame"] == 500, f"six.wav: cues {s['cues']}")
    check(s["loop_range"] == {"start": 1000, "end": 4000}, f"six.wav: loop range")
    check(s["tags"].get("title", "").startswith('Rain\t"bed"\\ \x1b[31m ') and
          s["tags"]["title"].endswith(" end"), f"six.wav: title {s['tags']!r}")
    check("\ufffd" in s["tags"].get("title", ""), "invalid UTF-8 shown as U+FFFD")
    check(s["output_drops"]["container"].startswith("WAV"), f"six.wav: drops {s['output_drops']}")
    check(m["speakers"] == ["FC"] and m["routing"]["FC"] == 1 and m["rate"] == 96000 and
          any("96000" in w for w in m["warnings"]) and m["loops"] == [] and m["bext"] is None,
          f"mono.wav: {m}")
    # the text output says the same
    rc, text, _ = zavenc("--info", six)
    check(f"rate:     {s['rate']} Hz" in text and "layout:   5.1(side)" in text and
          f"--loop:   frames 1000:4000" in text, f"text and JSON agree: {text}")
    rc, out, _ = zavenc("--json", "-t", "flac", mono)
    check(rc == 0 and json.loads(out)["inputs"][0]["output_drops"]["container"].startswith(
        "FLAC"), f"-t names the container of output_drops: exit {rc}: {out}")


def test_terminals(tmp):
    """A terminal as standard output (zavenc IN -, --demo -) or as standard
    input (zavenc - OUT) is refused before anything is read or written, with
    what to do instead, not a system error."""
    small_wav(os.path.join(tmp, "a.wav"))
    for args, stdin_terminal, status, said in [
            (["a.wav", "-"], False, 3, "standard output: error: is a terminal"),
            (["--demo", "-"], False, 3, "standard output: error: is a terminal"),
            (["-", "out.wav"], True, 2, "standard input: error: is a terminal")]:
        leader, follower = pty.openpty()
        result = subprocess.run([ZAVENC, *args], cwd=tmp, timeout=30, stderr=subprocess.PIPE,
                                stdin=follower if stdin_terminal else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL if stdin_terminal else follower)
        os.close(follower)
        shown = read_terminal(leader)
        err = result.stderr.decode()
        check(result.returncode == status and said in err and "Illegal seek" not in err and
              shown == b"" and not os.path.exists(os.path.join(tmp, "out.wav")),
              f"{args} on a terminal: exit {result.returncode}: {err!r} {shown[:40]!r}")


def test_demo_script(tmp):
    """scripts/demo (with this zavenc, so that it builds nothing) names the file
    it wrote in one line, refuses an existing one with zavenc's message, whose
    -f and -n it takes, and names nothing it did not write."""
    def demo(*args):
        result = subprocess.run([DEMO_SCRIPT, *args], capture_output=True, text=True, cwd=tmp,
                                env=dict(os.environ, ZAVENC=ZAVENC), timeout=120)
        return result.returncode, result.stderr
    out = os.path.join(tmp, "demo.wav")
    rc, err = demo()
    check(rc == 0 and err == "scripts/demo: wrote demo.wav (the built-in 6.1 example, 12 s at "
          "48 kHz, encoded)\n" and os.path.getsize(out) > 1000000, f"scripts/demo: {rc}: {err!r}")
    written = open(out, "rb").read()
    open(out, "wb").write(b"kept")
    rc, err = demo("demo.wav")
    check(rc == 3 and "-n (--skip-existing)" in err and "wrote" not in err,
          f"scripts/demo over a file: {rc}: {err!r}")
    rc, err = demo("-n")
    check(rc == 0 and "skipped" in err and "wrote" not in err and
          open(out, "rb").read() == b"kept", f"scripts/demo -n: {rc}: {err!r}")
    rc, err = demo("-f", "demo.wav")
    check(rc == 0 and err.count("\n") == 1 and "wrote demo.wav" in err and
          open(out, "rb").read() == written, f"scripts/demo -f: {rc}: {err!r}")
    rc, err = demo("-x")
    check(rc == 1 and "usage" in err, f"scripts/demo -x: {rc}: {err!r}")


def test_demo_source(tmp):
    """--demo-source writes the demo's 6.1 source: a 16-bit seven-channel
    WAVE_FORMAT_EXTENSIBLE file of 12 s at 48 kHz whose channel mask names
    FL FR FC LFE BL BR BC (0x13F: bits 0 to 5 and 8 of the WAV mask, which
    ffprobe reads as 6.1(back)), and encoding it gives the bytes of --demo.
    An existing file is kept as zavenc keeps any output: refused, -n, -f."""
    source = os.path.join(tmp, "source.wav")
    rc, out, err = zavenc("--demo-source", source)
    check(rc == 0 and out == "" and err == "", f"--demo-source: {rc}: {err!r}")
    with open(source, "rb") as f:
        check(f.read(12)[8:] == b"WAVE", "--demo-source: a WAV file")
    chunks = riff_chunks(source)
    fmt = chunks[b"fmt "][0]
    tag, channels, rate = struct.unpack("<HHI", fmt[0:8])
    bits, = struct.unpack("<H", fmt[14:16])
    mask, = struct.unpack("<I", fmt[20:24]) if len(fmt) >= 24 else (None,)
    check((tag, channels, rate, bits, mask) == (0xFFFE, 7, 48000, 16, 0x13F),
          f"--demo-source header: tag {tag:#x}, {channels} channels, {rate} Hz, {bits} bits, "
          f"mask {mask}")
    check(len(chunks[b"data"][0]) == 12 * 48000 * 7 * 2, "--demo-source: 12 s of 7 channels")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channel_layout",
                            "-of", "csv=p=0", source], capture_output=True, text=True)
    check(probe.stdout.strip() == "6.1(back)", f"ffprobe reads the layout {probe.stdout!r}")

    encoded, demo = os.path.join(tmp, "encoded.wav"), os.path.join(tmp, "demo.wav")
    check(zavenc("-q", source, encoded)[0] == 0 and zavenc("-q", "--demo", demo)[0] == 0,
          "encoding the source and the demo")
    with open(encoded, "rb") as a, open(demo, "rb") as b:
        check(a.read() == b.read(), "the encoded source differs from --demo's bytes")

    written = open(source, "rb").read()
    open(source, "wb").write(b"kept")
    rc, _, err = zavenc("--demo-source", source)
    check(rc == 3 and "-f (--force)" in err and open(source, "rb").read() == b"kept",
          f"--demo-source over a file: {rc}: {err!r}")
    rc, _, err = zavenc("-n", "--demo-source", source)
    check(rc == 0 and "skipped" in err and open(source, "rb").read() == b"kept",
          f"--demo-source -n over a file: {rc}: {err!r}")
    rc, _, err = zavenc("-f", "--demo-source", source)
    check(rc == 0 and open(source, "rb").read() == written, f"--demo-source -f: {rc}: {err!r}")
    check(sorted(os.listdir(tmp)) == ["demo.wav", "encoded.wav", "source.wav"],
          f"--demo-source leaves {sorted(os.listdir(tmp))}")


def test_names(tmp):
    """Two sources for one output (x.ogg and x.opus, as ffmpeg writes them)
    are named once, in one line that offers --name; --name's fields give each
    its own output, its folders are made below DIR, and a file whose own name
    would lead out of DIR is refused alone, nothing written outside."""
    bank = os.path.join(tmp, "bank", "doors")
    os.makedirs(bank)
    small_wav(os.path.join(tmp, "src.wav"))
    for ext, codec in [("ogg", "libvorbis"), ("opus", "libopus")]:
        ffmpeg("-i", os.path.join(tmp, "src.wav"), "-c:a", codec, os.path.join(bank, "x." + ext))
    small_wav(os.path.join(bank, "...wav"))
    sources = [os.path.join(bank, "x.ogg"), os.path.join(bank, "x.opus")]
    out = os.path.join(tmp, "out")
    rc, _, err = zavenc("-o", out, *sources)
    lines = [l for l in err.splitlines() if "would both write" in l]
    check(rc == 3 and len(lines) == 1 and all(lines[0].count(s) == 1 for s in sources) and
          "--name '{stem}.{ext}.wav'" in lines[0] and not os.path.exists(out),
          f"one output for two sources: exit {rc}: {err}")
    rc, _, err = zavenc("-q", "-o", out, "--name", "{stem}.{ext}.wav", *sources)
    check(rc == 0 and listing(out) == ["x.ogg.wav", "x.opus.wav"],
          f"--name {{stem}}.{{ext}}.wav: exit {rc}: {listing(out)}: {err}")
    rc, _, err = zavenc("-q", "-t", "flac", "-o", out, "--name", "{parent}/{ext}/{stem}.{type}",
                        *sources)
    check(rc == 0 and "doors/ogg/x.flac" in listing(out) and "doors/opus/x.flac" in listing(out),
          f"--name with folders: exit {rc}: {listing(out)}: {err}")
    rc, _, err = zavenc("-q", "-o", out, "--name", "{dir}/{stem}.wav", "--base", tmp, sources[0])
    check(rc == 0 and "bank/doors/x.wav" in listing(out),
          f"--name {{dir}} below --base: exit {rc}: {listing(out)}: {err}")
    # a folder where an output would go is refused without offering the -o DIR
    # already given
    os.makedirs(os.path.join(tmp, "taken", "x.ogg.wav"))
    rc, _, err = zavenc("-q", "-o", os.path.join(tmp, "taken"), "--name", "{stem}.{ext}.wav",
                        sources[0])
    check(rc == 3 and "is a folder" in err and "use -o DIR" not in err,
          f"a folder in the output's place: exit {rc}: {err}")
    # {dir} is the folder's name, no separator after it
    rc, _, err = zavenc("-q", "-o", out, "--name", "{dir}-{stem}.wav", "--base", tmp, sources[0])
    check(rc == 0 and "bank/doors-x.wav" in listing(out),
          f"--name {{dir}}-{{stem}}: exit {rc}: {listing(out)}: {err}")

    # "...wav" has the stem "..": its output would be out/../x.wav
    before = sorted(os.listdir(tmp))
    rc, _, err = zavenc("-q", "-o", out, "--name", "{stem}/x.wav", os.path.join(bank, "...wav"),
                        sources[0])
    check(rc == 3 and "would not name a file below -o DIR" in err and
          sorted(os.listdir(tmp)) == before and "x/x.wav" in listing(out),
          f"a name that leads out: exit {rc}: {sorted(os.listdir(tmp))}: {err}")
    for pattern in ["../{stem}.wav", os.path.join(tmp, "{stem}.wav"), "{nope}.wav"]:
        rc, _, err = zavenc("-q", "-o", out, "--name", pattern, sources[0])
        check(rc == 1 and "--name" in err, f"--name {pattern}: exit {rc}: {err}")
    rc, _, err = zavenc("-q", "--name", "{stem}.wav", sources[0], os.path.join(tmp, "o.wav"))
    check(rc == 1 and "give -o DIR" in err, f"--name without -o: exit {rc}: {err}")


sys.exit(run_groups(globals(), GROUPS))
