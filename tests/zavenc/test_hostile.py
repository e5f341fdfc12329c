#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc on hostile and oversized files, and of the
paths around its outputs: labels without a terminator, chunk sizes that run
past their parent, headers too large for the writer, control characters,
absurd rates, positions past the audio, outputs that are inputs or links,
long names, sticky folders, and the temporary file's life under signals and
concurrent runs.

Usage: test_hostile.py ZAVENC [GROUP...]
Groups: bounded escape positions chunks costs header rates outputs lifecycle
(all when none is given).
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavtest import (W64_RIFF, W64_SUFFIX, check, chunk, ffmpeg, finish_fed, listing,  # noqa: E402
                     read_terminal, riff_chunks, run, run_groups, setup, start_fed, wait_for,
                     wav_frames, write_wav)

ZAVENC = sys.argv[1]
setup(ZAVENC)
GROUPS = sys.argv[2:] or ["bounded", "escape", "positions", "chunks", "costs", "header", "rates",
                          "outputs", "lifecycle"]


def info(*args):
    """(exit status, stdout, stderr) of zavenc --info ARGS, stdout as bytes."""
    result = subprocess.run([ZAVENC, "--info", *args], capture_output=True, timeout=60)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def cue_chunk(offsets):
    """A WAV cue chunk with one point per offset, ids from 1."""
    body = struct.pack("<I", len(offsets))
    for i, offset in enumerate(offsets):
        body += struct.pack("<II4sIII", i + 1, offset, b"data", 0, 0, offset)
    return chunk(b"cue ", body)


def labels(texts):
    """A LIST adtl chunk with a labl for each text, for cues 1, 2, ..."""
    body = b"adtl" + b"".join(chunk(b"labl", struct.pack("<I", i + 1) + t + b"\0")
                              for i, t in enumerate(texts))
    return chunk(b"LIST", body)


def smpl_chunk(loops):
    """A WAV smpl chunk with forward loops (start, last frame)."""
    body = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, len(loops), 0)
    for i, (start, last) in enumerate(loops):
        body += struct.pack("<6I", i, 0, start, last, 0, 0)
    return chunk(b"smpl", body)


def test_bounded(tmp):
    """A cue label of 256 bytes and more fills libsndfile's name field without
    a terminator: --info prints it cut at 255 bytes (under AddressSanitizer it
    read past the field before), and an AIFF output, whose writer makes an
    unreadable file of a marker name longer than 253 bytes, gets it cut there
    and says so."""
    source = os.path.join(tmp, "labl.wav")
    write_wav(source, 2, [0] * 400, extra=cue_chunk([10, 20]) +
              labels([b"L" * 300, b"short"]))
    rc, out, err = info(source)
    lines = [line for line in out.split(b"\n") if b"cue:" in line]
    check(rc == 0 and len(lines) == 2, f"labl --info: exit {rc}: {out} {err}")
    check(lines and lines[0].endswith(b", " + b"L" * 255), f"labl cut at 255 bytes: {lines[:1]}")
    check(b"short" in b"".join(lines), f"labl: the next label is whole: {lines}")
    aiff = os.path.join(tmp, "labl.aiff")
    rc, err = run(source, aiff)
    check(rc == 0 and "cue labels longer than 253 bytes" in err, f"labl to AIFF: exit {rc}: {err}")
    rc, out, err = info(aiff)
    names = [line.split(b", ", 1)[1] for line in out.split(b"\n") if b"cue:" in line]
    check(rc == 0 and names == [b"L" * 253, b"short"], f"labl: the AIFF markers' names: {names}")


    # Two labels for one cue: the last names it, as libsndfile reads them (the
    # read-back of an RF64 or W64 output, whose cue chunk zavenc writes,
    # failed when zavenc's reader kept the first)
    source = os.path.join(tmp, "two-labels.wav")
    write_wav(source, 2, [0] * 400, extra=cue_chunk([10]) + chunk(
        b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"first\0") +
        chunk(b"labl", struct.pack("<I", 1) + b"second\0")))
    for ext in ["wav", "rf64", "w64"]:
        out = os.path.join(tmp, "two-labels-out." + ext)
        rc, err = run(source, out)
        rc_info, shown, _ = info(out)
        cues = [line for line in shown.split(b"\n") if b"cue:" in line]
        check(rc == 0 and rc_info == 0 and cues == [b"  cue:      frame 10, second"],
              f"two labels for one cue into {ext}: exit {rc}: {err} {cues}")

    # FLAC in an Ogg stream: libsndfile hands it to its native FLAC decoder,
    # which refuses it, so no metadata of it is read at all (zavenc read it
    # whole through libFLAC's chain where libsndfile would have opened it)
    oga = os.path.join(tmp, "ogg-flac.oga")
    ffmpeg("-f", "lavfi", "-i", "sine=d=0.1", "-c:a", "flac", "-metadata",
           "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x4", "-f", "ogg", oga)
    rc, err = run(oga, os.path.join(tmp, "ogg-flac.wav"))
    check(rc == 2 and "not an audio file that can be read" in err, f"Ogg FLAC: exit {rc}: {err}")

    # A tag that is not UTF-8 cannot be a Vorbis comment: libsndfile's FLAC
    # writer freed such a comment twice (zavenc aborted, exit 134). It is left
    # out and named; a UTF-8 tag beside it is kept, as ffprobe reads it.
    tags = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"\xff\xfe take\0") +
                 chunk(b"IART", "Café".encode() + b"\0"))
    source = os.path.join(tmp, "latin.wav")
    write_wav(source, 2, [100, -100] * 4800, extra=tags)
    flac = os.path.join(tmp, "latin.flac")
    rc, err = run("-v", source, flac)
    check(rc == 0 and "title (not UTF-8)" in err, f"non-UTF-8 title to FLAC: exit {rc}: {err}")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags",
                            "-of", "default=noprint_wrappers=1", flac],
                           capture_output=True, text=True)
    tags = probe.stdout.lower()
    check(probe.returncode == 0 and "tag:artist=café" in tags and "tag:title" not in tags,
          f"FLAC tags as ffprobe reads them: {probe.stdout}")
    rc, out, err = info(source, "-t", "flac")
    check(rc == 0 and b"title (not UTF-8)" in out, f"--info -t flac names it: exit {rc}: {out}")

    # A W64 cue chunk that claims 2^32 - 1 cue points and holds two (zavenc
    # reads W64's cues itself): the two, and nothing made for the others.
    def w64_chunk(tag, payload):
        whole = tag + W64_SUFFIX + struct.pack("<Q", 24 + len(payload)) + payload
        return whole + b"\0" * (-len(whole) % 8)
    points = b"".join(struct.pack("<II4sIII", i, p, b"data", 0, 0, p) for i, p in [(1, 100), (2, 300)])
    body = (w64_chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)) +
            w64_chunk(b"cue ", struct.pack("<I", 0xFFFFFFFF) + points) +
            w64_chunk(b"data", b"\0" * 4 * 480))
    claims = os.path.join(tmp, "claims.w64")
    open(claims, "wb").write(W64_RIFF + struct.pack("<Q", 40 + len(body)) + b"wave" + W64_SUFFIX +
                             body)
    # the data chunk past the end of a file whose container's size is the
    # file's: truncated (libsndfile read it without a word)
    short = body[:-4 * 240]
    cut = os.path.join(tmp, "cut-data.w64")
    open(cut, "wb").write(W64_RIFF + struct.pack("<Q", 40 + len(short)) + b"wave" + W64_SUFFIX +
                          short)
    rc, err = run(cut, os.path.join(tmp, "cut-data.wav"))
    check(rc == 2 and "is truncated" in err, f"W64 data past the end: exit {rc}: {err}")
    result = subprocess.run([ZAVENC, "--info", "--json", claims], capture_output=True, text=True)
    cues = (json.loads(result.stdout)["inputs"][0]["cues"] if result.returncode == 0 else None)
    check(cues is not None and [c["frame"] for c in cues] == [100, 300],
          f"a cue count past its chunk: exit {result.returncode}: {cues} {result.stderr[:200]}")


def test_escape(tmp):
    """Control characters in tags, labels and file names reach the terminal
    escaped, in --info and in every message."""
    title = b"\x1b]0;owned\x07\x1b[2J\rzavenc: forged\x9b"
    info_list = chunk(b"LIST", b"INFO" + chunk(b"INAM", title + b"\0"))
    source = os.path.join(tmp, "esc.wav")
    write_wav(source, 2, [0] * 400, extra=cue_chunk([10]) + labels([b"cue\x1b[1A"]) + info_list)
    rc, out, err = info(source)
    check(rc == 0 and b"\x1b" not in out and b"\r" not in out and b"\x07" not in out,
          f"escape --info: raw control characters: {out!r}")
    check(b'"\\x1b]0;owned\\x07\\x1b[2J\\x0dzavenc: forged\\x9b"' in out,
          f"escape --info: the title escaped: {out!r}")
    check(b"cue\\x1b[1A" in out, f"escape --info: the label escaped: {out!r}")
    # a file name with an escape, in an error message
    named = os.path.join(tmp, "bad\x1b[31mname.wav")
    with open(named, "wb") as f:
        f.write(b"not audio")
    rc, err = run(named, os.path.join(tmp, "o.wav"))
    check(rc != 0 and "\x1b" not in err and "bad\\x1b[31mname.wav" in err,
          f"escape: a file name in a message: {err!r}")
    # the progress bar on a terminal shows the output's name escaped too
    import pty
    fifo = os.path.join(tmp, "slow.wav")
    os.mkfifo(fifo)
    write_wav(source, 2, [5, -5] * 480000)
    stream = open(source, "rb").read()
    leader, follower = pty.openpty()
    proc = subprocess.Popen([ZAVENC, fifo, os.path.join(tmp, "out\x1b[31m.wav")],
                            stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    with open(fifo, "wb") as writer:
        writer.write(stream[:len(stream) // 2])
        writer.flush()
        time.sleep(0.5)
        writer.write(stream[len(stream) // 2:])
    shown = read_terminal(leader)
    check(proc.wait(timeout=30) == 0 and b"out\\x1b[31m.wav" in shown and
          b"out\x1b[31m" not in shown, f"escape: the name in the progress bar: {shown!r}")
    # valid UTF-8 passes as it is
    plain = chunk(b"LIST", b"INFO" + chunk(b"INAM", "Gro\u00dfe Halle \u2013 \u97f3".encode() + b"\0"))
    source = os.path.join(tmp, "utf8.wav")
    write_wav(source, 2, [0] * 400, extra=plain)
    rc, out, err = info(source)
    check("Gro\u00dfe Halle \u2013 \u97f3".encode() in out, f"escape: UTF-8 kept: {out!r}")


def test_positions(tmp):
    """Loops move to another rate as ranges; loops and cues past the audio
    or inverted are not copied (and -v and --info say so); an output without
    frames is an error."""
    # a one-frame loop at frame 999 of 2000 at 48 kHz, resampled to 8 kHz: a
    # one-frame loop at 999 / 6 = 166.5, rounded to 167, of 333 frames (its
    # two ends scaled each gave frames 167 to 166 before)
    source = os.path.join(tmp, "one.wav")
    write_wav(source, 2, [0] * 4000, extra=smpl_chunk([(999, 999)]))
    out = os.path.join(tmp, "one-8k.wav")
    rc, err = run("--rate", "8000", source, out)
    frames = len(wav_frames(out)[0]) // 2 if rc == 0 else 0
    smpl = riff_chunks(out).get(b"smpl", [b""])[0] if rc == 0 else b""
    start, last = struct.unpack("<II", smpl[44:52]) if len(smpl) >= 60 else (None, None)
    check(rc == 0 and frames == 333 and start == 167 and last == start,
          f"one-frame loop at 8 kHz: exit {rc}, {frames} frames, loop {start}..{last}: {err}")
    # 48000 -> 44100: loop 1000..1999 becomes 919 (1000 * 0.91875 = 918.75) for
    # 919 frames (918.75), last frame 1837
    source = os.path.join(tmp, "range.wav")
    write_wav(source, 2, [0] * 8000, extra=smpl_chunk([(1000, 1999)]))
    out = os.path.join(tmp, "range-44k.wav")
    rc, err = run("--rate", "44100", source, out)
    smpl = riff_chunks(out).get(b"smpl", [b""])[0] if rc == 0 else b""
    got = struct.unpack("<II", smpl[44:52]) if len(smpl) >= 60 else None
    check(got == (919, 1837), f"loop as a range at 44.1 kHz: {got}: {err}")

    # an inverted loop, a loop past the end, a cue past the end: none copied
    source = os.path.join(tmp, "bad.wav")
    write_wav(source, 2, [0] * 4000, extra=smpl_chunk([(1500, 500), (100, 2500), (10, 99)]) +
              cue_chunk([100, 5000]))
    out = os.path.join(tmp, "bad-out.wav")
    rc, err = run("-v", source, out)
    smpl = riff_chunks(out).get(b"smpl", [b""])[0] if rc == 0 else b""
    loops = struct.unpack("<I", smpl[28:32])[0] if len(smpl) >= 36 else None
    cues = riff_chunks(out).get(b"cue ", [b"\0\0\0\0"])[0] if rc == 0 else b""
    check(rc == 0 and loops == 1 and struct.unpack("<II", smpl[44:52]) == (10, 99),
          f"bad loops: only the valid loop copied: exit {rc}, {loops}: {err}")
    check(cues[:4] == struct.pack("<I", 1), f"bad cues: only the cue inside copied: {cues!r}")
    for what in ["loop 1, frames 1500:501, is inverted", "loop 2, frames 100:2501, ends "
                 "past the audio (2000 frames)", "cue marker at frame 5000 lies past the audio"]:
        check(what in err, f"-v names {what!r}: {err}")
        rc, out, _ = info(source)
        check(what.encode() in out, f"--info names {what!r}: {out}")

    # one frame at 48 kHz is no frame at 8 kHz
    source = os.path.join(tmp, "tiny.wav")
    write_wav(source, 2, [0, 0])
    out = os.path.join(tmp, "tiny-8k.wav")
    rc, err = run("--rate", "8000", source, out)
    check(rc != 0 and not os.path.exists(out) and "without frames" in err,
          f"an empty output is an error: exit {rc}: {err}")
    # a stream of unknown length that ends before its first frame
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    header = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"fmt ", fmt) + b"data" +
              struct.pack("<I", 0xFFFFFFFF))
    for args in [[], ["--rate", "8000"]]:
        out = os.path.join(tmp, "stream-out.wav")
        result = subprocess.run([ZAVENC, *args, "-", out], input=header, capture_output=True,
                                timeout=60)
        check(result.returncode == 2 and not os.path.exists(out) and
              b"gives no frames" in result.stderr,
              f"an empty stream {args}: exit {result.returncode}: {result.stderr}")


def wav_bytes(frames, extra_after=b"", rate=48000):
    """A 16-bit stereo WAV of silence with EXTRA_AFTER chunks after its data
    chunk (where libsndfile reads metadata of any size)."""
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", b"\0" * (4 * frames)) + extra_after
    return b"RIFF" + struct.pack("<I", len(body)) + body


def soxi_samples(path):
    """The frames sox reads in a file, or None when it cannot open it."""
    result = subprocess.run(["soxi", "-s", path], capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 else None


def test_chunks(tmp):
    """A LIST sub-chunk whose size runs past its parent (near 2^32, which
    libsndfile's bounds check wraps: sf_open looped forever) is refused
    before libsndfile opens the file, in --info, an encode and a batch."""
    sub = b"ZZZZ" + struct.pack("<I", 0xFFFFFFF8) + b"abcdabcd"
    spin = os.path.join(tmp, "spin.wav")
    write_wav(spin, 2, [0] * 200, extra=chunk(b"LIST", b"INFO" + sub))
    good = os.path.join(tmp, "good.wav")
    write_wav(good, 2, [0] * 200)
    expected = "'ZZZZ' chunk at byte 48 declares 4294967288 bytes, past the end of its LIST"
    start = time.time()
    result = subprocess.run([ZAVENC, "--info", spin], capture_output=True, text=True, timeout=60)
    check(result.returncode == 2 and spin in result.stderr and expected in result.stderr,
          f"spin --info: exit {result.returncode}: {result.stderr}")
    rc, err = run(spin, os.path.join(tmp, "spin-out.wav"), timeout=60)
    check(rc == 2 and expected in err, f"spin encode: exit {rc}: {err}")
    out_dir = os.path.join(tmp, "out")
    os.mkdir(out_dir)
    rc, err = run("-o", out_dir, spin, good, timeout=60)
    check(rc == 2 and sorted(os.listdir(out_dir)) == ["good.wav"],
          f"spin batch: the good file encoded: exit {rc}: {err} {os.listdir(out_dir)}")
    # the same sub-chunk in an RF64 file (its sizes in the ds64 chunk)
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    data = b"\0" * 400
    rest = (chunk(b"fmt ", fmt) + chunk(b"LIST", b"INFO" + sub) + b"data" +
            struct.pack("<I", 0xFFFFFFFF) + data)
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 4 + 36 + 8 + len(rest), len(data), 100, 0))
    rf64 = os.path.join(tmp, "spin.rf64")
    with open(rf64, "wb") as f:
        f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + rest)
    rc, err = run(rf64, os.path.join(tmp, "spin-rf64.wav"), timeout=60)
    check(rc == 2 and "'ZZZZ' chunk at byte 84" in err, f"spin RF64: exit {rc}: {err}")
    check(time.time() - start < 30, "spin: refused at once")
    # an open that still stalls is given up after a time limit (1 s with the
    # test hook, which also makes the open of a file named "stall..." stall):
    # that file fails alone, named, and the batch's other file is encoded
    stall = os.path.join(tmp, "stall.wav")
    shutil.copy(good, stall)
    shutil.rmtree(out_dir)
    os.mkdir(out_dir)
    hook = {**os.environ, "ZAVENC_TEST_HOOK": "stalled-open"}
    proc = subprocess.run([ZAVENC, "-o", out_dir, stall, good], capture_output=True, text=True,
                          timeout=60, env=hook)
    check(proc.returncode == 2 and sorted(os.listdir(out_dir)) == ["good.wav"] and
          f"{stall}: error: libsndfile has not opened it in 1 s; a damaged file" in proc.stderr,
          f"stalled open: exit {proc.returncode}: {proc.stderr}")
    proc = subprocess.run([ZAVENC, "--json", stall, good], capture_output=True, text=True,
                          timeout=60, env=hook)
    document = json.loads(proc.stdout) if proc.returncode == 2 else {}
    check(document.get("failed") == [{"file": stall, "problem": "libsndfile has not opened it "
                                      "in 1 s; a damaged file, given up"}] and
          [i["file"] for i in document.get("inputs", [])] == [good],
          f"stalled open --json: exit {proc.returncode}: {proc.stdout}")
    walk_table(tmp, good)
    junk_stream(tmp)
    # a cut top-level chunk other than the data is refused too; a file cut in
    # its data is still the truncated file it was
    cut = os.path.join(tmp, "cut.wav")
    with open(cut, "wb") as f:
        f.write(wav_bytes(100, b"smpl" + struct.pack("<I", 1000) + b"\0" * 40))
    rc, err = run(cut, os.path.join(tmp, "cut-out.wav"))
    check(rc == 2 and "'smpl' chunk" in err and "past the end of the file" in err,
          f"cut smpl: exit {rc}: {err}")
    short = os.path.join(tmp, "short.wav")
    with open(short, "wb") as f:
        f.write(wav_bytes(100)[:-40])
    rc, err = run(short, os.path.join(tmp, "short-out.wav"))
    check(rc == 2 and "is truncated" in err, f"cut data: exit {rc}: {err}")


def walk_table(tmp, good):
    """Chunks that libsndfile reads where the walk used to stop: past the size
    the RIFF header or the ds64 chunk declares, and RF64 chunks of size -1
    with no ds64 entry (2^32 - 1 bytes as libsndfile reads them, not "to the
    end"). Each hung libsndfile's open; each is refused at once from a file,
    through a pipe (where libsndfile reads only up to the audio data) and in a
    batch whose other file is encoded and whose JSON stays whole."""
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    spin = b"ZZZZ" + struct.pack("<I", 0xFFFFFFF8) + b"abcdabcd"
    bad_list = chunk(b"LIST", b"INFO" + spin)
    minus1 = struct.pack("<I", 0xFFFFFFFF)
    data = b"data" + minus1 + b"\0" * 8

    def riff(declared_body, rest):
        return b"RIFF" + struct.pack("<I", len(declared_body)) + declared_body + rest

    def rf64(riff_size, rest):
        ds64 = chunk(b"ds64", struct.pack("<QQQI", riff_size, 8, 2, 0))
        return b"RF64" + minus1 + b"WAVE" + ds64 + rest

    declared = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", b"\0" * 8)
    big_junk = chunk(b"junk", b"j" * 100000)
    # (name, bytes, what the refusal names, exit status through a pipe)
    rows = [
        ("riff-size-ends-early.wav", riff(declared, bad_list), "'ZZZZ' chunk at byte 64", 0),
        ("ds64-size-ends-early.rf64", rf64(80, chunk(b"fmt ", fmt) + data + bad_list),
         "'ZZZZ' chunk at byte 100", 2),
        # the audio data's size is the ds64 chunk's, whatever its own field says
        ("data-size-beside-ds64.rf64",
         rf64(0, chunk(b"fmt ", fmt) + b"data" + struct.pack("<I", 0xFFE8FFFF) + b"\0" * 8 +
              bad_list), "'ZZZZ' chunk at byte 100", 2),
        # libsndfile reads on after the ds64 chunk's table, whatever its size
        ("ds64-longer-than-its-table.rf64",
         b"RF64" + minus1 + b"WAVE" + b"ds64" + struct.pack("<IQQQI", 92, 0, 8, 2, 0) +
         chunk(b"fmt ", fmt) + data + bad_list, "'ZZZZ' chunk at byte 100", 2),
        # found by fuzz_chunk_walk: libsndfile steps over bytes it cannot read
        # as a chunk and finds a LIST that no size leads to
        ("resynced-list.rf64", bytes.fromhex(
             "52463634ffffffff57415645647336345c00000050000000000000080000ffff5741564564733634"
             "1c0000005000000000000000080000000000fefffffd000021000000020000000000000005000000"
             "00fd00002100000002000000666d74201000000080bb000000ee02000400100064617461ffffffff"
             "00000000000000004c49535414000000494e464f5a5a5a5af8ffffff6162626364"),
         "'ZZZZ' chunk at byte 140", 2),
        # found by fuzz_chunk_walk: libsndfile skips the ds64 table's length
        # in bytes, and parses the INFO chunk it finds there as a LIST
        ("ds64-table-length-in-bytes.rf64", bytes.fromhex(
             "52463634ffffffff57415645647336345c00000050000000000000080000fdff5741564564733634"
             "1c000000500000000000000007f800000000fefffffd00002100000002000000000000000500000000"
             "fd0000666d74201000000080bb000000ee02000400100064617461ffffffff0000000000000000"
             "4c49538614000000494e464f5a5a5a5a494e464f5a5a5a5af8ffffff6162626364"),
         "'ZZZZ' chunk at byte 140 declares 4294967288 bytes, past the end of its INFO chunk", 2),
        # an INFO chunk outside any LIST, parsed as one
        ("info-chunk.wav", riff(b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"INFO", b"INFO" + spin) +
                                chunk(b"data", b"\0" * 8), b""),
         "'ZZZZ' chunk at byte 48 declares 4294967288 bytes, past the end of its INFO chunk", 2),
        ("ds64-shorter-than-its-sizes.rf64",
         b"RF64" + minus1 + b"WAVE" + b"ds64" + struct.pack("<IQQQI", 4, 0, 8, 2, 0) +
         chunk(b"fmt ", fmt) + data + bad_list, "'ZZZZ' chunk at byte 100", 2),
        # a sub-chunk whose header begins inside the LIST but ends past it
        ("sub-header-past-its-list.wav",
         riff(declared, b"LIST" + struct.pack("<I", 10) + b"INFO" + spin),
         "'ZZZZ' chunk at byte 64", 0),
        # a LIST of a type libsndfile does not know: its type read as a sub-chunk
        ("list-of-unknown-type.wav",
         riff(b"WAVE" + b"LIST" + struct.pack("<I", 20) + b"OSNZ" + struct.pack("<I", 0xFFFFFFF7) +
              b"\0" * 12, b""), "'OSNZ' chunk at byte 20", 2),
        # a name outside printable ASCII shown as \xHH
        ("name-not-ascii.wav", riff(b"WAVE" + chunk(b"fmt ", fmt) + b"\xe9t\x01\\" +
                                   struct.pack("<I", 1000) + b"\0" * 8, b""),
         "its '\\xe9t\\x01\\\\' chunk at byte 36", 2),
        # RIFX, RIFF with big-endian sizes, which libsndfile reads too
        ("big-endian.wav", b"RIFX" + struct.pack(">I", 0) + b"WAVE" + b"LIST" +
         struct.pack(">I", 20) + b"INFO" + b"ZZZZ" + struct.pack(">I", 0xFFFFFFF8) + b"abcdabcd",
         "'ZZZZ' chunk at byte 24", 2),
        ("rf64-sub-chunk-minus1.rf64",
         rf64(0, chunk(b"fmt ", fmt) + chunk(b"LIST", b"INFO" + b"ZZZZ" + minus1 + b"abcd") +
              data), "'ZZZZ' chunk at byte 84 declares 4294967295 bytes", 2),
        ("rf64-chunk-minus1.rf64", rf64(0, chunk(b"fmt ", fmt) + b"junk" + minus1 + b"abcd" + data),
         "'junk' chunk at byte 72 declares 4294967295 bytes, past the end of the file", 2),
        ("list-before-data.wav", riff(b"WAVE" + chunk(b"fmt ", fmt) + bad_list +
                                      chunk(b"data", b"\0" * 8), b""), "'ZZZZ' chunk at byte 48", 2),
        # a header longer than the pipe holds: walked in the copy
        ("long-header.wav", riff(b"WAVE" + chunk(b"fmt ", fmt) + big_junk + bad_list +
                                 chunk(b"data", b"\0" * 8), b""), "'ZZZZ' chunk at byte 100056", 2),
    ]
    folder = os.path.join(tmp, "walk")
    os.mkdir(folder)
    for name, content, expected, piped in rows:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        start = time.time()
        rc, err = run("-f", path, os.path.join(tmp, "walk-out.wav"), timeout=20)
        check(rc == 2 and expected in err and time.time() - start < 5,
              f"walk {name}: exit {rc}: {err}")
        proc = subprocess.run([ZAVENC, "-f", "-", os.path.join(tmp, "walk-out.wav")],
                              input=content, capture_output=True, timeout=20)
        err = proc.stderr.decode()
        check(proc.returncode == piped and (piped == 0 or expected in err),
              f"walk {name} through a pipe: exit {proc.returncode}: {err}")
    out_dir = os.path.join(tmp, "walk-out")
    os.mkdir(out_dir)
    names = [os.path.join(folder, row[0]) for row in rows]
    rc, err = run("-o", out_dir, *names, good, timeout=60)
    check(rc == 2 and sorted(os.listdir(out_dir)) == ["good.wav"], f"walk batch: exit {rc}: {err}")
    proc = subprocess.run([ZAVENC, "--json", *names, good], capture_output=True, text=True,
                          timeout=60)
    document = json.loads(proc.stdout) if proc.returncode == 2 else {}
    check(sorted(f["file"] for f in document.get("failed", [])) == sorted(names) and
          [i["file"] for i in document.get("inputs", [])] == [good],
          f"walk batch --json: exit {proc.returncode}: {proc.stdout}")


def junk_stream(tmp):
    """Junk on standard input is refused after its first bytes, not copied
    whole into the temporary folder first (an endless stream of it filled
    TMPDIR): of 32 MiB offered, zavenc takes no more than a pipe holds and
    the bytes it peeks at; a FLAC stream, which is copied, still encodes."""
    out = os.path.join(tmp, "junk-out.wav")
    proc = subprocess.Popen([ZAVENC, "-f", "-", out], stdin=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    piece = b"junk" * 16384
    offered = 0
    try:
        while offered < 32 << 20:
            proc.stdin.write(piece)
            offered += len(piece)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read().decode()
    rc = proc.wait(timeout=60)
    check(rc == 2 and "its first bytes mark no format" in err and offered < 4 << 20,
          f"junk on standard input: exit {rc}, {offered} bytes taken: {err}")
    flac = os.path.join(tmp, "stream.flac")
    write_wav(os.path.join(tmp, "for-flac.wav"), 2, [100, -100] * 500)  # 500 frames
    run(os.path.join(tmp, "for-flac.wav"), flac)
    with open(flac, "rb") as f:
        proc = subprocess.run([ZAVENC, "-f", "-", out], stdin=f, capture_output=True, timeout=60)
    check(proc.returncode == 0 and len(wav_frames(out)[0]) == 1000,
          f"a FLAC stream: exit {proc.returncode}: {proc.stderr}")


def test_costs(tmp):
    """Costs known before the first frame: an output too large for its
    container; the folder read once for stale temporaries. A loop of one frame at 768 kHz is read 768,000 times for its pre-roll:
    the passes come from memory in whole blocks (5.7 s before, and 51 s with
    --rate 8000, whose pre-roll was as many passes of the output's one-frame
    loop as the input's). For a loop that spans the file the output is the
    last pass of encoding the file that many times and once more in a row
    (loop_range.h), which a plain encode of the repeated frame gives."""
    frame = [12000, -7000]
    body = struct.pack("<9I", 0, 0, 1302, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 0, 0, 0, 0)
    looped = os.path.join(tmp, "one-frame.wav")
    write_wav(looped, 2, frame, rate=768000, extra=chunk(b"smpl", body))
    repeated = os.path.join(tmp, "repeated.wav")
    write_wav(repeated, 2, frame * 768001, rate=768000)
    rc, err = run("-q", "--loop", looped, os.path.join(tmp, "looped-out.wav"))
    rc_plain, err_plain = run("-q", repeated, os.path.join(tmp, "plain-out.wav"))
    out, _ = wav_frames(os.path.join(tmp, "looped-out.wav")) if rc == 0 else ([], 0)
    plain, _ = wav_frames(os.path.join(tmp, "plain-out.wav")) if rc_plain == 0 else ([], 0)
    check(rc == 0 and rc_plain == 0 and list(out) == list(plain[-2:]),
          f"one-frame loop: exit {rc} {rc_plain}: {list(out)} against {list(plain[-2:])}: "
          f"{err} {err_plain}")
    # A WAV or AIFF output past 4 GiB from an input of known length (a sparse
    # file of 1.1e9 mono frames) is refused before the first frame; it was
    # refused after the whole encode, in the markers' step.
    huge = os.path.join(tmp, "huge.wav")
    data = 1_100_000_000 * 2
    with open(huge, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE" +
                chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)) + b"data" +
                struct.pack("<I", data))
        f.truncate(44 + data)
    for ext, name in [("wav", "WAV"), ("aiff", "AIFF")]:
        out = os.path.join(tmp, "huge-out." + ext)
        rc, err = run(huge, out, timeout=30)
        check(rc == 3 and f"larger than a {name} file can be" in err and ".rf64" in err and
              not os.path.exists(out) and "markers" not in err, f"4 GiB {ext}: exit {rc}: {err}")
    os.remove(huge)
    # Stale temporary files are looked for once per folder and run: a batch
    # of three outputs into one folder reads the folder once (opendir), where
    # each output read it whole (13 s for 500 outputs into 100,000 entries)
    inputs = []
    for i in range(3):
        inputs.append(os.path.join(tmp, f"batch{i}.wav"))
        write_wav(inputs[-1], 2, [0, 0] * 100)
    folder = os.path.join(tmp, "batch-out")
    os.mkdir(folder)
    trace = os.path.join(tmp, "openat.log")
    traced = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    result = subprocess.run(["strace", "-f", "-e", "trace=openat", "-o", trace, ZAVENC, "-q",
                             "-o", folder, *inputs], capture_output=True, text=True, timeout=60,
                            env=traced)
    reads = [line for line in open(trace) if f'"{folder}", O_RDONLY|O_NONBLOCK' in line and
             "O_DIRECTORY" in line] if result.returncode == 0 else []
    check(result.returncode == 0 and len(reads) == 1 and len(os.listdir(folder)) == 3,
          f"stale temporaries: the folder read {len(reads)} times: {result.stderr}")
    # 3,000 frames with a one-frame loop at frame 1,000, resampled to 8 kHz
    body = struct.pack("<9I", 0, 0, 1302, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 1000,
                                                                           1000, 0, 0)
    write_wav(looped, 2, frame * 3000, rate=768000, extra=chunk(b"smpl", body))
    rc, err = run("-q", "--loop", "--rate", "8000", looped, os.path.join(tmp, "looped-8k.wav"))
    out, rate = wav_frames(os.path.join(tmp, "looped-8k.wav")) if rc == 0 else ([], 0)
    check(rc == 0 and rate == 8000 and len(out) // 2 in (31, 32),
          f"one-frame loop at 8 kHz: exit {rc}: {len(out)} samples: {err}")


def test_header(tmp):
    """Metadata too large for libsndfile's 64 KiB header buffer (2500 cues, a
    long coding history and tags; libsndfile wrote a WAV with no data chunk)
    is left out and named on every run, the cues as far as they fit (into
    RF64, whose cue chunk zavenc writes after the audio, all of them); the
    output reads back whole. So is what libsndfile cannot read back: an AIFF
    tag longer than its reader takes, a W64 header past 50 KiB."""
    frames = 3000
    cues = struct.pack("<I", 2500) + b"".join(
        struct.pack("<II4sIII", i + 1, i, b"data", 0, 0, i) for i in range(2500))
    bext = (b"D" * 256 + b"O" * 32 + b"R" * 32 + b"2026-01-01" + b"00:00:00" +
            struct.pack("<QH", 0, 1) + b"\0" * 254 + b"H" * 8000)
    tags = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"T" * 1000 + b"\0") +
                 chunk(b"ICMT", b"C" * 1000 + b"\0"))
    source = os.path.join(tmp, "big-in.wav")
    with open(source, "wb") as f:
        f.write(wav_bytes(frames, chunk(b"bext", bext) + chunk(b"cue ", cues) + tags))
    for ext in ["wav", "aiff", "caf", "rf64", "w64"]:
        out = os.path.join(tmp, "big." + ext)
        rc, err = run(source, out)
        lines = [line for line in err.splitlines() if "left out, since" in line]
        check(rc == 0 and soxi_samples(out) == frames,
              f"big to {ext}: exit {rc}, {soxi_samples(out)} frames read back: {err}")
        if ext == "rf64":
            _, listing, _ = info(out)
            check(not lines and listing.count(b"  cue:  ") == 2500,
                  f"big to rf64: every cue kept: {err} {listing[-300:]}")
        else:
            check(len(lines) == 1 and re.search(r"\b[1-9]\d* of 2500 cue markers", lines[0]),
                  f"big to {ext}: named: {err}")
    # at the edges of what libsndfile reads back: the longest AIFF tag of each
    # kind and one byte more (its reader refused the file, exit 3); a W64
    # header just inside 50 KiB and one past it, whose reader found no audio
    # (as a one-chunk header of 51,150 bytes did)
    edges = [("INAM", 8189, "aiff", None), ("INAM", 8190, "aiff", "title (8190 bytes"),
             ("ICMT", 8190, "aiff", "comment (8190 bytes"), ("IART", 8190, "aiff", None),
             ("IART", 8191, "aiff", "artist (8191"), ("ICOP", 8191, "aiff", None),
             ("ICOP", 8192, "aiff", "copyright (8192"), ("ICMT", 50000, "w64", None),
             ("ICMT", 51150, "w64", "comment (51150 bytes)")]
    for tag, length, ext, note in edges:
        edge = os.path.join(tmp, f"edge-{tag}-{length}.wav")
        with open(edge, "wb") as f:
            f.write(wav_bytes(frames, chunk(b"LIST", b"INFO" + chunk(tag.encode(),
                                                                   b"t" * length + b"\0"))))
        out = os.path.join(tmp, f"edge-{tag}-{length}.{ext}")
        rc, err = run("-v", edge, out)
        check(rc == 0 and soxi_samples(out) == frames and
              (note in err if note else "left out" not in err),
              f"{tag} of {length} bytes into {ext}: exit {rc}: {err}")
    # a LIST is read 1 MiB at most, a sub-chunk at a time: a note past that
    # is left out and named under -v (it went without a word, and the label
    # after it with it), the label after it kept
    noted = os.path.join(tmp, "long-note.wav")
    write_wav(noted, 2, [0] * 400, extra=cue_chunk([10]) + chunk(
        b"LIST", b"adtl" + chunk(b"note", struct.pack("<I", 1) + b"n" * 1200000 + b"\0") +
        chunk(b"labl", struct.pack("<I", 1) + b"Hit\0")))
    out = os.path.join(tmp, "long-note-out.wav")
    rc, err = run("-v", noted, out)
    _, shown, _ = info(out)
    check(rc == 0 and "at most 1 MiB of a LIST: 'note' of 1200005 bytes" in err and
          b"  cue:      frame 10, Hit\n" in shown, f"a note over 1 MiB: exit {rc}: {err} {shown}")
    # the finished file is read back before the rename: with the budget off
    # (a test hook) the WAV writer makes a file without its data chunk, which
    # is refused, the old file left as it was
    out = os.path.join(tmp, "old.wav")
    open(out, "wb").write(b"the old file")
    proc = subprocess.run([ZAVENC, "-f", source, out], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "ZAVENC_TEST_HOOK": "no-header-budget"})
    check(proc.returncode == 3 and "the finished file" in proc.stderr and
          "not put in place" in proc.stderr and open(out, "rb").read() == b"the old file" and
          not [n for n in os.listdir(tmp) if n.endswith(".zavenc-part")],
          f"unreadable output refused: exit {proc.returncode}: {proc.stderr}")
    rc, out, _ = info(source)
    check(rc == 0 and re.search(rb"left out, since a header holds at most 64 KiB: \d+ of 2500 cue",
                                out), f"big: --info names what a WAV output leaves out: {out[-300:]}")
    # what fits is kept: the bext, and the cues up to the budget
    c = riff_chunks(os.path.join(tmp, "big.wav"))
    check(b"bext" in c and b"cue " in c, f"big: bext and some cues kept: {sorted(c)}")


def test_rates(tmp):
    """Rates no recording has are refused; an output rate the container's
    writer refuses (FLAC above 655350 Hz) is found before encoding."""
    for rate in [1, 999, 2000000]:
        source = os.path.join(tmp, f"r{rate}.wav")
        with open(source, "wb") as f:
            f.write(wav_bytes(100, rate=rate))
        rc, err = run(source, os.path.join(tmp, f"r{rate}-out.wav"))
        check(rc == 2 and f"its rate is {rate} Hz" in err, f"rate {rate}: exit {rc}: {err}")
    source = os.path.join(tmp, "r700k.wav")
    with open(source, "wb") as f:
        f.write(wav_bytes(2000, rate=700000))
    rc, err = run("-q", source, os.path.join(tmp, "r700k-out.wav"))
    check(rc == 0, f"700 kHz to WAV: exit {rc}: {err}")
    out_dir = os.path.join(tmp, "flac")
    os.mkdir(out_dir)
    rc, err = run("-q", source, os.path.join(out_dir, "r700k.flac"))
    check(rc == 3 and "cannot be written at 700000 Hz" in err and os.listdir(out_dir) == [],
          f"700 kHz to FLAC: refused before encoding: exit {rc}: {err}")


def stopped(proc):
    """Whether proc has stopped itself (SIGSTOP)."""
    try:
        with open(f"/proc/{proc.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"
    except OSError:
        return False


def hooked(*args, hook):
    """zavenc ARGS started with the test hook HOOK (see safe_output.h)."""
    return subprocess.Popen([ZAVENC, *args], stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "ZAVENC_TEST_HOOK": hook})


def as_nobody():
    """The command prefix that runs a program as user nobody, or None where
    this test cannot switch users."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def test_outputs(tmp):
    """Standard output redirected into an input, a dangling symlink as OUT,
    names of up to 255 bytes, another user's file in a sticky folder, a
    file that appears under -n while its output is being encoded, and the
    final modes (final_modes)."""
    source = os.path.join(tmp, "in.wav")
    write_wav(source, 2, [1, -1] * 4800)
    original = open(source, "rb").read()
    # zavenc IN - >> IN, zavenc IN - 1<> IN; standard input is an input too:
    # zavenc -f - IN < IN, zavenc - - < IN 1<> IN
    for mode, args, redirected in [("ab", [source, "-"], False), ("r+b", [source, "-"], False),
                                   (None, ["-f", "-", source], True),
                                   ("r+b", ["-", "-"], True)]:
        stdin = open(source, "rb") if redirected else subprocess.DEVNULL
        stdout = open(source, mode) if mode else subprocess.DEVNULL
        result = subprocess.run([ZAVENC, *args], stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, text=True, timeout=60)
        for f in (stdin, stdout):
            if f is not subprocess.DEVNULL:
                f.close()
        named = "standard output" if mode else source
        check(result.returncode == 1 and f"{named}: is the input file itself" in
              result.stderr and open(source, "rb").read() == original,
              f"{args} {mode} into the input: exit {result.returncode}: {result.stderr}")
        open(source, "wb").write(original)  # for the cases below, whatever happened

    # a dangling link, relative and absolute: its target is written, the link kept
    for name, target in [("rel.wav", "made-rel.wav"), ("abs.wav", os.path.join(tmp, "made.wav"))]:
        link = os.path.join(tmp, name)
        os.symlink(target, link)
        rc, err = run(source, link)
        made = os.path.join(tmp, target)
        check(rc == 0 and os.path.islink(link) and os.readlink(link) == target and
              os.path.isfile(made) and len(wav_frames(made)[0]) == 2 * 4800,
              f"dangling link {name}: exit {rc}: {err} {listing(tmp)}")
        # and replaced through the link with -f, the link still a link
        rc, err = run("-f", source, link)
        check(rc == 0 and os.path.islink(link), f"link {name} with -f: exit {rc}: {err}")

    # the longest name a folder takes (255 bytes) gets a temporary name too
    longest = os.path.join(tmp, "n" * 251 + ".wav")
    rc, err = run(source, longest)
    check(rc == 0 and os.path.isfile(longest) and len(listing(tmp)) == 6,
          f"a 255-byte name: exit {rc}: {err}")

    nobody = as_nobody()
    if nobody is None:
        print("outputs: the sticky-folder case needs root and setpriv; not run")
    else:
        os.chmod(tmp, 0o755)
        sticky = os.path.join(tmp, "sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        theirs = os.path.join(sticky, "theirs.wav")
        open(theirs, "wb").write(b"another user's file")
        result = subprocess.run([*nobody, ZAVENC, "-f", source, theirs], capture_output=True,
                                text=True, timeout=60)
        check(result.returncode == 3 and "sticky bit" in result.stderr and
              listing(sticky) == ["theirs.wav"] and
              open(theirs, "rb").read() == b"another user's file",
              f"sticky folder: refused before encoding: exit {result.returncode}: "
              f"{result.stderr} {listing(sticky)}")

    # -n: a file that another run writes meanwhile is skipped, not an error
    target = os.path.join(tmp, "later.wav")
    proc = hooked("-n", source, target, hook="stop-before-rename")
    check(wait_for(lambda: stopped(proc)), "-n: the run stops before its rename")
    open(target, "wb").write(b"the other run's output")
    proc.send_signal(signal.SIGCONT)
    err = proc.communicate(timeout=30)[1]
    check(proc.returncode == 0 and "skipped (-n)" in err and
          open(target, "rb").read() == b"the other run's output",
          f"-n: appeared meanwhile: exit {proc.returncode}: {err}")
    final_modes(tmp)


def final_modes(tmp):
    """The final mode comes after the last write, through the descriptor held:
    for a user who is not root, a umask of 0222 or 0277 and -f over a
    read-only file (0444) failed in the markers step after the encode ("cannot
    add the markers: Permission denied"), and with no /proc every file output
    failed there and in the read-back. Each case exits 0 with an output that
    reads back, its mode the umask's or the replaced file's."""
    folder = os.path.join(tmp, "modes")
    os.mkdir(folder)
    os.chmod(tmp, 0o755)
    os.chmod(folder, 0o777)
    source = os.path.join(folder, "marked.wav")
    write_wav(source, 2, [3, -3] * 4000, extra=cue_chunk([10]) + labels([b"take"]))
    os.chmod(source, 0o644)
    readonly = os.path.join(folder, "readonly.wav")
    open(readonly, "wb").write(b"the old file")
    os.chmod(readonly, 0o444)
    # a user other than root (where the tests run as root), and no /proc
    as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] \
        if os.geteuid() == 0 else []
    no_proc = (["unshare", "--mount", "--fork"] if os.geteuid() == 0 else
               ["unshare", "--map-root-user", "--mount", "--fork"])
    sanitized = "libasan" in subprocess.run(["ldd", ZAVENC], capture_output=True,
                                            text=True).stdout
    # a mount namespace of its own, where /proc can go: not in a chroot, whose
    # root is no mount point whose propagation unshare could make private
    namespace = subprocess.run([*no_proc, "true"], capture_output=True, text=True)
    if namespace.returncode != 0:
        print(f"the no-/proc rows left out: {' '.join(no_proc)} true: "
              f"{namespace.stderr.strip()}")
    # (name, command prefix, umask, OUT, its mode afterwards)
    rows = [
        ("umask 0222", as_user, "0222", "u222.rf64", 0o444),
        ("umask 0277", as_user, "0277", "u277.wav", 0o400),
        ("-f over 0444", as_user, "0022", "readonly.wav", 0o444),
        ("no /proc, RF64", no_proc, "0022", "np.rf64", 0o644),
        ("no /proc, WAV", no_proc, "0022", "np.wav", 0o644),
    ]
    for name, prefix, umask, out, mode in rows:
        target = os.path.join(folder, out)
        unmount = "umount -l /proc && " if prefix is no_proc else ""
        script = f'{unmount}umask {umask} && exec "$0" -f "$1" "$2"'
        if prefix is no_proc and (sanitized or namespace.returncode != 0):
            continue  # LeakSanitizer ends a process that it cannot look at through /proc
        result = subprocess.run([*prefix, "sh", "-c", script, ZAVENC, source, target],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0 and soxi_samples(target) == 4000 and
              os.stat(target).st_mode & 0o777 == mode,
              f"{name}: exit {result.returncode}: {result.stderr}")


def test_lifecycle(tmp):
    """The temporary file's life: removed on SIGHUP, SIGPIPE, SIGXFSZ (and a
    file size limit reached), SIGALRM and SIGUSR1; on a file
    system without unnamed files (the test hook) named, locked and left
    alone by other runs while its writer lives, removed by the next run once
    it is killed; locked past the close that ends the writing, up to the
    rename; another user's stale file never removed; a failed flush or close
    leaving the old output; and one flush of the file and of its folder."""
    source = os.path.join(tmp, "src.wav")
    write_wav(source, 2, [3, -3] * 96000)
    stream = open(source, "rb").read()
    out_dir = os.path.join(tmp, "out")
    os.mkdir(out_dir)
    target = os.path.join(out_dir, "out.wav")
    fifo = os.path.join(tmp, "pipe.wav")

    def start(*args, hook=""):
        """zavenc from the FIFO, fed a third of the stream, its temporary file there."""
        proc, writer = start_fed(fifo, stream, "-q", *args, fifo, target,
                                 env={**os.environ, "ZAVENC_TEST_HOOK": hook})
        check(wait_for(lambda: any(n.endswith(".zavenc-part") for n in listing(out_dir))),
              f"{args} {hook}: the temporary file appears")
        return proc, writer

    def stop(proc, writer, sig):
        finish_fed(proc, writer, fifo, sig, rest=stream[len(stream) // 3:])

    for sig in [signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGALRM, signal.SIGUSR1]:
        open(target, "wb").write(b"existing output")
        proc, writer = start("-f")
        stop(proc, writer, sig)
        check(proc.returncode == -sig and listing(out_dir) == ["out.wav"] and
              open(target, "rb").read() == b"existing output",
              f"{sig.name}: exit {proc.returncode}, left {listing(out_dir)}")
    os.unlink(target)
    # a file size limit (ulimit -f) that the output reaches: SIGXFSZ as it
    # comes, the temporary file removed
    result = subprocess.run(["sh", "-c", 'ulimit -f 100 && exec "$0" -q "$1" "$2"', ZAVENC,
                             source, target], capture_output=True, text=True, timeout=60)
    check(result.returncode in (-signal.SIGXFSZ, 128 + signal.SIGXFSZ) and
          listing(out_dir) == [], f"ulimit -f: exit {result.returncode}, left {listing(out_dir)}")

    # the named temporary file: a living writer's is kept by the next run
    proc, writer = start(hook="named-temporary")
    live = listing(out_dir)
    rc, err = run("-q", "-f", source, target)
    check(rc == 0 and listing(out_dir) == sorted(live + ["out.wav"]),
          f"named: a live writer's file kept: exit {rc}: {err} {listing(out_dir)}")
    stop(proc, writer, signal.SIGKILL)
    check(listing(out_dir) == sorted(live + ["out.wav"]), f"named: SIGKILL leaves {live}")
    rc, err = run("-q", "-f", source, target)
    check(rc == 0 and listing(out_dir) == ["out.wav"],
          f"named: the next run removes the stale file: {listing(out_dir)}")

    # the lock outlives the close that ends the writing: a run stopped with its
    # finished file before the rename keeps that file from the next run
    for hook in ["stop-before-rename", "stop-before-rename,named-temporary"]:
        first = hooked("-q", "-f", source, target, hook=hook)
        check(wait_for(lambda: stopped(first)), f"{hook}: the run stops before its rename")
        rc, err = run("-q", "-f", source, target)
        first.send_signal(signal.SIGCONT)
        first_err = first.communicate(timeout=30)[1]
        check(rc == 0 and first.returncode == 0 and listing(out_dir) == ["out.wav"],
              f"{hook}: both runs put their file in place: {rc} {err} {first.returncode} "
              f"{first_err} {listing(out_dir)}")

    # stale files: this user's is removed, another user's is left alone
    mine = os.path.join(out_dir, ".out.wav.0123456789abcdef.zavenc-part")
    short = os.path.join(out_dir, ".fedcba9876543210.zavenc-part")
    theirs = os.path.join(out_dir, ".out.wav.00112233445566ff.zavenc-part")
    for path in [mine, short, theirs]:
        open(path, "wb").write(b"stale")
    if os.geteuid() == 0:
        os.chown(theirs, 65534, 65534)
    else:
        print("lifecycle: another user's stale file needs root; not run")
        os.unlink(theirs)
    rc, err = run("-q", "-f", source, target)
    expected = ["out.wav"] + ([os.path.basename(theirs)] if os.geteuid() == 0 else [])
    check(rc == 0 and listing(out_dir) == sorted(expected),
          f"stale files: exit {rc}, left {listing(out_dir)}")

    # faults no file can cause, through tests/zavenc/fault_shim.cpp: a failed
    # flush of the file (in the markers' step, and in the finish of an output
    # without one: --demo-source) or a failed close of the finished output
    # leaves the old file as it was; a failed flush of the folder after the
    # rename says so. (fault, zavenc's arguments before OUT, message, OUT new)
    shim = os.environ.get("ZAVENC_FAULTS")
    rows = [
        ("fsync-file", [source], "cannot add the markers: Input/output error", False),
        ("fsync-file", ["--demo-source"], "cannot write: Input/output error", False),
        ("sf-close", [source], "cannot write: Input/output error", False),
        ("sf-close", ["--demo-source"], "cannot write: Input/output error", False),
        ("fsync-folder", [source], "renamed into place, but its folder cannot be flushed to "
         "the disk: Input/output error", True),
    ]
    if shim is None:
        print("lifecycle: the injected faults need the fault shim (no sanitizer); not run")
        rows = []
    for fault, args, message, replaced in rows:
        open(target, "wb").write(b"existing output")
        before = listing(out_dir)  # with another user's stale file, kept above
        result = subprocess.run([ZAVENC, "-q", "-f", *args, target], capture_output=True,
                                text=True, timeout=60,
                                env={**os.environ, "LD_PRELOAD": shim, "ZAVENC_FAULT": fault})
        kept = open(target, "rb").read() == b"existing output"
        check(result.returncode == 3 and f"out.wav: error: {message}\n" in result.stderr and
              listing(out_dir) == before and kept != replaced,
              f"{fault} {args}: exit {result.returncode}, {result.stderr!r}, "
              f"left {listing(out_dir)}, old file kept: {kept}")

    # each finished file is flushed to the disk once, and its folder once after
    # the rename, whatever the container (WAV, RF64 and W64 get markers added
    # after libsndfile has finished them)
    if shutil.which("strace") is None:
        print("lifecycle: counting the flushes needs strace; not run")
        return
    trace = os.path.join(tmp, "syncs.txt")
    # (LeakSanitizer cannot run under a tracer)
    traced = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    for ext in ["wav", "rf64", "w64", "flac", "aiff", "caf"]:
        out = os.path.join(out_dir, "synced." + ext)
        result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o",
                                 trace, ZAVENC, "-q", "-f", source, out],
                                capture_output=True, text=True, timeout=60, env=traced)
        calls = [line for line in open(trace) if "sync(" in line]
        check(result.returncode == 0 and len(calls) == 2,
              f"{ext}: exit {result.returncode}, flushed {len(calls)} times, not twice (the file, "
              f"its folder): {calls} {result.stderr[:200]}")


sys.exit(run_groups(globals(), GROUPS))
