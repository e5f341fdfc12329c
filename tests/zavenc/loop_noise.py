#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""A seamless noise loop for showing and testing seams: band-limited noise
made of whole periods of 50 harmonics of the loop's length with random
phases, so that the loop's last frame flows into its first.

Usage: loop_noise.py OUT.wav [FRAMES [SEED]]   (7 channels, 16-bit, 48 kHz)
"""
import math
import random
import sys
import wave


def loop_noise(frames, seed, channels=7):
    """Interleaved 16-bit samples, peak at half of full scale per channel."""
    rng = random.Random(seed)
    out = []
    for _ in range(channels):
        x = [0.0] * frames
        for k in range(1, 51):
            phase, w = rng.uniform(0, 2 * math.pi), 2 * math.pi * k / frames
            c, s = math.cos(w), math.sin(w)
            re, im = math.cos(phase), math.sin(phase)
            for i in range(frames):
                x[i] += re
                re, im = re * c - im * s, re * s + im * c
        peak = max(abs(v) for v in x)
        out.append([v / peak * 0.5 for v in x])
    return [int(round(out[c][i] * 32767)) for i in range(frames) for c in range(channels)]


if __name__ == "__main__":
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 9600
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    samples = loop_noise(frames, seed)
    with wave.open(sys.argv[1], "wb") as w:
        w.setnchannels(7)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(b"".join(s.to_bytes(2, "little", signed=True) for s in samples))
