#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes the seeds of fuzz_zavenc_assets into corpus/fuzz_zavenc_assets/:
small WAV files carrying smpl, cue, labl, note, ltxt, bext and LIST INFO
chunks (and a few sizes that run past their parent), each behind the three
option bytes the target reads first. Run it from anywhere; it replaces the
seeds it writes."""
import os
import struct


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def wav(frames, chunks, rate=48000, channels=2):
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    data = bytes((i * 37) & 0xFF for i in range(2 * channels * frames))
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunks + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def smpl(loops):
    body = struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, len(loops), 0)
    return chunk(b"smpl", body + b"".join(struct.pack("<6I", i, 0, a, b, 0, 0)
                                          for i, (a, b) in enumerate(loops)))


def cues(offsets):
    body = struct.pack("<I", len(offsets)) + b"".join(
        struct.pack("<II4sIII", i + 1, o, b"data", 0, 0, o) for i, o in enumerate(offsets))
    return chunk(b"cue ", body)


def adtl(label, note, ltxt_length):
    body = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + label + b"\0")
    body += chunk(b"note", struct.pack("<I", 2) + note + b"\0")
    body += chunk(b"ltxt", struct.pack("<IIIHHHH", 1, ltxt_length, 0x20676572, 0, 0, 0, 0))
    return chunk(b"LIST", body)


def info(tags):
    return chunk(b"LIST", b"INFO" + b"".join(chunk(k, v + b"\0") for k, v in tags))


def bext(history):
    fields = b"Desc".ljust(256, b"\0") + b"Orig".ljust(32, b"\0") + b"Ref".ljust(32, b"\0")
    fields += b"2026-01-01" + b"12:00:00" + struct.pack("<QH", 4800, 1) + b"\0" * 254
    return chunk(b"bext", fields + history)


SEEDS = {
    "loop_cues_labels": (b"\0\0\1", wav(600, smpl([(100, 499)]) + cues([50, 300]) +
                                        adtl(b"Hit", b"a note", 40))),
    "long_label_aiff": (b"\1\0\0", wav(300, cues([10]) + adtl(b"L" * 300, b"n", 1))),
    "rate_8k_one_frame_loop": (b"\0\1\1", wav(400, smpl([(199, 199)]))),
    "inverted_loop_cue_past": (b"\0\3\1", wav(300, smpl([(250, 20), (0, 5000)]) + cues([9000]))),
    "bext_info_flac": (b"\5\4\2", wav(500, bext(b"A=PCM,F=48000\r\n") +
                                      info([(b"INAM", b"Title \x1b[2J"), (b"ICMT", b"c")]))),
    "list_size_past_parent": (b"\0\0\0", wav(100, chunk(b"LIST", b"INFO" + b"ZZZZ" +
                                                        struct.pack("<I", 0xFFFFFFF8) + b"x" * 8))),
    "caf_w64_rf64": (b"\2\2\3", wav(700, smpl([(0, 699)]) + cues([0, 699]))),
    # the chunks zavenc writes itself into W64 and RF64 output: labels, notes,
    # region texts, unmapped INFO tags, a loop naming its cue
    "markers_to_w64": (b"\3\0\1", wav(1200, smpl([(100, 999)]) + cues([50, 100]) +
                                     adtl(b"Hit", b"a note", 900) +
                                     info([(b"INAM", b"t"), (b"IKEY", b"k"), (b"ITCH", b"me")]))),
    "markers_to_rf64": (b"\4\3\1", wav(1200, bext(b"A=PCM\r\n") + smpl([(100, 999)]) +
                                      cues([50, 100]) + adtl(b"Loop", b"n", 900) +
                                      info([(b"IPRT", b"2")]))),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_zavenc_assets")
os.makedirs(folder, exist_ok=True)
for name, (options, data) in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(options + data)
