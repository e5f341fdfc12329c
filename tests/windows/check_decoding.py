#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The cross-built libraries decode and resample as Debian's own do.

    check_decoding.py --wine COMMAND --exe decode_file.exe --source decode_file.c --work DIR

Makes short files with ffmpeg (WAV, FLAC, Ogg Vorbis, Opus, MP3; stereo and
5.1), decodes each with decode_file built natively against Debian's
libsndfile and libsoxr and with the Windows build under Wine, and compares:
the decoded samples must be the same doubles, bit for bit. libsoxr's output
(at 48 and 44.1 kHz) differs between the two builds in the last bit of some
doubles, so it must give the same samples on the encoder's 2^26 scale,
x * 2^26 rounded to nearest (ties to even), which is all the encoder reads
of it. (Ogg Vorbis is the
case that shows libvorbis's own compiler flags: built without them, its
decoded samples differ in the last bit.)
"""
import argparse
import filecmp
import os
import shlex
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import finish  # noqa: E402

# name, ffmpeg source, output options, rate (None: no resampling)
CASES = [
    ("wav24-96k", "anoisesrc=d=1:c=pink:r=96000:a=0.5:s=1", ["-ac", "2", "-c:a", "pcm_s24le"], "wav", 48000),
    ("wav24-96k-to-44k", "anoisesrc=d=1:c=pink:r=96000:a=0.5:s=1", ["-ac", "2", "-c:a", "pcm_s24le"], "wav", 44100),
    ("flac-5.1", "anoisesrc=d=1:c=white:r=48000:a=0.3:s=2", ["-ac", "6", "-c:a", "flac"], "flac", None),
    ("vorbis-stereo", "anoisesrc=d=1:c=pink:r=44100:a=0.5:s=3", ["-ac", "2", "-c:a", "libvorbis", "-q:a", "4"], "ogg", None),
    ("vorbis-5.1", "anoisesrc=d=1:c=white:r=48000:a=0.3:s=2", ["-ac", "6", "-c:a", "libvorbis"], "ogg", None),
    ("vorbis-to-48k", "anoisesrc=d=1:c=pink:r=44100:a=0.5:s=3", ["-ac", "2", "-c:a", "libvorbis"], "ogg", 48000),
    ("opus-stereo", "anoisesrc=d=1:c=pink:r=48000:a=0.5:s=4", ["-ac", "2", "-c:a", "libopus", "-b:a", "128k"], "opus", None),
    ("mp3-stereo", "anoisesrc=d=1:c=pink:r=44100:a=0.5:s=3", ["-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k"], "mp3", None),
]


def doubles(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("<%dd" % (len(data) // 8), data)


def on_the_encoder_scale(samples):
    """x * 2^26 rounded to nearest, ties to even, clipped to 32 bits."""
    return [max(-2**31, min(2**31 - 1, round(x * 2**26))) for x in samples]


def compare_resampled(expected, got):
    """None when the two agree on the encoder's scale, else what differs;
    and the largest difference between the doubles."""
    a, b = doubles(expected), doubles(got)
    if len(a) != len(b):
        return f"{len(b)} samples, not {len(a)}", 0.0
    largest = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    differing = sum(x != y for x, y in zip(on_the_encoder_scale(a), on_the_encoder_scale(b)))
    return (f"{differing} samples differ on the 2^26 scale" if differing else None), largest


def run(cmd, **kwargs):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed (exit {result.returncode}): {' '.join(cmd)}\n{result.stdout}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    native = os.path.join(args.work, "decode_file")
    run(["cc", "-std=c99", "-O2", "-Wall", "-Wextra", "-Werror", args.source, "-o", native,
         "-lsndfile", "-lsoxr"])
    failures = []
    for name, source, options, extension, rate in CASES:
        fixture = os.path.join(args.work, f"{name}.{extension}")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, *options,
             fixture])
        rate_args = [str(rate)] if rate else []
        expected = os.path.join(args.work, f"{name}.native.raw")
        got = os.path.join(args.work, f"{name}.windows.raw")
        for path in (expected, got):
            if os.path.exists(path):
                os.remove(path)
        print(run([native, fixture, expected, *rate_args]).strip())
        run([*shlex.split(args.wine), args.exe, fixture, got, *rate_args])
        if not os.path.exists(got):
            failures.append(f"{name}: the Windows build wrote nothing")
        elif filecmp.cmp(expected, got, shallow=False):
            print(f"{name}: same {os.path.getsize(got)} bytes")
        elif rate is None:
            failures.append(f"{name}: the Windows build decodes differently from Debian's libraries")
        else:
            problem, largest = compare_resampled(expected, got)
            if problem:
                failures.append(f"{name}: resampled differently: {problem} (doubles up to "
                                f"{largest:.3g} apart)")
            else:
                print(f"{name}: the same samples on the 2^26 scale (doubles up to {largest:.3g} apart)")
    finish(failures, f"all {len(CASES)} files decode as Debian's libraries decode them")


if __name__ == "__main__":
    main()
