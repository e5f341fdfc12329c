#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc on game assets: metadata carried over (checked
by reading the chunks themselves, or with ffprobe), --loop and its seams,
--rate against libsoxr on the whole file, --gain and the clip count.

Usage: test_assets.py ZAVENC RESAMPLE_REFERENCE [GROUP...]
Groups: metadata loop rate levels (all when none is given).
"""
import array
import ctypes
import ctypes.util
import math
import random
import shutil
import struct
import subprocess
import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loop_noise import loop_noise  # noqa: E402
from wavtest import (check, chunk, pcm16, riff_chunks, run, run_groups, seams,  # noqa: E402
                     setup, wav_frames, write_wav)

ZAVENC = sys.argv[1]
setup(ZAVENC)


class SF_INFO(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def libsndfile_frames(path):
    """The frames libsndfile itself finds in path (None where it cannot open
    it): what the system's library makes of a file, asked directly."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = SF_INFO()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        return None
    lib.sf_close(handle)
    return info.frames
RESAMPLE = sys.argv[2]
GROUPS = sys.argv[3:] or ["metadata", "loop", "rate", "levels"]
















def info_strings(path):
    """The LIST INFO strings of a WAV file, by their four-letter ids."""
    for payload in riff_chunks(path).get(b"LIST", []):
        if payload[:4] == b"INFO":
            out, i = {}, 4
            while i + 8 <= len(payload):
                tag, n = payload[i:i + 4], struct.unpack("<I", payload[i + 4:i + 8])[0]
                out[tag.decode()] = payload[i + 8:i + 8 + n].rstrip(b"\0").decode()
                i += 8 + n + (n & 1)
            return out
    return {}


def smpl_loops(path):
    """(base note, [(type, start, end, count)]) of a WAV's smpl chunk; end is
    the last frame of the loop, as the chunk stores it."""
    c = riff_chunks(path).get(b"smpl")
    if not c:
        return None
    s = c[0]
    note, count = struct.unpack("<I", s[12:16])[0], struct.unpack("<I", s[28:32])[0]
    loops = [struct.unpack("<6I", s[36 + 24 * k:60 + 24 * k])[1:] for k in range(count)]
    return note, [(t, a, e, n) for t, a, e, _, n in loops]


def cue_points(path):
    """[(id, position, sample offset)] of a WAV's cue chunk."""
    c = riff_chunks(path).get(b"cue ")
    if not c:
        return []
    n = struct.unpack("<I", c[0][:4])[0]
    return [struct.unpack("<II4sIII", c[0][4 + 24 * k:28 + 24 * k]) for k in range(n)]


BEXT_FIELDS = [("description", 256), ("originator", 32), ("originator_reference", 32),
               ("origination_date", 10), ("origination_time", 8)]


def bext_fields(path):
    c = riff_chunks(path).get(b"bext")
    if not c:
        return None
    b, out, i = c[0], {}, 0
    for name, size in BEXT_FIELDS:
        out[name] = b[i:i + size].rstrip(b"\0").decode()
        i += size
    out["time_reference"] = struct.unpack("<Q", b[i:i + 8])[0]
    out["coding_history"] = b[602:].rstrip(b"\0").decode()
    return out


def bext_chunk(fields):
    b = b"".join(fields[name].encode().ljust(size, b"\0") for name, size in BEXT_FIELDS)
    b += struct.pack("<QH", fields["time_reference"], 1) + b"\0" * (64 + 10 + 180)
    return chunk(b"bext", b + fields["coding_history"].encode())


def ffprobe_tags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                          "default=noprint_wrappers=1", path], capture_output=True, text=True)
    tags = {}
    for line in out.stdout.splitlines():
        key, _, value = line.partition("=")
        tags[key.replace("TAG:", "").lower()] = value
    return tags


def busy_frames(frames, channels=7, seed=1):
    rng = random.Random(seed)
    return [rng.randint(-12000, 12000) for _ in range(frames * channels)]


def test_metadata(tmp):
    frames = 4800
    audio = busy_frames(frames)
    # WAV written here chunk by chunk: a sustain loop, two labelled cues, bext
    # and INFO strings.
    smpl = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 7, 0, 1000, 3999, 0, 3)
    cue = struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 500, b"data", 0, 0, 500)
    cue += struct.pack("<II4sIII", 2, 2500, b"data", 0, 0, 2500)
    adtl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Hit\0")
    adtl += chunk(b"labl", struct.pack("<I", 2) + b"Tail\0")
    bext = {"description": "Rain bed, loop", "originator": "zavtest",
            "originator_reference": "REF-0042", "origination_date": "2026-12-23",
            "origination_time": "12:34:56", "time_reference": 172800000,
            "coding_history": "A=PCM,F=48000,W=16,M=7ch\r\n"}
    strings = {"INAM": "Rain bed", "IART": "Sound team", "ICMT": "seamless",
               "ICRD": "2026-12-23", "ISFT": "handmade"}
    info = b"INFO" + b"".join(chunk(k.encode(), v.encode() + b"\0") for k, v in strings.items())
    source = os.path.join(tmp, "asset.wav")
    # a channel mask, so that no note says which order is assumed
    write_wav(source, 7, audio, mask=0x13F, extra=bext_chunk(bext) + chunk(b"smpl", smpl) +
              chunk(b"cue ", cue) + chunk(b"LIST", adtl) + chunk(b"LIST", info))
    out = os.path.join(tmp, "asset-out.wav")
    rc, err = run("-v", source, out)
    check(rc == 0, f"metadata wav: exit {rc}: {err}")
    check(len(wav_frames(out)[0]) == 2 * frames, "metadata wav: as many frames as the input")
    check(smpl_loops(out) == (60, [(0, 1000, 3999, 3)]), f"wav loop: {smpl_loops(out)}")
    check([(i, p, o) for i, p, _, _, _, o in cue_points(out)] == [(1, 500, 500), (2, 2500, 2500)],
          f"wav cues: {cue_points(out)}")
    got = bext_fields(out)
    check(got is not None and all(got[k] == bext[k] for k in bext if k != "coding_history"),
          f"wav bext fields: {got}")
    # libsndfile adds a line for the new encoding to the coding history
    check(got is not None and got["coding_history"].startswith(bext["coding_history"]),
          f"wav bext coding history kept: {got}")
    tags = info_strings(out)
    check(all(tags.get(k) == v for k, v in strings.items() if k != "ISFT"), f"wav strings: {tags}")
    check(tags.get("ISFT", "").startswith("zavenc "), f"wav software names zavenc: {tags}")
    # the labels that libsndfile's WAV writer leaves out, zavenc writes itself
    check(err == "", f"metadata wav: nothing left out: {err}")
    # --info lists what the file carries and what a WAV or FLAC output keeps.
    for args, note in [([], None),
                       (["-t", "flac"], "output leaves out the broadcast extension (bext), "
                        "loop points (instrument chunk), cue markers")]:
        info = subprocess.run([ZAVENC, "--info", *args, source], capture_output=True, text=True)
        for line in ["loop:     frames 1000:4000, forward, 3 times (base note 60)",
                     "cue:      frame 500, Hit", "cue:      frame 2500, Tail",
                     'bext:     "Rain bed, loop" from "zavtest", time reference 172800000',
                     'title:    "Rain bed"', "--loop:   frames 1000:4000", note]:
            check(line in info.stdout if line else "leaves out" not in info.stdout,
                  f"metadata --info {args}: {line!r} in {info.stdout}")
    rc, err = run(source, os.path.join(tmp, "quiet.wav"))
    check(rc == 0 and err == "", f"metadata: nothing said without -v: {err}")

    # The same asset into containers that hold less: named once with -v, never an error.
    for ext, missing in [("flac", ["loop points", "cue markers", "broadcast extension"]),
                         ("w64", []), ("rf64", [])]:
        rc, err = run("-v", source, os.path.join(tmp, "asset." + ext))
        check(rc == 0 and all(err.count(m) == 1 for m in missing) and (missing or err == ""),
              f"metadata to {ext}: exit {rc}, names {missing}: {err}")

    # WAV and FLAC files that ffmpeg wrote, with tags and a bext chunk.
    if shutil.which("ffmpeg"):
        raw = os.path.join(tmp, "plain.wav")
        write_wav(raw, 7, audio)
        tags = {"title": "Wind", "artist": "Foley", "comment": "gusts", "date": "2025"}
        # libsndfile reads a FLAC comment from DESCRIPTION, not from ffmpeg's COMMENT
        kept = {"wav": tags, "flac": {k: v for k, v in tags.items() if k != "comment"}}
        meta = [a for k, v in tags.items() for a in ("-metadata", f"{k}={v}")]
        for ext, extra in [("wav", ["-write_bext", "1", "-metadata", "encoded_by=ffmpeg test",
                                    "-metadata", "originator_reference=FF-9"]), ("flac", [])]:
            made = os.path.join(tmp, "ff." + ext)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", raw, *meta, *extra, made],
                           check=True, timeout=60)
            out = os.path.join(tmp, "ff-out." + ext)
            rc, err = run("-q", made, out)
            check(rc == 0, f"ffmpeg {ext}: exit {rc}: {err}")
            before, after = ffprobe_tags(made), ffprobe_tags(out)
            check(all(after.get(k) == before.get(k) == v for k, v in kept[ext].items()),
                  f"ffmpeg {ext}: tags {before} -> {after}")
            if ext == "wav":
                b_in, b_out = bext_fields(made), bext_fields(out)
                check(b_in is not None and b_out is not None and
                      all(b_out[k] == b_in[k] for k in b_in if k != "coding_history"),
                      f"ffmpeg wav bext: {b_in} -> {b_out}")

    # AIFF with a sustain loop on markers 1 and 2 and a third marker, and
    # its strings. libsndfile reads the loop and the marker that no loop uses;
    # its AIFF writer keeps that marker (it does not write the instrument
    # chunk, nor markers beside one).
    def pstring(text):
        b = bytes([len(text)]) + text.encode()
        return b + (b"\0" if len(b) % 2 else b"")
    marks = [(1, 1200, "loop start"), (2, 4000, "loop end"), (3, 300, "hit")]
    mark = struct.pack(">H", len(marks)) + b"".join(
        struct.pack(">HI", i, p) + pstring(n) for i, p, n in marks)
    inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 1, 127, 0)
    inst += struct.pack(">hhh", 1, 1, 2) + struct.pack(">hhh", 0, 0, 0)
    rate80 = b"\x40\x0e\xbb\x80" + b"\0" * 6  # 48000 as an 80-bit float
    comm = struct.pack(">hIh", 7, frames, 16) + rate80
    big_audio = array.array("h", audio)
    big_audio.byteswap()
    ssnd = struct.pack(">II", 0, 0) + big_audio.tobytes()
    body = b"AIFF" + b"".join(chunk(t, d, big=True) for t, d in [
        (b"COMM", comm), (b"MARK", mark), (b"INST", inst), (b"NAME", b"Drone"),
        (b"AUTH", b"Sound team"), (b"ANNO", b"sustain"), (b"SSND", ssnd)])
    aiff = os.path.join(tmp, "asset.aiff")
    with open(aiff, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)
    out = os.path.join(tmp, "from-aiff.wav")
    rc, err = run("-q", aiff, out)
    check(rc == 0, f"aiff to wav: exit {rc}: {err}")
    check(smpl_loops(out) == (60, [(0, 1200, 3999, 0)]), f"aiff loop in wav: {smpl_loops(out)}")
    check([(i, p, o) for i, p, _, _, _, o in cue_points(out)] == [(3, 300, 300)],
          f"aiff markers in wav: {cue_points(out)}")
    check(info_strings(out).get("INAM") == "Drone" and info_strings(out).get("IART") ==
          "Sound team", f"aiff strings in wav: {info_strings(out)}")
    out = os.path.join(tmp, "from-aiff.aiff")
    rc, err = run("-v", aiff, out)
    c = riff_chunks(out, ">")
    got = []
    if b"MARK" in c:
        m, i = c[b"MARK"][0], 2
        for _ in range(struct.unpack(">H", m[:2])[0]):
            ident, pos, n = struct.unpack(">HIB", m[i:i + 7])
            got.append((ident, pos, m[i + 7:i + 7 + n].decode()))
            i += 7 + n + ((n + 1) % 2)
    check(rc == 0 and got == [(3, 300, "hit")], f"aiff markers in aiff: {got}")
    check("loop points" in err, f"aiff to aiff names the loop points: {err}")
    check(c.get(b"NAME") == [b"Drone"] and c.get(b"AUTH") == [b"Sound team"] and
          c.get(b"ANNO") == [b"sustain"], f"aiff strings in aiff: {c.keys()}")


def test_loop(tmp):
    n = 9600  # 0.2 s at 48 kHz
    k = 5  # the pre-roll's passes: as many as make up a second
    noise = busy_frames(n, seed=3)
    once, twice = os.path.join(tmp, "once.wav"), os.path.join(tmp, "twice.wav")
    write_wav(once, 7, noise)
    write_wav(twice, 7, noise * (k + 1))
    looped, double = os.path.join(tmp, "looped.wav"), os.path.join(tmp, "double.wav")
    check(run("-q", "--loop", once, looped)[0] == 0 and run("-q", twice, double)[0] == 0,
          "loop: encodings")
    check(wav_frames(looped)[0] == wav_frames(double)[0][2 * k * n:],
          "loop: --loop gives the last pass of encoding a 0.2 s loop 6 times")

    # Seams on a seamless noise loop: plain encodings step at the wrap-around
    # by more than anywhere inside the loop; --loop does not.
    smooth = os.path.join(tmp, "smooth.wav")
    write_wav(smooth, 7, loop_noise(n, 7))
    plain, steady = os.path.join(tmp, "smooth-plain.wav"), os.path.join(tmp, "smooth-loop.wav")
    run("-q", smooth, plain)
    run("-q", "--loop", smooth, steady)
    p, s = seams(wav_frames(plain)[0], 0, n), seams(wav_frames(steady)[0], 0, n)
    print(f"noise loop seams (step, largest inner step) L, R: plain {p}, --loop {s}")
    diff = [abs(a - b) for a, b in zip(wav_frames(plain)[0], wav_frames(steady)[0])]
    print(f"noise loop: plain against --loop, largest difference in the first 100 ms "
          f"{max(diff[:9600])}")
    check(any(step > inner for step, inner in p), f"loop: plain encoding steps at the seam {p}")
    check(all(step <= inner for step, inner in s), f"loop: --loop has no step at the seam {s}")
    if os.environ.get("ZAVPROBE"):
        # zavprobe seam plots the two and tells the same figures; its status
        # says whether any file clicks at its seam, first or last.
        probe = [os.environ["ZAVPROBE"], "seam", "-o", tmp]
        both = subprocess.run(probe + [plain, steady], capture_output=True, text=True)
        bad = subprocess.run(probe + [steady, plain], capture_output=True, text=True)
        good = subprocess.run(probe + [steady, steady], capture_output=True, text=True)
        lines = [f"{os.path.basename(f)}: loop 0:{n}, step across the wrap-around {a[0][0]} "
                 f"left, {a[1][0]} right; largest step inside the loop {a[0][1]} left, "
                 f"{a[1][1]} right" for f, a in [(plain, p), (steady, s)]]
        check(both.returncode == 1 and all(line in both.stdout for line in lines) and
              bad.returncode == 1 and good.returncode == 0 and
              os.path.exists(os.path.join(tmp, "seam.svg")),
              f"loop: zavprobe seam: {both.returncode} {both.stdout} {bad.returncode} "
              f"{good.returncode}")

    # The built-in demo as a loop: the steady state, against the plain start.
    demo_plain, demo_loop = os.path.join(tmp, "demo.wav"), os.path.join(tmp, "demo-loop.wav")
    check(run("-q", "--demo", demo_plain)[0] == 0 and
          run("-q", "--demo", "--loop", demo_loop)[0] == 0, "loop: demo encodings")
    dp, dl = wav_frames(demo_plain)[0], wav_frames(demo_loop)[0]
    frames = len(dp) // 2
    ds, dl_s = seams(dp, 0, frames), seams(dl, 0, frames)
    print(f"demo seams L, R: plain {ds}, --loop {dl_s}")
    check(all(step <= inner for step, inner in dl_s), f"loop: demo --loop seam {dl_s}")
    # A plain encoding reaches the steady state within a second; before, the
    # difference is largest at the start.
    diff = [abs(a - b) for a, b in zip(dp, dl)]
    print(f"demo: plain against --loop, largest difference in the first 100 ms "
          f"{max(diff[:9600])}, after 100 ms {max(diff[9600:])}")
    check(dp[96000:] == dl[96000:], "loop: the demo's steady state is reached within 1 s")

    # An intro and a loop in its smpl chunk: the intro from silence, then the
    # pre-roll's passes over the loop, then the loop and what follows it. That
    # is the plain encoding of a file with the loop played k more times after
    # the intro.
    intro, start, end, tail = 2400, 2400, 2400 + n, 1200
    body = loop_noise(n, 9)
    audio = busy_frames(intro, seed=4) + body + busy_frames(tail, seed=5)
    smpl = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 0, 0, start, end - 1, 0, 0)
    asset = os.path.join(tmp, "intro.wav")
    write_wav(asset, 7, audio, extra=chunk(b"smpl", smpl))
    unrolled = os.path.join(tmp, "unrolled.wav")
    write_wav(unrolled, 7, audio[:7 * start] + audio[7 * start:7 * end] * k + audio[7 * start:])
    out, ref, plain = (os.path.join(tmp, f) for f in ("intro-loop.wav", "unrolled-out.wav",
                                                      "intro-plain.wav"))
    run("-q", "--loop", asset, out)
    run("-q", unrolled, ref)
    run("-q", asset, plain)
    got, want = wav_frames(out)[0], wav_frames(ref)[0]
    check(len(got) == len(audio) // 7 * 2, "loop: an intro file keeps its length")
    check(got == want[:2 * start] + want[2 * (start + k * n):], "loop: intro, pre-roll, loop")
    ranged = os.path.join(tmp, "ranged.wav")
    check(run("-q", "--loop", f"{start}:{end}", asset, ranged)[0] == 0 and
          wav_frames(ranged)[0] == got, "loop: --loop START:END as the smpl loop")
    for name, x in [("plain", wav_frames(plain)[0]), ("--loop", got)]:
        wrap = seams(x, start, end)
        entry = [abs(x[2 * start + c] - x[2 * (start - 1) + c]) for c in (0, 1)]
        print(f"intro file, {name}: wrap-around (step, inner) {wrap}, first entry step {entry}")
        if name == "--loop":
            check(all(step <= inner for step, inner in wrap), f"loop: intro wrap {wrap}")

    # A stream cannot be read twice: refused before anything is encoded.
    with open(once, "rb") as f:
        result = subprocess.run([ZAVENC, "-q", "--loop", "/dev/stdin",
                                 os.path.join(tmp, "streamed.wav")], input=f.read(),
                                capture_output=True, timeout=60)
    check(result.returncode == 2 and b"a stream cannot give" in result.stderr,
          f"loop: from a pipe: {result.returncode} {result.stderr}")

    # An Ogg Vorbis file cut short states no length: --loop cannot know
    # where the whole file's loop ends and says so, and --info gives no end
    # (it gave 0:-1, and the encode "the loop 0:-1 does not lie within its -1
    # frames")
    vorbis = os.path.join(tmp, "loop.ogg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", once, "-c:a", "libvorbis", vorbis],
                   check=True)
    data = open(vorbis, "rb").read()
    open(vorbis, "wb").write(data[:len(data) // 2])
    if libsndfile_frames(vorbis) == 0:
        # libsndfile 1.2.2 (Debian 13) reads no frame of such a file at all;
        # zavenc says why rather than "holds no audio"
        for args in [["-q", vorbis, os.path.join(tmp, "cut.wav")], ["--info", vorbis]]:
            rc, err = run(*args)
            check(rc == 2 and "cut short: the Ogg page that ends its stream is cut or missing" in err,
                  f"loop: an Ogg file cut short, which libsndfile reads as empty: {rc} {err}")
    else:
        rc, err = run("-q", "--loop", vorbis, os.path.join(tmp, "bad.wav"))
        check(rc == 2 and "states no length" in err and "-1" not in err,
              f"loop: a file of unknown length: {rc} {err}")
        info = subprocess.run([ZAVENC, "--info", vorbis], capture_output=True, text=True)
        json_info = subprocess.run([ZAVENC, "--json", vorbis], capture_output=True, text=True)
        check("--loop:   frames 0:? (the file states no length" in info.stdout and
              '"loop_range": {"start": 0, "end": null}' in json_info.stdout,
              f"loop: --info of a file of unknown length: {info.stdout} {json_info.stdout}")
        # a range past the end it turns out to have is refused, not cut
        # short: the whole source's n frames, of which the cut file holds
        # about half
        past = os.path.join(tmp, "past.wav")
        rc, err = run("-q", f"--loop=0:{n}", vorbis, past)
        check(rc == 2 and "runs past its end" in err and not os.path.exists(past),
              f"loop: a range past the end of a file of unknown length: {rc} {err}")
    # the whole file, whose last page ends its stream, is no such file
    ogg = os.path.join(tmp, "whole.ogg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", once, "-c:a", "libvorbis", ogg],
                   check=True)
    rc, err = run("-q", ogg, os.path.join(tmp, "whole.wav"))
    check(rc == 0, f"loop: a whole Ogg Vorbis file: {rc} {err}")

    # Loops that do not fit.
    rc, err = run("-q", "--loop", "100:50", once, os.path.join(tmp, "bad.wav"))
    check(rc == 1 and "end must come after the start" in err, f"loop: backwards range: {err}")
    rc, err = run("-q", "--loop", f"0:{n + 1}", once, os.path.join(tmp, "bad.wav"))
    check(rc == 2 and "does not lie within" in err, f"loop: range past the end: {rc} {err}")


def tone(frames, rate, freq, channel=0, channels=7, level=0.5):
    out = [0] * (frames * channels)
    for i in range(frames):
        out[i * channels + channel] = int(round(level * 32767 * math.sin(2 * math.pi * freq * i /
                                                                          rate)))
    return out


def rms(samples, skip):
    x = samples[2 * skip::2]
    return math.sqrt(sum(v * v for v in x) / len(x))


def on_cores(cores, args, piped=None):
    """(exit status, stderr) of zavenc with ARGS, run on the given cores only,
    with PIPED bytes through a pipe on its standard input."""
    result = subprocess.run([ZAVENC, *args], capture_output=True, timeout=120, input=piped,
                            preexec_fn=lambda: os.sched_setaffinity(0, cores))
    return result.returncode, result.stderr.decode()


def rate_paths(tmp):
    """--rate gives libsoxr's frames on the whole file, encoded, whatever the
    samples' format (16-bit PCM is read as stored, the others as doubles),
    the route (a channel it leaves out is not resampled), the direction, the
    gain and the length (a stream that does not say it ends in libsoxr's
    flush), and on any number of cores: on one the reading thread resamples
    every channel itself, on more it shares them out among threads of the
    job's own, several blocks each, with the next block read meanwhile."""
    frames = 50000  # three blocks of input and more
    cases = [  # (name, channels, bits, tag, rate in, rate out, zavenc options, stream)
        ("16-bit, a channel left out", 5, 16, 1, 96000, 48000, ["--channels", "FL,FR,-,BL,BR"],
         False),
        ("24-bit, up", 7, 24, 1, 44100, 48000, [], False),
        ("float with a gain", 3, 32, 3, 96000, 44100, ["--gain", "-3"], False),
        ("16-bit stream", 7, 16, 1, 96000, 48000, [], True),
    ]
    everywhere = sorted(os.sched_getaffinity(0))
    core_sets = [{everywhere[0]}, set(everywhere[:5]), set(everywhere)]
    if len(everywhere) < 4:
        print("rate: fewer than 4 cores: resampled on the reading thread alone")
    for name, channels, bits, tag, rate_in, rate_out, options, stream in cases:
        samples = busy_frames(frames, channels, seed=channels + bits)
        if tag == 3:
            samples = [s / 32768 for s in samples]
        elif bits == 24:
            samples = [s * 256 + (s & 255) for s in samples]
        source = os.path.join(tmp, "paths.wav")
        write_wav(source, channels, samples, bits=bits, tag=tag, rate=rate_in)
        resampled, ref = os.path.join(tmp, "paths-ref.wav"), os.path.join(tmp, "paths-ref-out.wav")
        subprocess.run([RESAMPLE, source, str(rate_out), resampled], check=True,
                       capture_output=True, timeout=60)
        rc, err = run("-q", "-f", *options, resampled, ref)
        want = wav_frames(ref)[0]
        check(rc == 0 and len(want) // 2 == round(frames * rate_out / rate_in),
              f"rate {name}: the reference: {err}")
        piped = None
        if stream:  # the sizes of a WAV stream that does not know its length
            piped = bytearray(open(source, "rb").read())
            piped[4:8] = struct.pack("<I", 0xFFFFFFFF)
            at = piped.index(b"data") + 4
            piped[at:at + 4] = struct.pack("<I", 0xFFFFFFFF)
            piped = bytes(piped)
        for cores in core_sets:
            out = os.path.join(tmp, "paths-out.wav")
            args = ["-q", "-f", "--rate", str(rate_out), *options, "-" if stream else source, out]
            rc, err = on_cores(cores, args, piped)
            check(rc == 0 and wav_frames(out)[0] == want,
                  f"rate {name} on {len(cores)} cores: exit {rc}: {err}")


def test_rate(tmp):
    source = os.path.join(tmp, "hi.wav")
    frames = 40000
    smpl = struct.pack("<9I", 0, 0, 10416, 60, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 0, 0, 8000, 31999, 0, 0)
    cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 2002, b"data", 0, 0, 2002)
    bext = {"description": "hi", "originator": "", "originator_reference": "",
            "origination_date": "", "origination_time": "", "time_reference": 960000,
            "coding_history": ""}
    write_wav(source, 7, busy_frames(frames, seed=6), rate=96000,
              extra=chunk(b"smpl", smpl) + chunk(b"cue ", cue) + bext_chunk(bext))
    for rate in (48000, 44100):
        resampled = os.path.join(tmp, f"ref-{rate}.wav")
        subprocess.run([RESAMPLE, source, str(rate), resampled], check=True,
                       capture_output=True, timeout=60)
        ref, out = os.path.join(tmp, f"ref-{rate}-out.wav"), os.path.join(tmp, f"out-{rate}.wav")
        rc1, _ = run("-q", resampled, ref)
        rc2, err = run("-q", "--rate", str(rate), source, out)
        got, got_rate = wav_frames(out)
        check(rc1 == 0 and rc2 == 0 and got_rate == rate, f"rate {rate}: exit {rc2}: {err}")
        check(got == wav_frames(ref)[0],
              f"rate {rate}: equals libsoxr on the whole file, then encoding")
        check(len(got) // 2 == round(frames * rate / 96000), f"rate {rate}: frame count")
    moved = os.path.join(tmp, "out-48000.wav")
    check(smpl_loops(moved) == (60, [(0, 4000, 15999, 0)]),
          f"rate: loop points move with the rate {smpl_loops(moved)}")
    check([(p, o) for _, p, _, _, _, o in cue_points(moved)] == [(1001, 1001)],
          f"rate: cue positions move with the rate {cue_points(moved)}")
    check((bext_fields(moved) or {}).get("time_reference") == 480000,
          f"rate: the bext time reference moves with the rate {bext_fields(moved)}")
    # --rate with --loop: test_markers.py (seams), against the loop played over and over.
    rate_paths(tmp)

    # Without --rate a 96 kHz input gets a note naming --rate; -q silences it.
    rc, err = run(source, os.path.join(tmp, "plain.wav"))
    # the corner is 80 Hz * 96000 / 44100 = 174.1 Hz
    check(rc == 0 and "--rate" in err and "96000" in err and "sit at 174 Hz" in err,
          f"rate: the note: {err}")
    with open(source, "rb") as stdin:
        result = subprocess.run([ZAVENC, "-f", "-", os.path.join(tmp, "plain.wav")], stdin=stdin,
                                capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and result.stderr.startswith("zavenc: standard input: note: "),
          f"rate: the note on standard input: {result.stderr}")
    rc, err = run("-q", "-f", source, os.path.join(tmp, "plain.wav"))
    check(err == "", f"rate: -q silences the note: {err}")

    # A 120 Hz tone in front left at 96 kHz with --rate 44100 comes out as
    # loud as the same tone made at 44.1 kHz; plain, it is quieter.
    levels = {}
    for name, rate, args in [("44k", 44100, []), ("96k", 96000, []),
                             ("96k-rate", 96000, ["--rate", "44100"])]:
        path = os.path.join(tmp, f"tone-{name}.wav")
        write_wav(path, 7, tone(rate // 2, rate, 120.0), rate=rate)
        out = os.path.join(tmp, f"tone-{name}-out.wav")
        run("-q", *args, path, out)
        levels[name] = 20 * math.log10(rms(wav_frames(out)[0], 4410))
    print(f"120 Hz tone, dB relative to 44.1 kHz: 96 kHz {levels['96k'] - levels['44k']:.2f}, "
          f"--rate 44100 {levels['96k-rate'] - levels['44k']:.2f}")
    check(abs(levels["96k-rate"] - levels["44k"]) < 0.1, f"rate: tone level {levels}")
    check(-7 < levels["96k"] - levels["44k"] < -6,
          f"rate: the plain 96 kHz tone is 6.6 dB quieter {levels}")
    rc, err = run("--demo", "--rate", "44100", os.path.join(tmp, "x.wav"))
    check(rc == 1 and "takes no --rate" in err, f"rate: not for the demo: {err}")
    rc, err = run("--rate", "fast", source, os.path.join(tmp, "x.wav"))
    check(rc == 1 and "--rate needs" in err, f"rate: bad value: {err}")


def test_levels(tmp):
    # A float file with 37 samples beyond full scale; exactly ±1.0 is not an over.
    frames = 4800
    rng = random.Random(8)
    samples = [rng.uniform(-0.9, 0.9) for _ in range(frames * 7)]
    overs = rng.sample(range(len(samples)), 37)
    for k, i in enumerate(overs):
        samples[i] = (1.0 + (k + 1) / 64) * (1 if k % 2 else -1)
    samples[5] = 1.0
    samples[6] = -1.0
    source = os.path.join(tmp, "hot.wav")
    write_wav(source, 7, samples, tag=3, bits=32)
    rc, err = run(source, os.path.join(tmp, "hot-out.wav"))
    check(rc == 0 and "37 input samples clipped" in err, f"levels: clip count: {err}")
    rc, err = run("-q", "-f", source, os.path.join(tmp, "hot-out.wav"))
    check(rc == 0 and err == "", f"levels: -q silences the count: {err}")

    # --gain: one multiplication in double precision, then the float route: the
    # same bytes as a 64-bit float file holding s / 32768 * gain.
    audio = busy_frames(frames, seed=9)
    pcm = os.path.join(tmp, "pcm.wav")
    write_wav(pcm, 7, audio, mask=0x13F)  # no note on an assumed order
    for db in ("-6", "9.5"):
        gain = 10 ** (float(db) / 20)
        scaled = [s / 32768 * gain for s in audio]
        doubles = os.path.join(tmp, f"scaled{db}.wav")
        write_wav(doubles, 7, scaled, tag=3, bits=64, mask=0x13F)
        a, b = os.path.join(tmp, f"gain{db}.wav"), os.path.join(tmp, f"ref{db}.wav")
        rc, err = run("--gain", db, pcm, a)
        rc2, err2 = run(doubles, b)
        check(rc == 0 and wav_frames(a)[0] == wav_frames(b)[0], f"levels: --gain {db}: {err}")
        over = sum(1 for v in scaled if abs(v) > 1.0)
        said = f": {over} input samples clipped" in err if over else err == ""
        # the same counts; only the over message names the gain
        check(said and err.replace(pcm, doubles).replace(a, b).replace(" after the gain", "") ==
              err2,
              f"levels: --gain {db} counts {over}: {err!r} / {err2!r}")
    rc, err = run("--gain", "loud", pcm, os.path.join(tmp, "x.wav"))
    check(rc == 1 and "--gain needs" in err, f"levels: bad gain: {err}")




if __name__ == "__main__":
    sys.exit(run_groups(globals(), GROUPS))
