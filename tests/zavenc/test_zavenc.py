#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc: the reference vectors through a real WAV file,
the channel mapping cases, bad inputs and outputs, several files at once, and
interruption by a signal.

Usage: test_zavenc.py ZAVENC VECTOR_DIR [GROUP...]
Groups: vectors mapping errors batch signals faults (all when none is given).
"""
import array
import fcntl
import json
import math
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavtest import (adtl_list, check, chunk, ffmpeg, finish_fed, listing, read_frames,  # noqa: E402
                     read_terminal, run, run_groups, setup, start_fed, wait_for, write_wav)

ZAVENC = sys.argv[1]
setup(ZAVENC)
VECTORS = sys.argv[2]
GROUPS = sys.argv[3:] or ["vectors", "mapping", "errors", "batch", "signals", "faults",
                          "overwrite", "batch_files", "stale", "orders", "hints", "messages",
                          "pipes", "info", "progress"]


# Canonical channel order of the vectors and of a 0x13F file.
FL, FR, FC, LFE, BL, BR, BC = range(7)










def write_caf(path, channels, samples, layout_tag):
    """A 16-bit little-endian CAF file with a channel layout tag."""
    data = array.array("h", samples).tobytes()
    desc = struct.pack(">dIIIIII", 48000.0, 0x6C70636D, 2, 2 * channels, 1, channels, 16)
    chan = struct.pack(">III", layout_tag, 0, 0)
    body = b"caff" + struct.pack(">HH", 1, 0)
    for kind, chunk in [(b"desc", desc), (b"chan", chan), (b"data", b"\0\0\0\0" + data)]:
        body += kind + struct.pack(">q", len(chunk)) + chunk
    with open(path, "wb") as f:
        f.write(body)




def vector_mix16():
    """The vector input as 16-bit samples: clamp(s >> 11), frame-interleaved."""
    raw = array.array("i")
    with open(os.path.join(VECTORS, "mix_input.raw"), "rb") as f:
        raw.frombytes(f.read())
    return array.array("h", (max(-32768, min(32767, s >> 11)) for s in raw))


def vector_pcm32():
    """The vector input as 32-bit PCM: s * 2^5, clipped to 32 bits. zavenc
    brings it back to s (s * 2^5 * 2^-5), and a clipped sample to +-2^26,
    which the input rule maps to full scale as it maps s itself."""
    raw = array.array("i")
    with open(os.path.join(VECTORS, "mix_input.raw"), "rb") as f:
        raw.frombytes(f.read())
    return array.array("i", (max(-(1 << 31), min((1 << 31) - 1, s * 32)) for s in raw))


def test_vectors(tmp):
    expected = open(os.path.join(VECTORS, "mix_output.raw"), "rb").read()
    source = os.path.join(tmp, "vector.wav")
    write_wav(source, 7, vector_pcm32(), bits=32, mask=0x13F)
    for name in ["out.raw", "out.wav"]:
        out = os.path.join(tmp, name)
        rc, err = run("-q", source, out)
        check(rc == 0, f"vector to {name}: exit {rc}: {err}")
        got = open(out, "rb").read() if name.endswith(".raw") else read_frames(out)[0]
        check(got == expected, f"vector to {name}: output equals mix_output.raw")
    check(listing(tmp) == ["out.raw", "out.wav", "vector.wav"], "no temporary files left")
    # On one core the encoding is not split between threads: the same bytes.
    if shutil.which("taskset"):
        one_core = os.path.join(tmp, "one-core.raw")
        result = subprocess.run(["taskset", "-c", "0", ZAVENC, "-q", source, one_core],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0 and open(one_core, "rb").read() == expected,
              f"vector on one core: exit {result.returncode}: {result.stderr}")
        os.remove(one_core)
    # On several cores, in speculative chunks of two blocks: the same bytes.
    parallel = os.path.join(tmp, "parallel.raw")
    rc, err = run_hooked("parallel-encoding", source, parallel)
    check(rc == 0 and open(parallel, "rb").read() == expected,
          f"vector in chunks: exit {rc}: {err}")
    check(parallel_counts(err)[0] == 2, f"vector in chunks: two chunks after the first: {err}")
    os.remove(parallel)
    test_parallel_signals(tmp)


def run_hooked(hooks, *args):
    result = subprocess.run([ZAVENC, "-q", *args], capture_output=True, text=True, timeout=600,
                            env={**os.environ, "ZAVENC_TEST_HOOK": hooks})
    return result.returncode, result.stderr


def parallel_counts(err):
    """(chunks, merged chunks, blocks of the true encoder) from the hook's line."""
    for line in err.splitlines():
        if line.startswith("zavenc: parallel: "):
            words = line.split()
            return int(words[2]), int(words[4]), int(words[6])
    return (-1, -1, -1)


def parallel_sources():
    """{name: (seconds, sample(frame, channel))}: signals that break a
    speculation in chunks: a pure tone, noise (which merges only after a long
    warm-up), silence inside sound, a channel that goes silent and keeps a
    state of its own, a square at full scale that clips."""
    rng = random.Random(7)
    noise = [rng.randint(-20000, 20000) for _ in range(1 << 16)]
    n = lambda i, c: noise[(i * 7 + c * 9973) & 0xFFFF]  # noqa: E731
    tone = lambda i, c: int(16000 * math.sin(2 * math.pi * 1000 * i / 48000))  # noqa: E731
    return {
        "tone": (3, tone),
        "noise": (8, n),
        "silence inside": (6, lambda i, c: n(i, c) if i < 48000 or i >= 4 * 48000 else 0),
        "one channel silent": (6, lambda i, c: 0 if c == BC and i >= 2 * 48000 else n(i, c)),
        "square": (3, lambda i, c: 32767 if (i // 24 + c) % 2 else -32768),
    }


def test_parallel_signals(tmp):
    """Each signal through the chunks (short and long warm-ups) against the
    streamed encoding, of a length that ends in a short block. Between them
    the runs take both ways through a chunk: the speculation's output where
    the states met, the true encoder's where they did not."""
    merged = unmerged = 0
    for name, (seconds, sample) in parallel_sources().items():
        frames = seconds * 48000 + 1234
        source = os.path.join(tmp, "signal.wav")
        write_wav(source, 7, [sample(i, c) for i in range(frames) for c in range(7)], mask=0x13F)
        streamed = os.path.join(tmp, "streamed.wav")
        rc, err = run("-q", source, streamed)
        check(rc == 0, f"{name}: streamed: exit {rc}: {err}")
        want = read_frames(streamed)[0]
        for hooks in ["parallel-encoding", "parallel-encoding,parallel-long-warmup"]:
            out = os.path.join(tmp, "chunked.wav")
            rc, err = run_hooked(hooks, source, out)
            chunks, merged_now, _ = parallel_counts(err)
            check(rc == 0 and chunks > 0, f"{name}, {hooks}: exit {rc}: {err}")
            check(read_frames(out)[0] == want, f"{name}, {hooks}: the streamed bytes")
            merged += merged_now
            unmerged += chunks - merged_now
            os.remove(out)
        if name == "silence inside":
            # a FLAC file is read by one thread, through the stream of blocks
            flac = os.path.join(tmp, "signal.flac")
            ffmpeg("-i", source, "-c:a", "flac", flac)
            out = os.path.join(tmp, "chunked.wav")
            rc, err = run_hooked("parallel-encoding", flac, out)
            check(rc == 0 and parallel_counts(err)[0] > 0, f"{name} from FLAC: exit {rc}: {err}")
            check(read_frames(out)[0] == want, f"{name} from FLAC: the streamed bytes")
            os.remove(out)
            os.remove(flac)
        os.remove(source)
        os.remove(streamed)
    check(merged > 0 and unmerged > 0, f"{merged} chunks merged, {unmerged} not")
    # A file long enough for the chunks by default (on eight cores or more),
    # against its encoding on one core, which streams it.
    if shutil.which("taskset"):
        sample = parallel_sources()["silence inside"][1]
        frames = 16 * 48000 + 1234
        source = os.path.join(tmp, "long.wav")
        write_wav(source, 7, [sample(i % (6 * 48000), c) for i in range(frames) for c in range(7)],
                  mask=0x13F)
        one_core = os.path.join(tmp, "long-one-core.wav")
        result = subprocess.run(["taskset", "-c", "0", ZAVENC, "-q", source, one_core],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"long file on one core: {result.stderr}")
        out = os.path.join(tmp, "long.wav.out.wav")
        rc, err = run("-q", source, out)
        check(rc == 0 and read_frames(out)[0] == read_frames(one_core)[0],
              f"long file by default: exit {rc}: {err}")
        for path in (source, one_core, out):
            os.remove(path)

# A stretch of the vectors' noise section: every channel different and busy.
def mapping_source():
    mix = vector_mix16()
    return [mix[7 * i:7 * i + 7] for i in range(28800, 28800 + 9600)]


def test_mapping(tmp):
    frames = mapping_source()
    extra = [f[BC] // 2 + f[FL] // 2 for f in frames]  # a channel that must not be heard

    def reference(silent):
        """The encoding of the canonical 0x13F file with the given channels silenced."""
        path = os.path.join(tmp, "ref.wav")
        write_wav(path, 7, [0 if c in silent else f[c] for f in frames for c in range(7)],
                  mask=0x13F)
        out = os.path.join(tmp, "ref-out.wav")
        rc, err = run("-q", "-f", path, out)
        check(rc == 0, f"reference: {err}")
        return read_frames(out)[0]

    def file_of(order):
        """Interleaved samples with the canonical channels in order; X is the extra one."""
        return [extra[i] if c == "X" else f[c] for i, f in enumerate(frames) for c in order]

    full = reference(set())
    # name, channel order in the file, mask (None: plain PCM; ("caf", tag): a CAF
    # file with that layout tag), arguments, silent inputs
    cases = [
        ("5.1 CAF layout", [FL, FR, FC, LFE, BL, BR], ("caf", 121 << 16 | 6), [], {BC}),
        ("6.1 CAF layout", [FL, FR, FC, LFE, BL, BR, BC], ("caf", 125 << 16 | 7), [], set()),
        ("5.1 mask 0x3F", [FL, FR, FC, LFE, BL, BR], 0x3F, [], {BC}),
        ("6.1 with sides, mask 0x70F", [FL, FR, FC, LFE, BC, BL, BR], 0x70F, [], set()),
        ("7 channels without a mask", [FL, FR, FC, LFE, BL, BR, BC], None, [], set()),
        ("7 channels with mask 0", [FL, FR, FC, LFE, BL, BR, BC], 0, [], set()),
        ("mono", [FC], None, [], {FL, FR, LFE, BL, BR, BC}),
        ("stereo", [FL, FR], None, [], {FC, LFE, BL, BR, BC}),
        ("quad mask 0x33", [FL, FR, BL, BR], 0x33, [], {FC, LFE, BC}),
        ("--channels over a reversed file", [BC, BR, BL, LFE, FC, FR, FL], None,
         ["--channels", "BC,BR,BL,LFE,FC,FR,FL"], set()),
        ("--channels FL,FR,FC,LFE,BC,SL,SR", [FL, FR, FC, LFE, BC, BL, BR], None,
         ["--channels", "FL,FR,FC,LFE,BC,SL,SR"], set()),
        ("--channels overrides a wrong mask", [FL, FR, FC, LFE, BC, BL, BR], 0x13F,
         ["--channels=fl,fr,fc,lfe,bc,sl,sr"], set()),
        ("7.1 keeping the back pair", [FL, FR, FC, LFE, BL, BR, "X", "X"], 0x63F,
         ["--channels", "FL,FR,FC,LFE,BL,BR,-,-"], {BC}),
        ("7.1 keeping the side pair", [FL, FR, FC, LFE, "X", "X", BL, BR], 0x63F,
         ["--channels", "FL,FR,FC,LFE,-,-,SL,SR"], {BC}),
    ]
    for name, order, mask, args, silent in cases:
        if isinstance(mask, tuple):
            path = os.path.join(tmp, "case.caf")
            write_caf(path, len(order), file_of(order), mask[1])
        else:
            path = os.path.join(tmp, "case.wav")
            write_wav(path, len(order), file_of(order), mask=mask)
        out = os.path.join(tmp, "case-out.wav")
        rc, err = run("-q", "-f", *args, path, out)
        check(rc == 0, f"{name}: exit {rc}: {err}")
        if rc == 0:
            check(read_frames(out)[0] == (full if not silent else reference(silent)),
                  f"{name}: same output as the 6.1 file")

    # Other sample formats reach the same 2^26 values: 24-bit s * 2^8, and float
    # s / 2^15, where floats beyond full scale clip like the 16-bit limits.
    samples = [f[c] for f in frames for c in range(7)]
    write_wav(os.path.join(tmp, "s24.wav"), 7, [s * 256 for s in samples], bits=24, mask=0x13F)
    loud = [s * 3 if 2000 <= i // 7 < 4000 else s for i, s in enumerate(samples)]
    write_wav(os.path.join(tmp, "f32.wav"), 7, [s / 32768.0 for s in loud], bits=32, tag=3,
              mask=0x13F)
    write_wav(os.path.join(tmp, "clipped.wav"), 7, [max(-32768, min(32767, s)) for s in loud],
              mask=0x13F)
    for name, path, want in [("24-bit", "s24.wav", full), ("float", "f32.wav", "clipped.wav")]:
        if isinstance(want, str):
            rc, err = run("-q", "-f", os.path.join(tmp, want), os.path.join(tmp, "want.wav"))
            want = read_frames(os.path.join(tmp, "want.wav"))[0]
        out = os.path.join(tmp, "fmt-out.wav")
        rc, err = run("-q", "-f", os.path.join(tmp, path), out)
        check(rc == 0 and read_frames(out)[0] == want, f"{name} input: {rc} {err}")

    # Layouts that are refused, with the way out in the message.
    short = frames[:100]
    refused = [
        ("7.1", 8, 0x63F, [], ["7.1 layout", "--channels FL,FR,FC,LFE,BL,BR,-,-"]),
        ("9 channels without a map", 9, None, [], ["9 channels", "--channels"]),
        ("a channel without a place", 4, 0x47, [], ["FLC", "--channels FL,FR,FC,-"]),
        ("--channels of the wrong length", 7, None, ["--channels", "FL,FR"], ["names 2"]),
    ]
    for name, channels, mask, args, needles in refused:
        path = os.path.join(tmp, "refused.wav")
        write_wav(path, channels, [f[c % 7] for f in short for c in range(channels)], mask=mask)
        rc, err = run(*args, path, os.path.join(tmp, "refused-out.wav"))
        check(rc == 2 and all(n in err for n in needles), f"{name}: exit {rc}: {err}")
        check(not os.path.exists(os.path.join(tmp, "refused-out.wav")), f"{name}: no output")


def small_wav(path, frames=4800, channels=7):
    write_wav(path, channels, [((i * 7919) % 20000) - 10000 for i in range(frames * channels)],
              mask=0x13F)


def test_errors(tmp):
    good = os.path.join(tmp, "good.wav")
    small_wav(good)
    inputs = os.path.join(tmp, "inputs")
    outputs = os.path.join(tmp, "outputs")
    os.mkdir(inputs)
    os.mkdir(outputs)

    def make(name, content):
        path = os.path.join(inputs, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    whole = open(good, "rb").read()
    zero_channels = bytearray(whole)
    zero_channels[22:24] = b"\0\0"
    regular = make("regular-file", b"x")
    no_frames = os.path.join(inputs, "noframes.wav")
    write_wav(no_frames, 7, [], mask=0x13F)
    # name, input, output, exit status, words of the message
    cases = [
        ("truncated WAV", make("truncated.wav", whole[:len(whole) // 2]), "out.wav", 2,
         "truncated"),
        ("text file", make("notes.txt", b"not audio at all\n" * 20), "out.wav", 2,
         "not an audio file"),
        ("0-byte file", make("empty.wav", b""), "out.wav", 2, "empty"),
        ("directory", inputs, "out.wav", 2, "is a directory"),
        ("missing input", os.path.join(inputs, "absent.wav"), "out.wav", 2, "No such file"),
        ("zero channels", make("zero.wav", bytes(zero_channels)), "out.wav", 2,
         "Channel count is zero"),
        ("no audio frames", no_frames, "out.wav", 2, "no audio"),
        ("output folder is a file", good, os.path.join(regular, "out.wav"), 3,
         "Not a directory"),
        ("output folder missing", good, os.path.join(tmp, "absent", "out.wav"), 3,
         "No such file or directory"),
        ("output is a directory", good, outputs, 3, "is a folder"),
        ("full disk", good, "/dev/full", 3, "No space left on device"),
        ("output is the input", good, good, 1, "is the input file itself"),
        ("output container without 16-bit PCM", good, "out.mp3", 1, "cannot hold 16-bit PCM"),
        ("Ogg output", good, "out.ogg", 1, "cannot hold 16-bit PCM"),
        ("Opus output", good, "out.opus", 1, "cannot hold 16-bit PCM"),
        ("output extension naming no container", good, "out.xyz", 1, "names no container"),
    ]
    for name, source, target, status, words in cases:
        target = target if os.path.isabs(target) else os.path.join(outputs, target)
        keep = os.path.join(outputs, "out.wav")
        with open(keep, "wb") as f:
            f.write(b"existing output")
        before_in, before_out = listing(inputs), listing(outputs)
        rc, err = run("-f", source, target)
        check(rc == status and words in err and (source in err or target in err),
              f"{name}: exit {rc} (want {status}), message: {err.strip()}")
        check(listing(inputs) == before_in and listing(outputs) == before_out,
              f"{name}: no file left behind")
        check(open(keep, "rb").read() == b"existing output", f"{name}: existing output untouched")
    check(open(good, "rb").read() == whole, "the input is never changed")

    for args in [[], ["--bogus", good, "x.wav"], [good], ["-j", "0", "-o", outputs, good],
                 ["--channels", "FL,XX", good, "x.wav"]]:
        rc, err = run(*args)
        check(rc == 1 and "Usage" in err, f"usage error for {args}: exit {rc}")
    shown = subprocess.run([ZAVENC, "--help"], capture_output=True, text=True)
    check(shown.returncode == 0 and "87 Hz at 48 kHz" in shown.stdout and
          "3 output problem" in shown.stdout, "--help")

    # A full and a read-only file system, where a private mount namespace allows.
    probe = subprocess.run(["unshare", "-m", "sh", "-c", f"mount -t tmpfs tmpfs {outputs}"],
                           capture_output=True)
    if probe.returncode != 0:
        print("skipped: tmpfs cases (mounting not permitted)")
        return
    long_input = os.path.join(tmp, "long.wav")
    small_wav(long_input, frames=48000)
    # a short file whose cue note (150 KB, which zavenc adds after the audio)
    # fills the disk in the markers step: the error is the disk's, not a
    # generic one ("Input/output error", before)
    noted = os.path.join(tmp, "noted.wav")
    write_wav(noted, 2, [0] * 2000, extra=chunk(b"cue ", struct.pack("<I", 1) + struct.pack(
        "<II4sIII", 1, 0, b"data", 0, 0, 0)) + adtl_list([("note", 1, "n" * 150000)]))
    for name, source, mount_options, status, words in [
            ("full tmpfs", long_input, "size=64k", 3, "No space left"),
            ("full tmpfs in the markers step", noted, "size=64k", 3,
             "cannot add the markers: No space left on device"),
            ("read-only folder", long_input, "ro", 3, "Read-only")]:
        script = (f"mount -t tmpfs -o {mount_options} tmpfs {outputs} && "
                  f"{ZAVENC} {source} {outputs}/out.wav; rc=$?; ls -A {outputs}; exit $rc")
        result = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True,
                                text=True, timeout=60)
        check(result.returncode == status and words in result.stderr and result.stdout == "",
              f"{name}: exit {result.returncode}, left {result.stdout!r}: {result.stderr}")


def test_batch(tmp):
    folder = os.path.join(tmp, "in")
    out = os.path.join(tmp, "out")
    os.mkdir(folder)
    os.mkdir(out)
    names = []
    for k in range(4):
        path = os.path.join(folder, f"take{k}.wav")
        small_wav(path, frames=4800 + 1000 * k)
        names.append(path)
    bad = os.path.join(folder, "bad.wav")
    open(bad, "wb").write(b"RIFF nonsense")
    rc, err = run("-q", "-j", "3", "-o", out, *names, bad)
    check(rc == 2 and "bad.wav" in err, f"batch with one bad file: exit {rc}: {err}")
    check(listing(out) == [f"take{k}.wav" for k in range(4)], f"batch outputs: {listing(out)}")

    # Planning looks at each file a bounded number of times: twice the inputs,
    # twice the looks (all skipped with -n, so that planning is all there is).
    if shutil.which("strace") is None:
        print("batch: counting the looks at files needs strace; not run")
    else:
        many = os.path.join(tmp, "many")
        kept = os.path.join(tmp, "kept")
        os.mkdir(many)
        os.mkdir(kept)
        inputs = []
        for k in range(400):
            inputs.append(os.path.join(many, f"t{k}.wav"))
            small_wav(inputs[-1], frames=10, channels=2)
            open(os.path.join(kept, f"t{k}.wav"), "wb").write(b"kept")
        looks = {}
        for count in [200, 400]:
            summary = os.path.join(tmp, f"looks{count}.txt")
            subprocess.run(["strace", "-f", "-c", "-o", summary, ZAVENC, "-q", "-n", "-o", kept,
                            *inputs[:count]], capture_output=True, timeout=120,
                           env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                                    ":detect_leaks=0"))  # (LeakSanitizer cannot be traced)
            looks[count] = sum(int(line.split()[3]) for line in open(summary)
                               if line.split()[-1:] and "stat" in line.split()[-1])
        check(looks[400] <= 2.2 * looks[200],
              f"planning looks at files {looks[200]} times for 200 inputs, {looks[400]} for 400")
    for k, path in enumerate(names):
        single = os.path.join(tmp, "single.wav")
        run("-q", "-f", path, single)
        check(read_frames(single)[0] == read_frames(os.path.join(out, f"take{k}.wav"))[0],
              f"batch file {k} equals its single encoding")

    # A second batch over these outputs replaces each whole: the new encoding under
    # the name, the permission bits kept, another link to an old file still holding
    # the old bytes, and no temporary file left.
    again = os.path.join(tmp, "again")
    os.mkdir(again)
    for k in range(4):
        small_wav(os.path.join(again, f"take{k}.wav"), frames=3000 + 500 * k)
    old0 = open(os.path.join(out, "take0.wav"), "rb").read()
    os.link(os.path.join(out, "take0.wav"), os.path.join(tmp, "old-take0.wav"))
    os.chmod(os.path.join(out, "take1.wav"), 0o640)
    rc, err = run("-q", "-f", "-o", out, *[os.path.join(again, f"take{k}.wav") for k in range(4)])
    check(rc == 0 and listing(out) == [f"take{k}.wav" for k in range(4)],
          f"batch over existing outputs: exit {rc}: {err} {listing(out)}")
    for k in range(4):
        single = os.path.join(tmp, "single.wav")
        run("-q", "-f", os.path.join(again, f"take{k}.wav"), single)
        check(read_frames(single)[0] == read_frames(os.path.join(out, f"take{k}.wav"))[0],
              f"replaced output {k} holds the new encoding")
    check(os.stat(os.path.join(out, "take1.wav")).st_mode & 0o777 == 0o640,
          "a replaced output keeps its permission bits")
    # a new output gets what the umask leaves of 0666, as a file created
    # with open(2) would (a temporary file starts at 0600)
    for mask, mode in [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600), (0o002, 0o664)]:
        fresh = os.path.join(tmp, f"fresh-{mask:03o}.wav")
        result = subprocess.run([ZAVENC, "-q", os.path.join(again, "take0.wav"), fresh],
                                capture_output=True, preexec_fn=lambda m=mask: os.umask(m))
        got = os.stat(fresh).st_mode & 0o777 if os.path.exists(fresh) else None
        check(result.returncode == 0 and got == mode,
              f"umask {mask:03o}: a new output of mode {got and oct(got)}, not {oct(mode)}")
    check(open(os.path.join(tmp, "old-take0.wav"), "rb").read() == old0,
          "another link to a replaced output keeps the old bytes")

    # one file named twice is encoded once (test_deliveries.py's batches group
    # has two files for one output)
    rc, err = run("-f", "-o", out, names[0], names[0])
    check(rc == 0 and "named again" in err, f"one input named twice: exit {rc}: {err}")
    # -o onto an input's own folder: that input's output would be the input
    # itself, so it alone is refused; the other files are encoded.
    other = os.path.join(tmp, "other-take.wav")
    shutil.copyfile(names[0], other)
    before = open(names[0], "rb").read()
    rc, err = run("-q", "-f", "-o", folder, names[0], other)
    check(rc == 3 and "input file itself" in err and open(names[0], "rb").read() == before and
          os.path.exists(os.path.join(folder, "other-take.wav")),
          f"-o onto the input's own folder: exit {rc}: {err}")

    rate_in = os.path.join(tmp, "r44.wav")
    write_wav(rate_in, 2, [0, 0] * 441, rate=44100)
    rc, err = run(rate_in, os.path.join(tmp, "r44-out.wav"))
    check(rc == 0 and read_frames(os.path.join(tmp, "r44-out.wav"))[1] == 44100,
          f"the sample rate is kept: exit {rc}: {err}")

    demo = os.path.join(tmp, "demo.wav")
    rc, err = run("--demo", demo)
    data, rate = read_frames(demo)
    check(rc == 0 and rate == 48000 and len(data) == 12 * 48000 * 4, f"--demo: exit {rc}: {err}")
    check(max(array.array("h", data)) > 4000, "--demo is not silent")


def test_signals(tmp):
    """Interrupted while waiting for input from a pipe: the temporary file goes,
    the existing output stays, and the process ends by the signal."""
    header_source = os.path.join(tmp, "src.wav")
    small_wav(header_source, frames=96000)
    stream = open(header_source, "rb").read()
    out_dir = os.path.join(tmp, "out")
    os.mkdir(out_dir)
    target = os.path.join(out_dir, "out.wav")
    for sig in [signal.SIGINT, signal.SIGTERM]:
        with open(target, "wb") as f:
            f.write(b"existing output")
        fifo = os.path.join(tmp, "pipe.wav")
        proc, writer = start_fed(fifo, stream, "-f", fifo, target)
        check(wait_for(lambda: len(listing(out_dir)) == 2), f"{sig.name}: the temporary file appears")
        finish_fed(proc, writer, fifo, sig, timeout=10)
        check(proc.returncode == -sig, f"{sig.name}: ends by the signal ({proc.returncode})")
        check(listing(out_dir) == ["out.wav"], f"{sig.name}: left {listing(out_dir)}")
        check(open(target, "rb").read() == b"existing output", f"{sig.name}: output untouched")


def test_faults(tmp):
    """Faults in the middle of a file: the output folder disappears, the input
    ends early or shrinks, the disk fills up over an existing output, a signal
    arrives while several files are being written. Each gives its exit status
    and message, leaves no temporary file, and changes neither an existing
    output nor the input."""
    source = os.path.join(tmp, "src.wav")
    small_wav(source, frames=96000)
    stream = open(source, "rb").read()
    fifo = os.path.join(tmp, "pipe.wav")

    def start_from_pipe(*args):
        """zavenc reading fifo, fed a third of the stream; returns it and the writer."""
        return start_fed(fifo, stream, "-q", "-f", *args)

    # The output folder is removed, and a new one with an existing output takes
    # its place, while the file is being written: the temporary file went with
    # the old folder, and the new folder's file stays as it was.
    out_dir = os.path.join(tmp, "out")
    os.mkdir(out_dir)
    target = os.path.join(out_dir, "out.wav")
    proc, writer = start_from_pipe(fifo, target)
    check(wait_for(lambda: len(listing(out_dir)) == 1),
          "folder removed: the temporary file appears")
    shutil.rmtree(out_dir)
    os.mkdir(out_dir)
    open(target, "wb").write(b"existing output")
    rc, err = finish_fed(proc, writer, fifo, rest=stream[len(stream) // 3:])
    check(rc == 3 and target in err and "No such file or directory" in err,
          f"folder removed: exit {rc}: {err.strip()}")
    check(listing(out_dir) == ["out.wav"] and open(target, "rb").read() == b"existing output",
          f"folder removed: left {listing(out_dir)}")

    # The input ends early: the writer of the pipe stops a third of the way in.
    proc, writer = start_from_pipe(fifo, target)
    check(wait_for(lambda: len(listing(out_dir)) == 2),
          "input ends early: the temporary file appears")
    rc, err = finish_fed(proc, writer, fifo)
    check(rc == 2 and fifo in err and "is truncated: it ends after" in err and
          "96000 frames" in err,
          f"input ends early: exit {rc}: {err.strip()}")
    check(listing(out_dir) == ["out.wav"] and open(target, "rb").read() == b"existing output",
          f"input ends early: left {listing(out_dir)}")

    # A regular input file shrinks while it is read. zavenc writes to a pipe that
    # is not drained, so it stops, blocked, after its first blocks; the file is
    # cut to a third, then the pipe is drained.
    shrinking = os.path.join(tmp, "shrinking.wav")
    small_wav(shrinking, frames=16384 * 12)
    out_pipe = os.path.join(tmp, "out-pipe.raw")
    os.mkfifo(out_pipe)
    reader = os.open(out_pipe, os.O_RDONLY | os.O_NONBLOCK)
    capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)

    def pending():
        count = array.array("i", [0])
        fcntl.ioctl(reader, termios.FIONREAD, count)
        return count[0]

    proc = subprocess.Popen([ZAVENC, "-q", shrinking, out_pipe], stderr=subprocess.PIPE,
                            text=True)
    check(wait_for(lambda: pending() == capacity), "shrinking input: the output pipe fills")
    os.truncate(shrinking, os.path.getsize(shrinking) // 3)
    os.set_blocking(reader, True)
    while os.read(reader, 65536):
        pass
    os.close(reader)
    err = proc.communicate(timeout=30)[1]
    check(proc.returncode == 2 and shrinking in err and "is truncated: it ends after" in err,
          f"shrinking input: exit {proc.returncode}: {err.strip()}")

    # A full disk under an existing output: the existing file keeps its bytes,
    # no temporary file stays, the input is not touched.
    probe = subprocess.run(["unshare", "-m", "sh", "-c", f"mount -t tmpfs tmpfs {out_dir}"],
                           capture_output=True)
    if probe.returncode != 0:
        print("skipped: full tmpfs under an existing output (mounting not permitted)")
    else:
        script = (f"mount -t tmpfs -o size=96k tmpfs {out_dir} && "
                  f"printf 'existing output' > {target} && "
                  f"{ZAVENC} -q -f {source} {target}; rc=$?; ls -A {out_dir}; cat {target}; exit $rc")
        full = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True,
                              text=True, timeout=60)
        check(full.returncode == 3 and "No space left on device" in full.stderr and
              target in full.stderr, f"full disk: exit {full.returncode}: {full.stderr.strip()}")
        check(full.stdout == "out.wav\nexisting output", f"full disk: left {full.stdout!r}")
    check(open(source, "rb").read() == stream, "the input is never changed")

    # SIGINT and SIGTERM while three files are being written at once: every
    # temporary file goes, every existing output stays, the process ends by the
    # signal.
    names = [f"take{k}" for k in range(3)]
    for sig in [signal.SIGINT, signal.SIGTERM]:
        for name in names:
            os.mkfifo(os.path.join(tmp, name + ".wav"))
            open(os.path.join(out_dir, name + ".wav"), "wb").write(b"existing " + name.encode())
        inputs = [os.path.join(tmp, n + ".wav") for n in names]
        proc = subprocess.Popen([ZAVENC, "-q", "-f", "-j", "3", "-o", out_dir, *inputs],
                                stderr=subprocess.PIPE, text=True)
        writers = [open(os.path.join(tmp, n + ".wav"), "wb") for n in names]
        for w in writers:
            w.write(stream[:len(stream) // 3])
            w.flush()
        check(wait_for(lambda: len(listing(out_dir)) == 2 * len(names) + 1),
              f"{sig.name}, three files: three temporary files appear")
        proc.send_signal(sig)
        err = proc.communicate(timeout=30)[1]
        for w in writers:
            try:
                w.close()
            except BrokenPipeError:
                pass
        for name in names:
            os.unlink(os.path.join(tmp, name + ".wav"))
        check(proc.returncode == -sig and "interrupted; unfinished output removed" in err,
              f"{sig.name}, three files: exit {proc.returncode}: {err.strip()}")
        check(listing(out_dir) == sorted(n + ".wav" for n in names + ["out"]),
              f"{sig.name}, three files: left {listing(out_dir)}")
        check(all(open(os.path.join(out_dir, n + ".wav"), "rb").read() == b"existing " + n.encode()
                  for n in names), f"{sig.name}, three files: existing outputs untouched")


def test_overwrite(tmp):
    """Existing outputs are refused unless -f or -n says otherwise; no input is
    ever written; empty names are usage errors; every output problem is known
    before the first frame is encoded."""
    a = os.path.join(tmp, "a.wav")
    small_wav(a)
    out = os.path.join(tmp, "out.wav")
    open(out, "wb").write(b"a master")
    rc, err = run("-q", a, out)
    check(rc == 3 and out in err and "-f" in err and open(out, "rb").read() == b"a master",
          f"existing output refused: exit {rc}: {err}")
    rc, err = run("-n", a, out)
    check(rc == 0 and "skipped" in err and open(out, "rb").read() == b"a master",
          f"-n skips an existing output: exit {rc}: {err}")
    rc, err = run("-q", "--force", a, out)
    check(rc == 0 and read_frames(out)[0], f"--force replaces it: exit {rc}: {err}")
    rc, err = run("-f", "-n", a, out)
    check(rc == 1, "-f and -n together are a usage error")

    # Never an input, even with -f: itself, a hard link to it, another job's input.
    whole = open(a, "rb").read()
    link = os.path.join(tmp, "link.wav")
    os.link(a, link)
    folder = os.path.join(tmp, "in")
    os.mkdir(folder)
    b = os.path.join(folder, "b.wav")
    small_wav(b, frames=2000)
    # One IN OUT pair is a usage error; in a batch that file alone is refused.
    for args, status in [([a, a], 1), ([a, link], 1), (["-o", folder, a, b], 3),
                         (["-o", tmp, b, a], 3)]:
        rc, err = run("-q", "-f", *args)
        check(rc == status and "input" in err, f"-f {args}: exit {rc}: {err}")
    check(open(a, "rb").read() == whole and open(link, "rb").read() == whole,
          "inputs are never written")

    # Empty names: a usage error, and nothing written (not the demo, not DIR/.wav).
    before = listing(tmp)
    for args in [["", os.path.join(tmp, "e.wav")], [a, ""], ["-o", tmp, ""], ["-o", tmp, a, ""]]:
        rc, err = run("-q", *args)
        check(rc == 1 and "empty" in err, f"empty name in {args}: exit {rc}: {err}")
    check(listing(tmp) == before, f"empty names write nothing: {listing(tmp)}")

    # -o FILE with one input is the output; with several, -o must be a folder.
    single = os.path.join(tmp, "single.wav")
    rc, err = run("-q", "-o", single, a)
    check(rc == 0 and read_frames(single)[0], f"-o FILE with one input: exit {rc}: {err}")
    rc, err = run("-q", "-o", os.path.join(tmp, "nowhere.wav"), a, b)
    check(rc == 1 and "folder" in err, f"-o FILE with two inputs: exit {rc}: {err}")

    # A file that appears at OUT while it is being encoded is not replaced.
    fifo = os.path.join(tmp, "slow.wav")
    os.mkfifo(fifo)
    late = os.path.join(tmp, "late.wav")
    proc = subprocess.Popen([ZAVENC, "-q", fifo, late], stderr=subprocess.PIPE, text=True)
    with open(fifo, "wb") as w:
        w.write(whole[:len(whole) // 2])
        w.flush()
        check(wait_for(lambda: any(n.startswith(".late.wav.") for n in listing(tmp))),
              "appeared meanwhile: the temporary file appears")
        open(late, "wb").write(b"made meanwhile")
        w.write(whole[len(whole) // 2:])
    err = proc.communicate(timeout=30)[1]
    os.unlink(fifo)
    check(proc.returncode == 3 and "appeared" in err and open(late, "rb").read() ==
          b"made meanwhile" and not any(n.startswith(".late.wav.") for n in listing(tmp)),
          f"a file that appeared meanwhile is kept: exit {proc.returncode}: {err}")

    # Problems with outputs are found before any input is opened: zavenc never
    # opens the FIFO, so it must end without anyone writing to it.
    fifo = os.path.join(tmp, "never.wav")
    os.mkfifo(fifo)
    for target, words in [(os.path.join(tmp, "absent", "x.wav"), "No such file"),
                          (folder, "is a folder"), (out, "exists"),
                          (os.path.join(tmp, "x.mp4"), "give -t")]:
        try:
            result = subprocess.run([ZAVENC, "-q", fifo, target], capture_output=True,
                                    text=True, timeout=10)
            check(result.returncode in (1, 3) and words in result.stderr,
                  f"{target}: exit {result.returncode}: {result.stderr}")
        except subprocess.TimeoutExpired:
            check(False, f"{target}: the input was opened before the output was checked")
    # In a batch, the refusal of a later file comes before the first is encoded.
    outdir = os.path.join(tmp, "batch")
    os.mkdir(outdir)
    open(os.path.join(outdir, "b.wav"), "wb").write(b"kept")
    proc = subprocess.Popen([ZAVENC, "-q", "-j", "1", "-o", outdir, fifo, b],
                            stderr=subprocess.PIPE, text=True)
    first = proc.stderr.readline()
    check("b.wav" in first and "exists" in first, f"batch: refusal first: {first!r}")
    with open(fifo, "wb") as w:
        w.write(whole)
    err = first + proc.communicate(timeout=30)[1]
    check(proc.returncode == 3 and read_frames(os.path.join(outdir, "never.wav"))[0] and
          open(os.path.join(outdir, "b.wav"), "rb").read() == b"kept",
          f"batch: the other file is encoded: exit {proc.returncode}: {err}")


def pty_run(*args):
    """zavenc with stderr on a terminal; returns its status and what it printed."""
    import pty
    leader, follower = pty.openpty()
    proc = subprocess.Popen([ZAVENC, *args], stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    shown = read_terminal(leader)
    return proc.wait(timeout=30), shown.decode(errors="replace")


def test_batch_files(tmp):
    """A problem with one file of a batch affects that file alone, with one
    line naming it, and a terminal gets a summary line; same-named inputs from
    different folders collide unless --mirror keeps them apart."""
    ins = [os.path.join(tmp, d) for d in ["x", "y"]]
    for d in ins:
        os.mkdir(d)
    small_wav(os.path.join(ins[0], "take.wav"))
    small_wav(os.path.join(ins[1], "take.wav"), frames=3000)
    small_wav(os.path.join(ins[0], "other.wav"), frames=2000)
    open(os.path.join(ins[0], "bad.wav"), "wb").write(b"RIFF nonsense")
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    takes = [os.path.join(d, "take.wav") for d in ins]
    rc, err = run("-q", "-o", out, *takes, os.path.join(ins[0], "other.wav"))
    check(rc == 3 and err.count("would both write") == 1 and "--mirror" in err and
          listing(out) == ["other.wav"], f"same names collide: exit {rc}: {err} {listing(out)}")
    rc, err = run("-q", "--mirror", "-o", out, *takes)
    check(rc == 0 and listing(os.path.join(out, "x")) == ["take.wav"] and
          listing(os.path.join(out, "y")) == ["take.wav"],
          f"--mirror keeps them apart: exit {rc}: {err}")

    open(os.path.join(out, "take.wav"), "wb").write(b"kept")
    os.unlink(os.path.join(out, "other.wav"))
    rc, shown = pty_run("-n", "-o", out, takes[0], os.path.join(ins[0], "other.wav"),
                        os.path.join(ins[0], "bad.wav"))
    lines = [l for l in shown.replace("\033[K", "").replace("\r", "\n").split("\n")
             if l.startswith("zavenc: ")]
    check(rc == 2 and any("take.wav" in l and "skipped" in l for l in lines) and
          any("bad.wav" in l for l in lines) and
          lines[-1] == "zavenc: 1 encoded, 1 skipped, 1 failed",
          f"summary line: exit {rc}: {lines}")
    check(open(os.path.join(out, "take.wav"), "rb").read() == b"kept", "-n leaves the file")

    # Many bad files among good ones, opened on many threads at once: each bad
    # file's line gives the reason a run of it alone gives, never another
    # file's (libsndfile keeps a failed open's reason in one place for the
    # whole process).
    crowd = os.path.join(tmp, "crowd")
    os.mkdir(crowd)
    names = []
    for k in range(150):
        small_wav(os.path.join(crowd, f"good{k}.wav"), frames=480)
        open(os.path.join(crowd, f"bad{k}.wav"), "wb").write(b"not audio at all\n" * 20)
        names += [os.path.join(crowd, f"good{k}.wav"), os.path.join(crowd, f"bad{k}.wav")]
    alone = run("-q", "-o", out, names[1])[1].strip().split(": ", 2)[-1]
    rc, err = run("-q", "-f", "-j", "32", "-o", out, *names)
    reasons = [line.split(": ", 2)[-1] for line in err.splitlines() if "bad" in line]
    check(rc == 2 and len(reasons) == 150 and set(reasons) == {alone},
          f"crowded batch: exit {rc}: {sorted(set(reasons))} against {alone!r}")


def test_stale(tmp):
    """SIGQUIT removes the temporary file like SIGINT; a temporary file that a
    killed run left is removed by the next run writing the same output, while
    one that a running writer holds stays."""
    source = os.path.join(tmp, "src.wav")
    small_wav(source, frames=96000)
    stream = open(source, "rb").read()
    out_dir = os.path.join(tmp, "out")
    os.mkdir(out_dir)
    target = os.path.join(out_dir, "out.wav")
    fifo = os.path.join(tmp, "pipe.wav")

    def start():
        proc, writer = start_fed(fifo, stream, "-q", fifo, target)
        check(wait_for(lambda: len(listing(out_dir)) == 1), "the temporary file appears")
        return proc, writer

    def stop(proc, writer, sig):
        finish_fed(proc, writer, fifo, sig, timeout=10)

    proc, writer = start()
    stop(proc, writer, signal.SIGQUIT)
    check(proc.returncode == -signal.SIGQUIT and listing(out_dir) == [],
          f"SIGQUIT: exit {proc.returncode}, left {listing(out_dir)}")

    proc, writer = start()
    stop(proc, writer, signal.SIGKILL)
    stale = listing(out_dir)
    check(len(stale) == 1 and stale[0].startswith(".out.wav."), f"SIGKILL leaves {stale}")
    # A running writer's temporary file for the same name is left alone.
    proc, writer = start()
    live = [n for n in listing(out_dir) if n not in stale]
    other = os.path.join(tmp, "other")
    os.mkdir(other)
    rc, err = run("-q", "-n", source, target)  # -n: nothing there yet, so it writes
    check(rc == 0 and listing(out_dir) == sorted(live + ["out.wav"]),
          f"the next run removes the stale file only: exit {rc}: {err} {listing(out_dir)}")
    check(read_frames(target)[0], "the next run's output is whole")
    stop(proc, writer, signal.SIGTERM)
    check(listing(out_dir) == ["out.wav"], f"left {listing(out_dir)}")


# ffmpeg's layouts as its channels, in its (channel-mask) order.
FFMPEG_LAYOUTS = {
    "mono": ["FC"], "stereo": ["FL", "FR"], "3.0": ["FL", "FR", "FC"],
    "quad": ["FL", "FR", "BL", "BR"], "5.0": ["FL", "FR", "FC", "BL", "BR"],
    "5.1": ["FL", "FR", "FC", "LFE", "BL", "BR"],
    "5.1(side)": ["FL", "FR", "FC", "LFE", "SL", "SR"],
    "6.1": ["FL", "FR", "FC", "LFE", "BC", "SL", "SR"],
    "6.1(back)": ["FL", "FR", "FC", "LFE", "BL", "BR", "BC"],
    "7.1": ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"],
}
# A tone of its own for every speaker (the LFE's below the low-pass corner).
TONES = {"FL": 310, "FR": 430, "FC": 550, "LFE": 45, "BL": 670, "BR": 790, "BC": 910,
         "SL": 1030, "SR": 1150}




def ffmpeg_source(layout):
    """An ffmpeg filter source of half a second: each channel its speaker's tone."""
    expr = "|".join(f"0.3*sin(2*PI*{TONES[s]}*t)" for s in FFMPEG_LAYOUTS[layout])
    return ["-f", "lavfi", "-i", f"aevalsrc={expr}:c={layout}:s=48000:d=0.5"]


def samples16(data):
    return array.array("h", data)


def test_orders(tmp):
    """Each container's channel order, on files that ffmpeg writes: every
    speaker's tone reaches the encoder input of its name, so the encoding
    equals that of the WAV that ffmpeg writes from the same source, whose
    channel mask names each channel (the mask route is tested against the
    6.1 reference in the mapping group). Lossy files are compared with
    ffmpeg's own decoding of them into such a WAV."""
    if not shutil.which("ffmpeg"):
        check(False, "ffmpeg is not installed (scripts/setup installs it)")
        return

    def encode(path, *args):
        out = path + ".out.wav"
        rc, err = run("-q", "-f", *args, path, out)
        check(rc == 0, f"{os.path.basename(path)}: exit {rc}: {err}")
        return samples16(read_frames(out)[0]) if rc == 0 else None

    cases = [("flac", l) for l in ["mono", "stereo", "3.0", "quad", "5.0", "5.1", "5.1(side)",
                                    "6.1"]]
    cases += [("ogg", l) for l in ["mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1"]]
    cases += [("opus", l) for l in ["mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1"]]
    cases += [(ext, l) for ext in ["aiff", "caf"] for l in ["mono", "stereo", "3.0", "quad",
                                                             "5.0", "5.1", "5.1(side)"]]
    for ext, layout in cases:
        name = f"{ext} {layout}"
        stem = os.path.join(tmp, layout.replace("(", "-").replace(")", ""))
        reference = stem + ".ref.wav"
        ffmpeg(*ffmpeg_source(layout), "-c:a", "pcm_s16le", reference)
        path = f"{stem}.{ext}"
        ffmpeg(*ffmpeg_source(layout), *(["-sample_fmt", "s16"] if ext == "flac" else []), path)
        if ext in ("ogg", "opus"):
            decoded = f"{stem}.{ext}.ref.wav"
            ffmpeg("-i", path, "-c:a", "pcm_f32le", decoded)
            want, got = encode(decoded), encode(path)
            if want and got:
                worst = max(abs(a - b) for a, b in zip(want, got))
                # the same audio, though perhaps not to the same last frame
                check(abs(len(want) - len(got)) < 2 * 2048 and worst < 100,
                      f"{name}: differs from ffmpeg's decoding by up to {worst}, "
                      f"{len(want) // 2} against {len(got) // 2} frames")
        else:
            check(encode(path) == encode(reference), f"{name}: the same as the WAV")

    # 7.1 (eight channels) is refused in every order, with a hint that keeps the
    # back pair; taken, the hint encodes what the same hint does on ffmpeg's WAV.
    def back_pair_hint(path):
        rc, err = run(path, os.path.join(tmp, "x.wav"))
        hint = err.split("--channels ")[-2].split()[0] if err.count("--channels ") >= 2 else ""
        # named 7.1 only in ffmpeg's order; in another, the list
        check(rc == 2 and ("7.1 layout" in err or "layout (FL,FC,FR,SL,SR,BL,BR,LFE)" in err) and
              hint.count(",") == 7,
              f"{os.path.basename(path)}: 7.1 refused with hints: exit {rc}: {err}")
        return hint
    for ext in ["flac", "ogg", "opus"]:
        stem = os.path.join(tmp, "seven-one")
        path = f"{stem}.{ext}"
        ffmpeg(*ffmpeg_source("7.1"), *(["-sample_fmt", "s16"] if ext == "flac" else []), path)
        reference = f"{stem}.{ext}.ref.wav"
        if ext == "flac":
            ffmpeg(*ffmpeg_source("7.1"), "-c:a", "pcm_s16le", reference)
        else:
            ffmpeg("-i", path, "-c:a", "pcm_f32le", reference)
        want = encode(reference, "--channels", back_pair_hint(reference))
        got = encode(path, "--channels", back_pair_hint(path))
        if want and got:
            worst = max(abs(a - b) for a, b in zip(want, got))
            check(abs(len(want) - len(got)) < 2 * 2048 and worst < (1 if ext == "flac" else 100),
                  f"{ext} 7.1: its hint differs from the WAV's by up to {worst}")

    # A layout given as a channel bitmap (ffmpeg's 6.1 in AIFF and CAF), which
    # libsndfile does not report, is read from the file's own chunk
    # (test_deliveries.py has the table of such layouts).
    reference = os.path.join(tmp, "bitmap.ref.wav")
    ffmpeg(*ffmpeg_source("6.1"), "-c:a", "pcm_s16le", reference)
    for ext in ["aiff", "caf"]:
        path = os.path.join(tmp, "bitmap." + ext)
        ffmpeg(*ffmpeg_source("6.1"), path)
        check(encode(path) == encode(reference), f"{ext} 6.1 as a bitmap: the same as the WAV")

    # WAV without a channel mask: the same channels as a masked file in the
    # WAVE default order, with the mask taken out.
    for layout in ["3.0", "quad", "5.0", "5.1", "6.1(back)"]:
        stem = os.path.join(tmp, "nomask-" + layout.replace("(", "-").replace(")", ""))
        ffmpeg(*ffmpeg_source(layout), "-c:a", "pcm_s16le", stem + ".wav")
        data = bytearray(open(stem + ".wav", "rb").read())
        at = data.index(b"fmt ") + 8
        check(struct.unpack_from("<H", data, at)[0] == 0xFFFE, f"{layout}: an extensible WAV")
        struct.pack_into("<I", data, at + 20, 0)  # dwChannelMask
        open(stem + "-0.wav", "wb").write(data)
        check(encode(stem + "-0.wav") == encode(stem + ".wav"),
              f"WAV {layout} without a mask: the same as with it")

    # --channels layout names route as their lists do.
    ffmpeg(*ffmpeg_source("5.1(side)"), "-c:a", "pcm_s16le", os.path.join(tmp, "side.wav"))
    for names, spelled in [("5.1(side)", "FL,FR,FC,LFE,SL,SR"), ("5.1 (SIDE)", "FL,FR,FC,LFE,SL,SR"),
                           ("5.1(film)", "FL,FC,FR,BL,BR,LFE"), ("quad", "-")]:
        path = os.path.join(tmp, "side.wav")
        if spelled == "-":
            rc, err = run("-q", "--channels", names, path, os.path.join(tmp, "x.wav"))
            check(rc == 2 and "6 channels, but --channels names 4" in err,
                  f"--channels {names} on 6 channels: exit {rc}: {err}")
            continue
        check(encode(path, "--channels", names) == encode(path, "--channels", spelled),
              f"--channels {names} is {spelled}")


SPEAKER_INPUT = {"FL": FL, "FR": FR, "FC": FC, "LFE": LFE, "BL": BL, "BR": BR, "BC": BC,
                 "SL": BL, "SR": BR}


def write_au(path, channels, samples):
    """A 16-bit big-endian AU file: no channel map, so no default order beyond
    mono, stereo and seven channels."""
    data = array.array("h", samples)
    data.byteswap()
    with open(path, "wb") as f:
        f.write(b".snd" + struct.pack(">IIIII", 24, len(data) * 2, 3, 48000, channels))
        f.write(data.tobytes())


def test_hints(tmp):
    """Every --channels list that a refusal suggests works, and routes each
    channel to the encoder input of the speaker it names; a list that leaves
    every channel out is refused."""
    frames = mapping_source()[:4800]

    def channel(c):
        """File channel c's samples: a busy signal of its own."""
        return [f[c % 7] // (1 + c // 7) for f in frames]

    def file_samples(n):
        columns = [channel(c) for c in range(n)]
        return [columns[c][i] for i in range(len(frames)) for c in range(n)]

    def reference(names):
        """The canonical 6.1 file with each named channel at its speaker's input."""
        canonical = [[0] * len(frames) for _ in range(7)]
        for c, name in enumerate(names):
            if name != "-":
                canonical[SPEAKER_INPUT[name]] = channel(c)
        path = os.path.join(tmp, "reference.wav")
        write_wav(path, 7, [canonical[k][i] for i in range(len(frames)) for k in range(7)],
                  mask=0x13F)
        rc, err = run("-q", "-f", path, path + ".out.wav")
        return read_frames(path + ".out.wav")[0]

    # name, file, channels, mask or "au", arguments, hints expected
    cases = [
        ("7.1", 8, 0x63F, [], 2),
        ("8 channels without a map (WAV: 7.1)", 8, None, [], 2),
        ("7.1 named by --channels", 8, None, ["--channels", "FL,FR,FC,LFE,BL,BR,SL,SR"], 2),
        ("a channel without a place", 4, 0x47, [], 1),
        ("7.1 (wide)", 8, 0xFF, [], 1),
        ("6 channels in AU", 6, "au", [], 1),
        ("5 channels in AU", 5, "au", [], 1),
        ("9 channels without a map", 9, None, [], 0),
    ]
    for name, n, mask, args, count in cases:
        path = os.path.join(tmp, "hinted.au" if mask == "au" else "hinted.wav")
        if mask == "au":
            write_au(path, n, file_samples(n))
        else:
            write_wav(path, n, file_samples(n), mask=mask)
        rc, err = run(*args, path, os.path.join(tmp, "refused.wav"))
        lists = [err.split("--channels ")[k + 1].split()[0].rstrip(",;.)")
                 for k in range(err.count("--channels ")) if k + 1 < len(err.split("--channels "))]
        lists = [l for l in lists if l.count(",") == n - 1]
        check(rc == 2 and len(lists) == count and "-,-,-" not in err,
              f"{name}: exit {rc}, {len(lists)} hints: {err.strip()}")
        if args:
            check("change the --channels list" in err, f"{name}: asks to change the list: {err}")
        for hint in lists:
            out = os.path.join(tmp, "hinted-out.wav")
            rc, err2 = run("-q", "-f", "--channels", hint, path, out)
            check(rc == 0 and read_frames(out)[0] == reference(hint.split(",")),
                  f"{name}: --channels {hint} routes as it says: exit {rc}: {err2}")
    write_wav(os.path.join(tmp, "two.wav"), 2, file_samples(2))
    rc, err = run("--channels", "-,-", os.path.join(tmp, "two.wav"), os.path.join(tmp, "x.wav"))
    check(rc == 2 and "every channel is left out" in err, f"--channels -,-: exit {rc}: {err}")


def test_messages(tmp):
    """Messages that say what is wrong: a WAV whose announced data is missing is
    truncated; CAF from a pipe is read as the file is; -o FILE for several inputs says what -o
    means."""
    good = os.path.join(tmp, "good.wav")
    small_wav(good)
    header_only = os.path.join(tmp, "header-only.wav")
    open(header_only, "wb").write(open(good, "rb").read()[:44 + 22 + 2])
    rc, err = run(header_only, os.path.join(tmp, "x.wav"))
    check(rc == 2 and "truncated" in err and "no audio" not in err,
          f"header without its data: exit {rc}: {err}")
    caf = os.path.join(tmp, "in.caf")
    write_caf(caf, 6, [(s * 97) % 20000 - 10000 for s in range(600)], 121 << 16 | 6)
    result = subprocess.run(f"cat {caf} | {ZAVENC} - {tmp}/piped-caf.wav", shell=True,
                            capture_output=True, text=True, timeout=30)
    rc, err = run(caf, os.path.join(tmp, "file-caf.wav"))
    check(result.returncode == 0 and rc == 0 and
          read_frames(os.path.join(tmp, "piped-caf.wav")) ==
          read_frames(os.path.join(tmp, "file-caf.wav")),
          f"CAF from a pipe, copied into a file first: {result.stderr} {err}")


def test_pipes(tmp):
    """Standard input and output: ffmpeg | zavenc - - | sox, WAV into a pipe
    with its length when the input's is known and the streaming mark when not,
    --demo -, and -t."""
    source = os.path.join(tmp, "mix.wav")
    write_wav(source, 7, [s for f in mapping_source() for s in f], mask=0x13F)
    direct = os.path.join(tmp, "direct.wav")
    run("-q", source, direct)
    want = read_frames(direct)[0]
    frames = len(want) // 4

    def shell(command):
        command = command.replace(ZAVENC, os.path.abspath(ZAVENC))
        return subprocess.run(command, shell=True, capture_output=True, timeout=60, cwd=tmp)

    # A known length: the header carries it.
    # The file's bytes, but for what zavenc adds to a finished file (its own
    # LIST INFO after the audio, libsndfile's turned into JUNK, the RIFF size).
    piped = shell(f"{ZAVENC} -q {source} - | cat > piped.wav")
    data = open(os.path.join(tmp, "piped.wav"), "rb").read()
    whole = bytearray(open(direct, "rb").read())
    whole[4:8] = data[4:8]
    whole = bytes(whole).replace(b"JUNK", b"LIST", 1)[:len(data)]
    check(piped.returncode == 0 and data == whole and
          struct.unpack("<I", data[4:8])[0] == len(data) - 8,
          f"WAV into a pipe is the file's bytes: {piped.stderr}")
    result = shell(f"cat {source} | {ZAVENC} -q - stdin.wav")
    check(result.returncode == 0 and read_frames(os.path.join(tmp, "stdin.wav"))[0] == want,
          f"standard input: {result.stderr}")
    # ffmpeg's stream into zavenc, whose output goes to sox: lengths unknown.
    if shutil.which("ffmpeg") and shutil.which("sox"):
        result = shell(f"ffmpeg -v error -i {source} -f wav - | {ZAVENC} -q - - | tee stream.wav "
                       f"| sox -t wav - -t raw sox.raw")
        check(result.returncode == 0 and open(os.path.join(tmp, "sox.raw"), "rb").read() == want,
              f"ffmpeg | zavenc - - | sox: {result.stderr}")
        head = open(os.path.join(tmp, "stream.wav"), "rb").read(4096)
        at = head.index(b"data") + 4
        check(head[4:8] == b"\xff" * 4 and head[at:at + 4] == b"\xff" * 4,
              f"a stream of unknown length carries the streaming mark: {head!r}")
        result = shell("ffmpeg -v error -i stream.wav -f s16le ffmpeg.raw")
        check(result.returncode == 0 and open(os.path.join(tmp, "ffmpeg.raw"), "rb").read() == want,
              f"ffmpeg reads the stream: {result.stderr}")
    else:
        check(False, "ffmpeg and sox are needed (scripts/setup installs them)")
    demo = shell(f"{ZAVENC} -q --demo - | cat > demo.wav")
    check(demo.returncode == 0 and len(read_frames(os.path.join(tmp, "demo.wav"))[0]) ==
          12 * 48000 * 4, f"--demo -: {demo.stderr}")

    result = shell(f"{ZAVENC} -q -t au {source} - | cat > out.au")
    check(result.returncode == 0 and open(os.path.join(tmp, "out.au"), "rb").read(4) == b".snd",
          f"-t au into a pipe: {result.stderr}")
    # FLAC into a pipe ends with its last frame (the closing rewrite of its
    # header, which cannot reach a pipe, is not appended): sox reads it
    # without complaint and both tools read the samples.
    if shutil.which("ffmpeg") and shutil.which("sox"):
        result = shell(f"{ZAVENC} -q -t flac {source} - | cat > piped.flac && "
                       "sox piped.flac -t raw sox-flac.raw && "
                       "ffmpeg -v error -i piped.flac -f s16le ffmpeg-flac.raw")
        check(result.returncode == 0 and b"FAIL" not in result.stderr and
              open(os.path.join(tmp, "sox-flac.raw"), "rb").read() == want and
              open(os.path.join(tmp, "ffmpeg-flac.raw"), "rb").read() == want,
              f"-t flac into a pipe: {result.stderr}")
    # Containers whose header is finished at the end are refused before
    # anything reaches the pipe.
    for container in ("aiff", "caf", "w64", "rf64"):
        result = shell(f"{ZAVENC} -q -t {container} {source} - | cat > refused.out")
        check(b"cannot go into a pipe" in result.stderr and
              os.path.getsize(os.path.join(tmp, "refused.out")) == 0,
              f"-t {container} into a pipe: {result.stderr}")

    # -t names the container, in batch too; an unknown extension needs it.
    outdir = os.path.join(tmp, "out")
    os.mkdir(outdir)
    rc, err = run("-q", "-o", outdir, "-t", "flac", source)
    check(rc == 0 and listing(outdir) == ["mix.flac"] and
          open(os.path.join(outdir, "mix.flac"), "rb").read(4) == b"fLaC",
          f"-o DIR -t flac: exit {rc}: {err} {listing(outdir)}")
    rc, err = run("-q", source, os.path.join(tmp, "out.mp4"))
    check(rc == 1 and "-t" in err and not os.path.exists(os.path.join(tmp, "out.mp4")),
          f"an unknown extension: exit {rc}: {err}")
    rc, err = run("-q", "-t", "raw", source, os.path.join(tmp, "out.mp4"))
    check(rc == 0 and os.path.getsize(os.path.join(tmp, "out.mp4")) == frames * 4,
          f"-t raw: exit {rc}: {err}")


def test_info(tmp):
    """--info describes each input and writes nothing."""
    path = os.path.join(tmp, "in.wav")
    write_wav(path, 8, [0] * 8 * 480, mask=0x63F)
    small_wav(os.path.join(tmp, "small.wav"))
    before = listing(tmp)
    result = subprocess.run([ZAVENC, "--info", os.path.join(tmp, "small.wav"), path],
                            capture_output=True, text=True, timeout=30)
    out = result.stdout
    check(result.returncode == 2 and "7.1 layout" in result.stderr and
          "6.1(back) (FL FR FC LFE BL BR BC), from the file's channel mask" in out and
          "input BC  <- channel 7 (BC)" in out and "48000 Hz" in out and
          "4800 frames (0.100 s)" in out, f"--info: {result.returncode}: {out} {result.stderr}")
    result = subprocess.run([ZAVENC, "--info", "--channels", "FL,FR,FC,LFE,BL,BR,-,-", path],
                            capture_output=True, text=True, timeout=30)
    check(result.returncode == 0 and "channel 7 is left out" in result.stdout and
          "input BC  <- silence" in result.stdout, f"--info with --channels: {result.stdout}")
    write_wav(path, 6, [0] * 6 * 480, rate=96000)
    result = subprocess.run([ZAVENC, "--info", path], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0 and "the WAV default order is assumed" in result.stdout and
          "at 96000 Hz" in result.stdout and "input LFE <- channel 4 (LFE)" in result.stdout,
          f"--info warnings: {result.stdout}")
    check(listing(tmp) == before, "--info writes nothing")

    # FLAC files cut short keep their STREAMINFO total: --info finds where
    # each stops decoding, within the tenth of a second its bisection
    # settles for and a FLAC block (4608 frames, ffmpeg's), against the
    # frames ffmpeg itself decodes of the cut file; the encode says the same
    # in words, not the decoder's "lost sync" alone.
    source = os.path.join(tmp, "long.wav")
    small_wav(source, frames=48000 * 4)
    whole = os.path.join(tmp, "whole.flac")
    ffmpeg("-i", source, "-c:a", "flac", whole)
    data = open(whole, "rb").read()
    result = subprocess.run([ZAVENC, "--info", whole], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0 and "damaged" not in result.stdout,
          f"a whole FLAC: {result.returncode}: {result.stdout}")
    for share in [0.3, 0.5, 0.9]:
        cut = os.path.join(tmp, f"cut{int(share * 100)}.flac")
        open(cut, "wb").write(data[:int(len(data) * share)])
        decoded = len(subprocess.run(["ffmpeg", "-v", "quiet", "-i", cut, "-f", "s16le", "-"],
                                     capture_output=True).stdout) // 14
        result = subprocess.run([ZAVENC, "--info", "--json", cut], capture_output=True,
                                text=True, timeout=30)
        entry = json.loads(result.stdout)["inputs"][0]
        reached = entry["decodes_to"]
        check(result.returncode == 2 and entry["frames"] == 48000 * 4 and
              reached is not None and abs(reached - decoded) <= 4800 + 4608 and
              any("damaged or cut short" in w for w in entry["warnings"]),
              f"{cut}: exit {result.returncode}: decodes to {reached}, ffmpeg {decoded}: "
              f"{entry['warnings']}")
        result = subprocess.run([ZAVENC, "-q", cut, os.path.join(tmp, "cut.wav")],
                                capture_output=True, text=True, timeout=30)
        check(result.returncode == 2 and "is damaged or cut short: it stops decoding after" in
              result.stderr and "of the 192000 frames its header announces" in result.stderr,
              f"encoding {cut}: exit {result.returncode}: {result.stderr}")


def paced_progress(tmp, args, stream, columns):
    """(exit status, progress lines) of zavenc reading stream from a fifo,
    with a terminal of columns as stderr. The stream is fed in 30 steps, each
    once the bar has been drawn again: paced by zavenc's own redraws (a tenth
    of a second apart), not by the clock, so that a loaded machine only slows
    both down."""
    import pty
    fifo = os.path.join(tmp, "slow.wav")
    os.mkfifo(fifo)
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([ZAVENC, *[fifo if a == "FIFO" else a for a in args]],
                            stderr=follower)
    os.close(follower)
    shown = b""
    with open(fifo, "wb") as w:
        step = len(stream) // 30
        for k in range(30):
            w.write(stream[k * step:(k + 1) * step] if k < 29 else stream[k * step:])
            w.flush()
            drawn = shown.count(b"\033[K")
            while shown.count(b"\033[K") == drawn:
                # (the bound only ends a run that would otherwise hang)
                if not select.select([leader], [], [], 120)[0]:
                    break
                try:
                    piece = os.read(leader, 65536)
                except OSError:
                    piece = b""
                if not piece:
                    break
                shown += piece
    shown += read_terminal(leader)
    proc.wait(timeout=30)
    os.unlink(fifo)
    return proc.returncode, [l for l in shown.decode().replace("\033[K", "").split("\r")
                             if l.strip()]


def test_progress(tmp):
    """The progress bar fits the terminal (no line reaches its last column, so
    none wraps and leaves debris), shortens a long name, and shows the time
    left once there is a pace to go by; a stream of unknown length shows the
    frames and time done and the time elapsed, never a share."""
    source = os.path.join(tmp, "src.wav")
    small_wav(source, frames=16384 * 24)
    stream = open(source, "rb").read()
    long_name = os.path.join(tmp, "a-rather-long-output-name-for-a-narrow-terminal" * 2 + ".wav")
    for columns in [120, 50, 14]:
        rc, lines = paced_progress(tmp, ["-f", "FIFO", long_name], stream, columns)
        check(rc == 0 and lines, f"{columns} columns: exit {rc}")
        check(all(len(l) <= columns - 1 for l in lines),
              f"{columns} columns: a line too long: {max(lines, key=len)!r}")
        check(columns < 20 or any("left" in l for l in lines),
              f"{columns} columns: the time left: {lines[-3:]}")
        if columns == 50:
            check(any("..." in l and l.endswith(".wav") and "[" in l for l in lines),
                  f"50 columns: the name shortened: {lines[-3:]}")
        if columns == 14:
            check(all("[" not in l for l in lines), f"14 columns: the figures alone: {lines[-3:]}")

    # ffmpeg's WAV into a pipe: its lengths 0xFFFFFFFF, "to the end"
    unknown = subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-f", "wav", "-"],
                             capture_output=True, check=True).stdout
    check(unknown[4:8] == b"\xff\xff\xff\xff", "ffmpeg's stream states no length")
    rc, lines = paced_progress(tmp, ["-f", "FIFO", os.path.join(tmp, "out.wav")], unknown, 100)
    streamed = [l for l in lines if l.startswith("zavenc: [")]
    counts = [int(l.split("] ")[1].split(" ")[0]) for l in streamed]
    check(rc == 0 and streamed and all("%" not in l and "<=>" in l and "elapsed" in l
                                       for l in streamed) and
          counts == sorted(counts) and 0 < counts[-1] <= 16384 * 24,
          f"a stream of unknown length: exit {rc}: {streamed[-3:]}")




if __name__ == "__main__":
    sys.exit(run_groups(globals(), GROUPS))
