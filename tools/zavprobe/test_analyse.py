#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""zavprobe analyse on stereo files whose figures follow from how they are
made: a tone on both sides alike, a quarter turn apart, opposite, one side at
half level, samples at full scale; and an encoding zavenc made, against its
source and against the source at another gain.

Usage: test_analyse.py ZAVPROBE ZAVENC
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

ZAVPROBE, ZAVENC = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def write_stereo(path, left, right, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<hh", l, r) for l, r in zip(left, right)))


def tone(amplitude, phase_degrees, frames=48000, hz=1000.0):
    return [round(amplitude * 32768 * math.sin(2 * math.pi * hz * i / 48000 +
                                               math.radians(phase_degrees)))
            for i in range(frames)]


def analyse(tmp, *args):
    """(exit status, stdout and stderr, the output folder) of zavprobe analyse."""
    out = os.path.join(tmp, "out")
    result = subprocess.run([ZAVPROBE, "analyse", "-o", out, *args], capture_output=True,
                            text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr, out


def number(text, pattern):
    """The number the regular expression's group matches in text, or None."""
    found = re.search(pattern, text)
    return float(found.group(1)) if found else None


with tempfile.TemporaryDirectory() as tmp:
    # (name, left, right, RMS of each side in dBFS, balance, correlation,
    #  mean phase difference, share 45 to 135 degrees apart): a 1 kHz tone at
    #  half scale has an RMS of 20 log10(0.5 / sqrt 2) = -9.03 dBFS; at a
    #  quarter, -15.05; a tone against its own copy correlates 1 and lies 0
    #  degrees apart, against its quarter turn 0 and 90, against its negative
    #  -1 and 180.
    half = tone(0.5, 0)
    cases = [
        ("alike", half, half, (-9.03, -9.03), "equally loud", 1.0, 0.0, 0.0),
        ("quarter", half, tone(0.5, 90), (-9.03, -9.03), "equally loud", 0.0, 90.0, 1.0),
        ("opposite", half, [-v for v in half], (-9.03, -9.03), "equally loud", -1.0, 180.0,
         0.0),
        ("softer", half, tone(0.25, 0), (-9.03, -15.05), "left 6.0 dB louder", 1.0, 0.0, 0.0),
    ]
    for name, left, right, rms, balance, correlation, phase, quadrature in cases:
        path = os.path.join(tmp, name + ".wav")
        write_stereo(path, left, right)
        rc, text, out = analyse(tmp, path)
        got = {"left peak": number(text, r"left +peak (-?[\d.]+) dBFS"),
               "left RMS": number(text, r"left +peak .* RMS (-?[\d.]+) dBFS"),
               "right RMS": number(text, r"right +peak .* RMS (-?[\d.]+) dBFS"),
               "correlation": number(text, r"correlation of left and right: (-?[\d.]+)"),
               "phase": number(text, r"Hz: ([\d.]+) degrees on average"),
               "share": number(text, r"on average; ([\d.]+)%")}
        want = {"left peak": (-6.02, 0.05), "left RMS": (rms[0], 0.05),
                "right RMS": (rms[1], 0.05), "correlation": (correlation, 0.01),
                "phase": (phase, 1.5), "share": (100 * quadrature, 1.0)}
        check(rc == 0 and balance in text and
              all(got[k] is not None and abs(got[k] - v) <= tolerance
                  for k, (v, tolerance) in want.items()),
              f"{name}: exit {rc}: got {got}, want {want}, balance {balance}: {text}")
        check(all(os.path.exists(os.path.join(out, f)) for f in
                  ["analysis.txt", "analysis.svg", "analysis.csv", "dominance.svg",
                   "dominance.csv"]), f"{name}: files {os.listdir(out)}")
    # a file whose name starts with a dash, given after --
    os.rename(os.path.join(tmp, "alike.wav"), os.path.join(tmp, "-alike.wav"))
    result = subprocess.run([ZAVPROBE, "analyse", "-o", "out", "--", "-alike.wav"], cwd=tmp,
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0 and result.stdout.startswith("-alike.wav: 48000 frames"),
          f"-- -alike.wav: exit {result.returncode}: {result.stdout}{result.stderr}")
    os.rename(os.path.join(tmp, "-alike.wav"), os.path.join(tmp, "alike.wav"))

    # a tone alike on both sides is the centre's in the decode
    rc, text, _ = analyse(tmp, os.path.join(tmp, "alike.wav"))
    shares = text.split("in dB: ")[1].split("\n")[0].split()
    shares = dict(zip(shares[::2], (float(v) if v != "-inf" else -999 for v in shares[1::2])))
    check(max(shares, key=shares.get) == "C", f"a tone alike on both sides decodes to {shares}")

    # the same tone as other tools store it: sox's 32-bit float and 24-bit
    # copies hold the same levels on the +-1 scale, so they read as the 16-bit
    # file does; the float copy of an encoding still matches its source
    _, alike, _ = analyse(tmp, os.path.join(tmp, "alike.wav"))
    for encoding, bits in [("floating-point", "32"), ("floating-point", "64"),
                           ("signed-integer", "24")]:
        copy = os.path.join(tmp, f"alike-{encoding}{bits}.wav")
        subprocess.run(["sox", os.path.join(tmp, "alike.wav"), "-e", encoding, "-b", bits, copy],
                       check=True)
        rc, text, _ = analyse(tmp, copy)
        check(rc == 0 and text.splitlines()[1:] == alike.splitlines()[1:],
              f"{encoding} {bits}: exit {rc}: {text}, want the 16-bit file's {alike}")

    # ffmpeg's FLAC of that tone cut short, and with a header announcing
    # 2^36 - 1 frames (its STREAMINFO total at its largest): each read as far
    # as it decodes and refused in those words, with no memory taken for what
    # the header announces (it ended by std::bad_alloc)
    flac = os.path.join(tmp, "alike.flac")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(tmp, "alike.wav"), flac],
                   check=True)
    data = bytearray(open(flac, "rb").read())
    open(os.path.join(tmp, "cut.flac"), "wb").write(data[:len(data) // 2])
    fields = int.from_bytes(data[18:26], "big") | (1 << 36) - 1  # rate, channels, bits, total
    data[18:26] = fields.to_bytes(8, "big")
    open(os.path.join(tmp, "huge.flac"), "wb").write(data)
    for name, announced in [("cut.flac", 48000), ("huge.flac", (1 << 36) - 1)]:
        rc, text, _ = analyse(tmp, os.path.join(tmp, name))
        check(rc == 2 and f"{name}: is damaged or cut short: it decodes only to frame" in text and
              f"of the {announced} frames its header announces" in text,
              f"{name}: exit {rc}: {text}")
        # seam reads an encoded file the same way
        result = subprocess.run([ZAVPROBE, "seam", "-o", os.path.join(tmp, "seam"),
                                 os.path.join(tmp, name)], capture_output=True, text=True,
                                timeout=120)
        check(result.returncode == 2 and "is damaged or cut short" in result.stderr,
              f"seam {name}: exit {result.returncode}: {result.stderr}")

    # a folder and "-" are no encoded files, said in those words
    for name, says in [(tmp, "is a folder"), ("-", "standard input is not read")]:
        rc, text, _ = analyse(tmp, name)
        check(rc == 2 and f"zavprobe: {name}: {says}" in text, f"{name}: exit {rc}: {text}")

    # a silent file and a file of one frame have no correlation or phase
    # difference to give: the report says so, in words
    write_stereo(os.path.join(tmp, "silent.wav"), [0] * 4800, [0] * 4800)
    write_stereo(os.path.join(tmp, "one.wav"), [1000], [0])
    for name, says in [("silent.wav", "4800 frames"), ("one.wav", "1 frame at")]:
        rc, text, _ = analyse(tmp, os.path.join(tmp, name))
        check(rc == 0 and says in text and not re.search(r"\bnan\b", text) and
              "correlation of left and right: none" in text and
              "phase difference from 100 to 3000 Hz: none" in text,
              f"{name}: exit {rc}: {text}")

    # ten samples at full scale on the left, three on the right
    left = [0] * 4800
    right = [0] * 4800
    for i in range(10):
        left[100 + i] = 32767 if i % 2 else -32768
    for i in range(3):
        right[200 + i] = 32767
    write_stereo(os.path.join(tmp, "clips.wav"), left, right)
    rc, text, _ = analyse(tmp, os.path.join(tmp, "clips.wav"))
    check(rc == 1 and "10 samples at full scale" in text.split("right")[0] and
          "3 samples at full scale" in text, f"clipping: exit {rc}: {text}")

    # zavenc's encoding of its demo's source is the encoding of that source;
    # one made with --gain is not, one made at another rate is not compared,
    # and the first half of that source (sox's cut) is the encoding's first
    # half
    source = os.path.join(tmp, "source.wav")
    subprocess.run([ZAVENC, "-q", "--demo-source", source], check=True)
    half_source = os.path.join(tmp, "half.wav")
    subprocess.run(["sox", source, half_source, "trim", "0", "6"], check=True)
    for args, against, want_rc, says in [
            ([], source, 0, "frame for frame"),
            (["--gain", "-1"], source, 1, "differs"),
            (["--rate", "44100"], source, 0, "the source is at 48000 Hz and the encoding at "
             "44100 Hz (made with --rate?): not compared"),
            ([], half_source, 1, "the file's first 288000 frames are the encoding of it, frame for "
             "frame; the file has 576000 frames against the source's 288000")]:
        encoded = os.path.join(tmp, "encoded.wav")
        subprocess.run([ZAVENC, "-q", "-f", *args, source, encoded], check=True)
        rc, text, _ = analyse(tmp, encoded, "--source", against)
        check(rc == want_rc and says in text and "frame -1" not in text,
              f"--source {against}, zavenc {args}: exit {rc}: {text}")
    rc, text, _ = analyse(tmp, source)
    check(rc == 2 and "has 7 channels" in text, f"a 6.1 file: exit {rc}: {text}")

print(f"{len(failures)} failure(s)" if failures else "all passed")
sys.exit(1 if failures else 0)
