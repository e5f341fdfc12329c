#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of what zavenc keeps of a game asset's markers, read back
chunk by chunk with the tests' own reader (wavtest.py): cue points with their
labels, notes and region texts, every INFO tag, the smpl loop and the cue it
names, the software tag and the coding history, in WAV, RF64 and W64 output.

Usage: test_markers.py ZAVENC RESAMPLE_REFERENCE [GROUP...]
Groups: markers seams ratios loop_values (all when none is given).
"""
import json
import math
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loop_noise import loop_noise  # noqa: E402
from wavtest import (adtl_entries, adtl_list, check, chunk, coding_history,  # noqa: E402
                     container_chunks, cue_list, info_tags, list_entries, run, run_groups,
                     sampler_loops, seams, setup, wav_frames, write_wav)

ZAVENC = sys.argv[1]
setup(ZAVENC)
RESAMPLE = sys.argv[2]
GROUPS = sys.argv[3:] or ["markers", "seams", "ratios", "loop_values"]
VERSION = subprocess.run([ZAVENC, "--version"], capture_output=True,
                         text=True).stdout.split()[1]

# Every INFO tag a WAV file holds: those libsndfile maps to its own strings
# and those it does not (IKEY keywords, IPRT track, ITCH encoded by, ...).
TAGS = {"INAM": "Rain bed", "IART": "Sound team", "ICMT": "seamless", "ICRD": "2026-12-23",
        "ICOP": "(c) the team", "IGNR": "ambience", "IPRD": "Levels", "ITRK": "4",
        "IKEY": "rain; loop; night", "IPRT": "7", "ITCH": "M. Smith", "ISBJ": "weather",
        "ISRC": "library", "IENG": "J. Doe", "ICMS": "studio", "IMED": "file",
        "ILNG": "en", "ISFT": "handmade"}
CUES = [(1, 500), (2, 1000), (5, 2500)]
TEXTS = [("labl", 1, "Hit"), ("labl", 2, "Loop start"), ("note", 1, "the door slams"),
         ("ltxt", 5, 700, "rgn ", 0, 9, 1, 1252, "thunder"), ("labl", 5, "Thunder")]
# (its second line as libsndfile writes its own: zavenc renames only the line
# libsndfile adds for this encoding)
HISTORY = "A=PCM,F=96000,W=16,M=7ch\r\nA=PCM,F=96000,W=16,M=7ch,T=libsndfile-1.0.31\r\n"


def asset(path, rate=48000, frames=4800):
    """A 7-channel WAV at rate with every marker above, a bext chunk and a
    smpl loop from frame 1000 to 3999 that names cue 2; positions for 48 kHz
    scaled to rate."""
    k = rate // 48000
    rng = random.Random(2)
    audio = [rng.randint(-6000, 6000) for _ in range(frames * k * 7)]
    smpl = struct.pack("<9I", 0, 0, 10**9 // rate, 60, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 2, 0, 1000 * k, 4000 * k - 1, 0, 3)
    cue = struct.pack("<I", len(CUES)) + b"".join(
        struct.pack("<II4sIII", i, p * k, b"data", 0, 0, p * k) for i, p in CUES)
    texts = [t if t[0] != "ltxt" else t[:2] + (t[2] * k,) + t[3:] for t in TEXTS]
    info = b"INFO" + b"".join(chunk(t.encode(), v.encode() + b"\0") for t, v in TAGS.items())
    bext = b"Rain".ljust(256, b"\0") + b"zavtest".ljust(32, b"\0") + b"REF".ljust(32, b"\0")
    bext += b"2026-12-23" + b"12:34:56" + struct.pack("<QH", 4800 * k, 1) + b"\0" * 254
    write_wav(path, 7, audio, rate=rate, mask=0x13F,
              extra=chunk(b"bext", bext + HISTORY.encode()) + chunk(b"smpl", smpl) +
              chunk(b"cue ", cue) + adtl_list(texts) + chunk(b"LIST", info))


def frames_by(tool, path):
    if tool == "sox":
        out = subprocess.run(["sox", "--i", "-s", path], capture_output=True, text=True)
        return int(out.stdout) if out.returncode == 0 else None
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=duration_ts",
                          "-of", "csv=p=0", path], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 else None


def test_markers(tmp):
    source = os.path.join(tmp, "asset.wav")
    asset(source)
    read_back = container_chunks(source)[1]
    check(adtl_entries(read_back) == TEXTS and info_tags(read_back) == TAGS,
          "markers: the tests' reader reads the asset")
    for ext, kind in [("wav", b"RIFF"), ("rf64", b"RF64"), ("w64", b"W64")]:
        out = os.path.join(tmp, "out." + ext)
        rc, err = run("-v", source, out)
        check(rc == 0 and err == "", f"markers {ext}: exit {rc}, nothing left out: {err}")
        got_kind, c = container_chunks(out)
        check(got_kind == kind, f"markers {ext}: a {kind} file")
        check(cue_list(c) == [(i, p, p) for i, p in CUES], f"markers {ext}: cues {cue_list(c)}")
        check(adtl_entries(c) == TEXTS, f"markers {ext}: labels, notes, region texts "
              f"{adtl_entries(c)}")
        check(sampler_loops(c) == (60, [(2, 0, 1000, 3999, 3)]),
              f"markers {ext}: the loop names cue 2 {sampler_loops(c)}")
        tags = info_tags(c)
        # one LIST INFO, each tag once (libsndfile's own list made JUNK)
        lists = [p for p in c.get(b"LIST", []) if p[:4] == b"INFO"]
        ids = [t for t, _ in list_entries(c, b"INFO")]
        check(len(lists) == 1 and len(ids) == len(set(ids)),
              f"markers {ext}: {len(lists)} LIST INFO, tags {ids}")
        want = dict(TAGS, ISFT=f"zavenc {VERSION}")
        check({t: v for t, v in tags.items() if t != "ISFT"} ==
              {t: v for t, v in want.items() if t != "ISFT"} and
              tags.get("ISFT", "").startswith(f"zavenc {VERSION}"), f"markers {ext}: tags {tags}")
        # the input's coding history, and one line for this encoding, by zavenc
        check(coding_history(c) == HISTORY + f"A=PCM,F=48000,W=16,M=stereo,T=zavenc-{VERSION}\r\n",
              f"markers {ext}: coding history {coding_history(c)!r}")
        # other readers find every frame (a chunk after W64's audio would be
        # taken for audio by libsndfile)
        for tool in ("sox", "ffprobe"):
            check(frames_by(tool, out) == 4800, f"markers {ext}: {tool} reads 4800 frames: "
                  f"{frames_by(tool, out)}")
        # and zavenc reads them all back from its own output, as an input
        again = os.path.join(tmp, f"again-{ext}.wav")
        rc, err = run("-q", out, again)
        c2 = container_chunks(again)[1]
        check(rc == 0 and adtl_entries(c2) == TEXTS and info_tags(c2) == tags and
              sampler_loops(c2) == sampler_loops(c) and cue_list(c2) == cue_list(c),
              f"markers {ext}: read back as an input: {err} {adtl_entries(c2)} {info_tags(c2)}")
    # --info lists the markers of each output (libsndfile reads those of WAV,
    # zavenc's own reader those of RF64 and W64)
    for ext in ("wav", "rf64", "w64"):
        info = subprocess.run([ZAVENC, "--info", os.path.join(tmp, "out." + ext)],
                              capture_output=True, text=True).stdout
        check(all(line in info for line in [
            "cue:      frame 1000, Loop start", "loop:     frames 1000:4000, forward, 3 times",
            'title:    "Rain bed"', 'bext:     "Rain" from "zavtest"']) and
            "leaves out" not in info, f"markers: --info on the {ext} output: {info}")
        # every tag and text the output carries: the INFO tags no string kind
        # names, the note and the region text (the labels are the cues' names)
        check(all(f'tag:      {t} "{v}"' in info for t, v in TAGS.items()
                  if t in ("IKEY", "IPRT", "ITCH", "ISBJ", "ISRC", "IENG", "ICMS", "IMED", "ILNG"))
              and 'text:     note of cue 1: "the door slams"' in info and
              'text:     region of cue 5, 700 frames (rgn ): "thunder"' in info and
              "label of" not in info, f"markers: --info lists the {ext} output's texts: {info}")
        doc = json.loads(subprocess.run([ZAVENC, "--info", "--json", os.path.join(tmp, "out." + ext)],
                                        capture_output=True, text=True).stdout)["inputs"][0]
        check({"id": "IKEY", "text": TAGS["IKEY"]} in doc["info_tags"] and
              doc["cue_texts"] == [{"kind": "note", "cue": 1, "text": "the door slams"},
                                   {"kind": "region", "cue": 5, "frames": 700, "purpose": "rgn ",
                                    "text": "thunder"}],
              f"markers: --info --json on the {ext} output: {doc['info_tags']} {doc['cue_texts']}")

    # A raw output keeps no markers and says so once, even without -v: the
    # samples sox takes from the WAV output, every frame, exit 0; -q silences
    # the note, and a file without markers gets none.
    wav_samples = os.path.join(tmp, "out-sox.raw")
    subprocess.run(["sox", os.path.join(tmp, "out.wav"), "-t", "raw", wav_samples], check=True)
    for args, noted in [([], True), (["-v"], True), (["-q"], False)]:
        out = os.path.join(tmp, "out.raw")
        rc, err = run("-f", *args, source, out)
        got = open(out, "rb").read() if os.path.exists(out) else b""
        check(rc == 0 and got == open(wav_samples, "rb").read() and len(got) == 4800 * 4,
              f"markers raw {args}: exit {rc}, {len(got)} bytes: {err}")
        check(err.count("note: a raw file holds no markers or tags") == int(noted) and
              err.count("\n") == int(noted) and ("loop points" in err and "cue markers" in err
                                                 ) == noted, f"markers raw {args}: {err!r}")
    plain = os.path.join(tmp, "plain.wav")
    write_wav(plain, 2, [0, 0] * 480)
    rc, err = run("-f", plain, os.path.join(tmp, "plain.raw"))
    check(rc == 0 and err == "", f"raw of a file without markers: no note: {err!r}")

    # A loop that is not copied (inverted) takes its cue id with it.
    two = os.path.join(tmp, "two-loops.wav")
    smpl = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 2, 0)
    smpl += struct.pack("<6I", 7, 0, 3000, 1000, 0, 0) + struct.pack("<6I", 9, 0, 100, 899, 0, 0)
    cue = struct.pack("<I", 2) + b"".join(struct.pack("<II4sIII", i, p, b"data", 0, 0, p)
                                          for i, p in [(7, 3000), (9, 100)])
    write_wav(two, 2, [0, 0] * 4800, extra=chunk(b"smpl", smpl) + chunk(b"cue ", cue))
    rc, err = run("-q", two, os.path.join(tmp, "two-out.wav"))
    c = container_chunks(os.path.join(tmp, "two-out.wav"))[1]
    check(rc == 0 and sampler_loops(c) == (60, [(9, 0, 100, 899, 0)]),
          f"markers: the copied loop keeps its own cue id: {err} {sampler_loops(c)}")

    # Into a pipe only libsndfile's header goes; -v names what it leaves out.
    piped = subprocess.run([ZAVENC, "-v", source, "-"], capture_output=True, timeout=60)
    check(piped.returncode == 0 and all(item in piped.stderr.decode() for item in [
        "cue marker labels, notes and region texts", "INFO tags that libsndfile does not map",
        "the cue ids of the loops"]), f"markers: into a pipe, named: {piped.stderr}")

    # At another rate every position moves with it: cues, the loop and the
    # region's length.
    hi = os.path.join(tmp, "asset-96k.wav")
    asset(hi, rate=96000)
    for ext in ("wav", "w64"):
        out = os.path.join(tmp, "rate." + ext)
        rc, err = run("-q", "--rate", "48000", hi, out)
        c = container_chunks(out)[1]
        check(rc == 0 and cue_list(c) == [(i, p, p) for i, p in CUES] and
              adtl_entries(c) == TEXTS and sampler_loops(c) == (60, [(2, 0, 1000, 3999, 3)]),
              f"markers --rate {ext}: {err} {cue_list(c)} {adtl_entries(c)} {sampler_loops(c)}")


def test_seams(tmp):
    """--loop --rate: the loop resampled as a circle, so that it is the steady
    state of the loop played over and over; checked against the loop played
    five times in a row, resampled by libsoxr on the whole file and encoded
    plainly, on a whole-file loop and on an intro and a loop."""
    n, intro = 24000, 4800  # 0.25 s loop, 50 ms intro, at 96 kHz
    body = loop_noise(n, 7, channels=7)
    rng = random.Random(11)
    lead = [rng.randint(-9000, 9000) for _ in range(intro * 7)]
    m = n // 2  # at 48 kHz
    probe = os.environ.get("ZAVPROBE")
    for name, head in [("whole-file loop", []), ("intro and loop", lead)]:
        start = len(head) // 7
        lead_out = start // 2
        smpl = struct.pack("<9I", 0, 0, 10417, 60, 0, 0, 0, 1, 0)
        smpl += struct.pack("<6I", 0, 0, start, start + n - 1, 0, 0)
        source, played = os.path.join(tmp, "asset.wav"), os.path.join(tmp, "played.wav")
        write_wav(source, 7, head + body, rate=96000, extra=chunk(b"smpl", smpl))
        write_wav(played, 7, head + body * 5, rate=96000)
        resampled = os.path.join(tmp, "played-48k.wav")
        subprocess.run([RESAMPLE, played, "48000", resampled], check=True, capture_output=True,
                       timeout=120)
        outs = {}
        for label, args in [("plain", []), ("--rate", ["--rate", "48000"]), ("--loop", ["--loop"]),
                            ("--loop --rate", ["--loop", "--rate", "48000"])]:
            out = os.path.join(tmp, name[:5] + label.replace(" ", "") + ".wav")
            rc, err = run("-q", *args, source, out)
            check(rc == 0, f"seams {name} {label}: exit {rc}: {err}")
            outs[label] = out
        ref = os.path.join(tmp, name[:5] + "played-out.wav")
        run("-q", resampled, ref)
        want, got = wav_frames(ref)[0], wav_frames(outs["--loop --rate"])[0]
        # the intro as the plain encoding's, the loop as its third pass
        want = want[:2 * lead_out] + want[2 * (lead_out + 2 * m):2 * (lead_out + 3 * m)]
        diff = [abs(a - b) for a, b in zip(got, want)]
        worst, off = max(diff, default=None), sum(1 for d in diff if d > 1)
        print(f"{name}: --loop --rate against the loop played five times: largest difference "
              f"{worst}, {off} samples beyond 1 LSB")
        check(len(got) == len(want) and worst <= 1,
              f"seams {name}: --loop --rate is the loop played over and over, resampled and "
              f"encoded, within 1 LSB: {len(got)} {len(want)} frames, largest difference {worst}")
        for label, out in outs.items():
            x, rate = wav_frames(out)
            a, e = (start, start + n) if rate == 96000 else (lead_out, lead_out + m)
            entry = [abs(x[2 * a + c] - x[2 * (a - 1) + c]) for c in (0, 1)] if a else None
            print(f"{name}, {label}: wrap-around (step, largest inner step) L, R "
                  f"{seams(x, a, e)}, first entry {entry}")
            if probe:
                p = subprocess.run([probe, "seam", "-o", tmp, out], capture_output=True, text=True)
                check(label in ("plain", "--rate") or p.returncode == 0,
                      f"seams {name} {label}: zavprobe seam passes: {p.stdout} {p.stderr}")


def test_ratios(tmp):
    """The largest ratio zavenc takes, 1000 Hz to 384 kHz: the stream that
    silence fed in blocks ends (in place of libsoxr's flush) is libsoxr's
    whole-file resampling, to the bit; and a loop of one frame gives its
    frames too."""
    low = os.path.join(tmp, "low.wav")
    write_wav(low, 7, [int(12000 * math.sin(2 * math.pi * 30 * i / 1000 + c)) for i in range(40)
                       for c in range(7)], rate=1000)
    ref, ref_out, out = (os.path.join(tmp, f) for f in ("ref.wav", "ref-out.wav", "out.wav"))
    subprocess.run([RESAMPLE, low, "384000", ref], check=True, capture_output=True, timeout=60)
    run("-q", ref, ref_out)
    rc, err = run("-q", "--rate", "384000", low, out)
    a, b = wav_frames(out)[0], wav_frames(ref_out)[0]
    check(rc == 0 and len(a) == 2 * 15360 and a == b,
          f"ratios: 1000 Hz to 384 kHz as libsoxr on the whole file: {err} {len(a)} {len(b)}")
    one = os.path.join(tmp, "one.wav")
    write_wav(one, 7, [1000] * 7, rate=1000)
    for args in (["--rate", "384000"], ["--rate", "384000", "--loop"]):
        rc, err = run("-q", "-f", *args, one, out)
        check(rc == 0 and len(wav_frames(out)[0]) == 2 * 384,
              f"ratios: one frame at 1000 Hz, {args}: {rc} {err}")
    # A loop of less than one output frame is one output frame long, and the
    # output keeps its length (400 frames at 48 kHz are 67 at 8000 Hz).
    short = os.path.join(tmp, "short-loop.wav")
    smpl = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 199, 199,
                                                                             0, 0)
    write_wav(short, 7, [3000] * 7 * 400, extra=chunk(b"smpl", smpl))
    rc, err = run("-q", "-f", "--loop", "--rate", "8000", short, out)
    c = container_chunks(out)[1]
    check(rc == 0 and len(wav_frames(out)[0]) == 2 * 67 and
          sampler_loops(c) == (60, [(0, 0, 33, 33, 0)]),
          f"ratios: a one-frame loop at a sixth of the rate: {rc} {err} "
          f"{len(wav_frames(out)[0]) // 2} {sampler_loops(c)}")


def test_loop_values(tmp):
    """--loop START:END in frames, seconds and minutes and seconds, as --info
    reports it (START:END, END one past the last frame, as every message);
    values that do not read as one range are usage errors."""
    source = os.path.join(tmp, "ten.wav")
    write_wav(source, 2, [0, 0] * 480000)  # 10 s at 48 kHz
    for value, want in [("24000:48000", "24000:48000"), ("0.5:1.0", "24000:48000"),
                        ("0.5s:1s", "24000:48000"), ("0:00.500:0:01.000", "24000:48000"),
                        ("24000:1s", "24000:48000"), ("1:02.5:2:00", "3000000:5760000"),
                        (".25:0:01", "12000:48000")]:
        for args in (["--loop", value], [f"--loop={value}"]):
            out = subprocess.run([ZAVENC, "--info", *args, source], capture_output=True,
                                 text=True)
            check(out.returncode == 0 and f"--loop:   frames {want}\n" in out.stdout,
                  f"loop values: {args} is {want}: {out.returncode} {out.stdout[-60:]} "
                  f"{out.stderr}")
    for value, said in [("abc:def", "is not START:END"), ("1.5.5:2", "is not START:END"),
                        ("0:01:02", "reads two ways"), ("5:3", "end must come after"),
                        ("1:60.0:2:00", "is not START:END"), ("2s:1.5", "end must come after"),
                        ("1:2:3", "is not START:END"), ("7", "is not START:END"),
                        # strictly decimal: a point has digits after it, no
                        # sign, exponent or space
                        ("1.:2", "is not START:END"), ("1.s:2s", "is not START:END"),
                        ("1:00.:2:00", "is not START:END"), ("+5:10", "is not START:END"),
                        ("1e3:2000", "is not START:END"), ("5:10 ", "is not START:END")]:
        rc, err = run("--loop", value, source, os.path.join(tmp, "x.wav"))
        check(rc == 1 and said in err and not os.path.exists(os.path.join(tmp, "x.wav")),
              f"loop values: --loop {value} refused ({said}): {rc} {err}")
    # past the file, in any unit, named as START:END against the file's frames
    rc, err = run("--loop", "9.5:10.5", source, os.path.join(tmp, "x.wav"))
    check(rc == 2 and "the loop 456000:504000 does not lie within its 480000 frames" in err,
          f"loop values: past the end: {rc} {err}")


if __name__ == "__main__":
    sys.exit(run_groups(globals(), GROUPS))
