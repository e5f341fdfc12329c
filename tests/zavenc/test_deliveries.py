#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc on deliveries as other tools write them: every
layout that a file states (FLAC's channel-mask comment, AIFF and CAF layout
tags, bitmaps and channel descriptions), W64 and RF64 in every sample format,
each from the file and through a pipe, compared bit for bit with the encoding
of the same channels placed by name (the same ffmpeg source written as WAV
with a channel mask); what is said when an order is assumed; the host's raw
mixes (-t mix); batches that name a file twice; output overs.

Usage: test_deliveries.py ZAVENC VECTOR_DIR [GROUP...]
Groups: layouts names formats pipes notes mix batches levels (all when none is given).
"""
import array
import json
import os
import select
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavtest import (W64_RIFF, W64_SUFFIX, check, ffmpeg, read_frames, run, run_groups,  # noqa: E402
                     setup, write_wav)

ZAVENC = os.path.abspath(sys.argv[1])
setup(ZAVENC)
VECTORS = sys.argv[2]
GROUPS = sys.argv[3:] or ["layouts", "names", "formats", "pipes", "notes", "mix", "batches", "levels"]

# ffmpeg's layouts as their channel counts.
CHANNELS = {"stereo": 2, "2.1": 3, "3.0(back)": 3, "3.1": 4, "4.0": 4, "quad(side)": 4,
            "4.1": 5, "5.0(side)": 5, "5.1": 6, "5.1(side)": 6, "6.0": 6, "hexagonal": 6,
            "6.1": 7, "6.1(back)": 7}
# A tone of its own for every file channel, so that any two channels swapped
# change the encoding.
TONES = [310, 430, 550, 670, 790, 910, 1030]


def source(layout, seconds=0.5):
    """An ffmpeg source of LAYOUT: channel k carries tone k."""
    expr = "|".join(f"0.3*sin(2*PI*{TONES[k]}*t)" for k in range(CHANNELS[layout]))
    return ["-f", "lavfi", "-i", f"aevalsrc={expr}:c={layout}:s=48000:d={seconds}"]


def stem_of(tmp, layout):
    return os.path.join(tmp, layout.replace("(", "-").replace(")", ""))


def encode(path, *args):
    """The output samples of zavenc on PATH, or None (a failure is recorded)."""
    out = path + ".out.wav"
    rc, err = run("-q", "-f", *args, path, out)
    check(rc == 0, f"{os.path.basename(path)} {args}: exit {rc}: {err}")
    return read_frames(out)[0] if rc == 0 else None


def shell(command, cwd):
    return subprocess.run(command, shell=True, capture_output=True, timeout=120, cwd=cwd)


def piped(path, *args):
    """(exit status, output bytes, stderr) of `cat PATH | zavenc - OUT`."""
    out = path + ".piped.wav"
    if os.path.exists(out):
        os.remove(out)
    result = shell(f"cat {path} | {ZAVENC} -q {' '.join(args)} - {out}", os.path.dirname(path))
    data = open(out, "rb").read() if result.returncode == 0 else None
    return result.returncode, data, result.stderr.decode()


def reference(tmp, layout, codec="pcm_s16le"):
    """The encoding of ffmpeg's WAV of the source: WAVE_FORMAT_EXTENSIBLE, its
    channel mask naming each channel."""
    path = f"{stem_of(tmp, layout)}.{codec}.ref.wav"
    if not os.path.exists(path):
        ffmpeg(*source(layout), "-c:a", codec, path)
    return encode(path)


def caf_with_chan(path, channels, samples, chan):
    """A 16-bit big-endian CAF file whose chan chunk has the payload CHAN."""
    data = array.array("h", samples)
    data.byteswap()
    desc = struct.pack(">dIIIIII", 48000.0, 0x6C70636D, 0, 2 * channels, 1, channels, 16)
    body = b"caff" + struct.pack(">HH", 1, 0)
    for kind, payload in [(b"desc", desc), (b"chan", chan), (b"data", b"\0" * 4 + data.tobytes())]:
        body += kind + struct.pack(">q", len(payload)) + payload
    with open(path, "wb") as f:
        f.write(body)


def tone_samples(channels, frames=4800):
    """16-bit frames, channel k a ramp of its own (no two channels alike)."""
    return [((i * (k + 3) * 97) % 8000 - 4000) for i in range(frames) for k in range(channels)]


# Apple's layout tags of a fixed speaker order (tag >> 16), as Apple's channel
# labels, from Core Audio's definitions of the tags.
APPLE_TAGS = {
    100: "C", 101: "L R", 102: "L R", 106: "L R", 108: "L R Rls Rrs", 109: "L R Rls Rrs C",
    110: "L R Rls Rrs C Cs", 111: "L R Rls Rrs C Cs Ls Rs", 113: "L R C", 114: "C L R",
    115: "L R C Cs", 116: "C L R Cs", 117: "L R C Ls Rs", 118: "L R Ls Rs C", 119: "L C R Ls Rs",
    120: "C L R Ls Rs", 121: "L R C LFE Ls Rs", 122: "L R Ls Rs C LFE", 123: "L C R Ls Rs LFE",
    124: "C L R Ls Rs LFE", 125: "L R C LFE Ls Rs Cs", 126: "L R C LFE Ls Rs Lc Rc",
    127: "C Lc Rc L R Ls Rs LFE", 128: "L R C LFE Ls Rs Rls Rrs", 129: "L R Ls Rs C LFE Lc Rc",
    131: "L R Cs", 132: "L R Ls Rs", 133: "L R LFE", 134: "L R LFE Cs", 135: "L R LFE Ls Rs",
    136: "L R C LFE", 137: "L R C LFE Cs", 138: "L R Ls Rs LFE", 139: "L R Ls Rs C Cs",
    140: "L R Ls Rs C Rls Rrs", 141: "C L R Ls Rs Cs", 142: "C L R Ls Rs Cs LFE",
    143: "C L R Ls Rs Rls Rrs", 144: "C L R Ls Rs Rls Rrs Cs", 148: "L R Ls Rs C Lc Rc",
    149: "C LFE", 150: "L C R", 151: "L C R Cs", 152: "L C R LFE", 153: "L R Cs LFE",
    154: "L C R Cs LFE", 155: "L C R Ls Rs Cs", 156: "L C R Ls Rs Rls Rrs",
    157: "L C R Ls Rs LFE Cs", 158: "L C R Ls Rs LFE Ts", 159: "L C R Ls Rs LFE Vhc",
    160: "L C R Ls Rs LFE Rls Rrs", 161: "L C R Ls Rs LFE Lc Rc", 162: "L C R Ls Rs LFE Lsd Rsd",
    164: "L C R Ls Rs LFE Vhl Vhr", 165: "L C R Ls Rs LFE Cs Ts", 166: "L C R Ls Rs LFE Cs Vhc",
    167: "L C R Ls Rs LFE Ts Vhc", 168: "C L R LFE", 169: "C L R Cs LFE", 170: "Lc Rc L R Ls Rs",
    171: "C L R Rls Rrs Ts", 172: "C Cs L R Rls Rrs", 173: "Lc Rc L R Ls Rs LFE",
    174: "C L R Rls Rrs Ts LFE", 175: "C Cs L R Rls Rrs LFE", 176: "Lc C Rc L R Ls Rs",
    177: "Lc C Rc L R Ls Rs LFE", 178: "Lc Rc L R Ls Rs Rls Rrs", 179: "Lc C Rc L R Ls Cs Rs",
    182: "C L R Ls Rs LFE Cs", 183: "C L R Ls Rs Rls Rrs LFE", 184: "C L R Ls Rs LFE Vhl Vhr",
    185: "L R Rls Rrs", 186: "L R C Rls Rrs", 187: "L R C LFE Rls Rrs", 188: "L R C LFE Cs Ls Rs",
    189: "L R C LFE Rls Rrs Ls Rs",
}
# Each label's bit of the WAVE channel mask; the surrounds Ls Rs are the back
# pair, or the side pair where rear surrounds Rls Rrs (then the back) are there.
LABEL_BITS = {"L": 0, "R": 1, "C": 2, "LFE": 3, "Ls": 4, "Rs": 5, "Lc": 6, "Rc": 7, "Cs": 8,
              "Lsd": 9, "Rsd": 10, "Ts": 11, "Vhl": 12, "Vhc": 13, "Vhr": 14, "Rls": 4, "Rrs": 5}


def label_bits(labels):
    rear = "Rls" in labels
    return [{"Ls": 9, "Rs": 10}.get(l, LABEL_BITS[l]) if rear else LABEL_BITS[l] for l in labels]


def test_layouts(tmp):
    """Every layout a file states, as ffmpeg writes it, encodes as the same
    channels in a WAV with a channel mask: FLAC's
    WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (and FLAC's own orders), AIFF
    and CAF layout tags and bitmaps; CAF channel descriptions; and layouts
    that give no order are refused with a --channels list."""
    if not check(shutil.which("ffmpeg"), "ffmpeg is not installed (scripts/setup installs it)"):
        return
    cases = [("flac", l) for l in ["6.1(back)", "6.1", "5.1", "2.1", "3.1", "4.0", "6.0",
                                   "hexagonal"]]
    cases += [(ext, l) for ext in ["aiff", "caf"] for l in ["6.1", "6.1(back)", "6.0", "2.1",
                                                             "3.1", "4.1", "hexagonal", "4.0",
                                                             "5.1"]]
    for ext, layout in cases:
        path = f"{stem_of(tmp, layout)}.{ext}"
        ffmpeg(*source(layout), *(["-sample_fmt", "s16"] if ext == "flac" else []), path)
        want, got = reference(tmp, layout), encode(path)
        check(want is not None and got == want, f"{ext} {layout}: the same as the WAV")
        if ext == "flac":
            rc, data, err = piped(path)
            check(rc == 0 and data == open(path + ".out.wav", "rb").read(),
                  f"flac {layout} through a pipe: the file's bytes: exit {rc}: {err}")

    # Channel descriptions: L R C LFE Rls Rrs Cs is 6.1 with its back pair; the
    # WAV of the same samples has the mask 0x13F.
    samples = tone_samples(7)
    wav = os.path.join(tmp, "described.wav")
    write_wav(wav, 7, samples, mask=0x13F)
    labels = [1, 2, 3, 4, 33, 34, 9]
    chan = struct.pack(">III", 0, 0, len(labels)) + b"".join(
        struct.pack(">IIfff", label, 0, 0, 0, 0) for label in labels)
    described = os.path.join(tmp, "described.caf")
    caf_with_chan(described, 7, samples, chan)
    check(encode(described) == encode(wav), "CAF channel descriptions: the same as the WAV")
    # Layout tag 108 (quadraphonic: L R and the surround pair) on 4 channels.
    quad = os.path.join(tmp, "quad.wav")
    write_wav(quad, 4, tone_samples(4), mask=0x33)
    tagged = os.path.join(tmp, "quad.caf")
    caf_with_chan(tagged, 4, tone_samples(4), struct.pack(">III", 108 << 16 | 4, 0, 0))
    check(encode(tagged) == encode(quad), "CAF layout tag 108: the same as the WAV")

    # Every Apple tag with a fixed order: the CAF file encodes as the WAV that
    # holds the same channels in channel-mask order with that mask, or both
    # are refused (layouts with speakers beyond the encoder's seven inputs).
    for tag, text in APPLE_TAGS.items():
        labels = text.split()
        n = len(labels)
        frames = tone_samples(n, 480)
        bits = label_bits(labels)
        order = sorted(range(n), key=lambda k: bits[k])
        wav = os.path.join(tmp, "tag.wav")
        write_wav(wav, n, [frames[i * n + k] for i in range(480) for k in order],
                  mask=sum(1 << b for b in bits))
        caf = os.path.join(tmp, "tag.caf")
        caf_with_chan(caf, n, frames, struct.pack(">III", tag << 16 | n, 0, 0))
        outs = [os.path.join(tmp, f"tag-{k}.wav") for k in range(2)]
        (rc, err), (rc2, err2) = run("-q", "-f", wav, outs[0]), run("-q", "-f", caf, outs[1])
        check((rc, rc2) in [(0, 0), (2, 2)] and (rc or read_frames(outs[0]) == read_frames(outs[1])),
              f"layout tag {tag} ({text}): as the WAV: exit {rc}/{rc2}: {err} {err2}")

    # Channel descriptions with Apple's labels: the surround pair (5, 6) is
    # the back pair, unless the rear surround pair (33, 34) is there too,
    # which then is the back pair and makes the surround pair the side one.
    for labels, said in [([1, 2, 3, 4, 33, 34], "layout:   5.1 (FL FR FC LFE BL BR), from the "
                          "file's channel descriptions"),
                         ([1, 2, 3, 4, 5, 6], "layout:   5.1 (FL FR FC LFE BL BR)"),
                         ([1, 2, 3, 4, 5, 6, 33, 34], "layout (FL,FR,FC,LFE,SL,SR,BL,BR)")]:
        path = os.path.join(tmp, "labels.caf")
        payload = struct.pack(">III", 0, 0, len(labels)) + b"".join(
            struct.pack(">IIfff", label, 0, 0, 0, 0) for label in labels)
        caf_with_chan(path, len(labels), tone_samples(len(labels), 480), payload)
        info = subprocess.run([ZAVENC, "--info", path], capture_output=True, text=True)
        check(said in info.stdout + info.stderr,
              f"CAF labels {labels}: {info.stdout.splitlines()[4:5]} {info.stderr}")

    # What gives no order is refused, with a list that fits.
    refusals = [
        ("tag without an order", struct.pack(">III", 147 << 16 | 6, 0, 0), 6, "layout tag 147"),
        ("tag of another count", struct.pack(">III", 121 << 16 | 6, 0, 0), 4, "of 6 channels"),
        ("bitmap of 3 speakers", struct.pack(">III", 1 << 16, 0x7, 0), 6, "channel bitmap 0x7"),
        ("unknown label", struct.pack(">III", 0, 0, 2) + struct.pack(">IIfff", 1, 0, 0, 0, 0) +
         struct.pack(">IIfff", 0xFFFFFFFF, 0, 0, 0, 0), 2, "label 4294967295"),
    ]
    for name, payload, channels, said in refusals:
        path = os.path.join(tmp, "refused.caf")
        caf_with_chan(path, channels, tone_samples(channels, 480), payload)
        rc, err = run(path, os.path.join(tmp, "refused.wav"))
        check(rc == 2 and said in err and "--channels" in err and
              not os.path.exists(os.path.join(tmp, "refused.wav")),
              f"CAF {name}: refused with a --channels list: exit {rc}: {err}")
    # A FLAC mask comment that does not name one speaker per channel, its
    # name in any case (a Vorbis comment's name is case-insensitive).
    for name in ["WAVEFORMATEXTENSIBLE_CHANNEL_MASK", "waveformatextensible_channel_mask"]:
        path = os.path.join(tmp, "badmask.flac")
        ffmpeg(*source("5.1"), "-sample_fmt", "s16", "-metadata", name + "=0x7", path)
        rc, err = run(path, os.path.join(tmp, "refused.wav"))
        check(rc == 2 and "WAVEFORMATEXTENSIBLE_CHANNEL_MASK" in err and
              "--channels FL,FR,FC,LFE,BL,BR" in err,
              f"FLAC with a mask ({name}) of 3 speakers on 6 channels: exit {rc}: {err}")
    # The mask is hexadecimal with or without its 0x ("003F" is 0x3F, where a
    # reading as octal refused it); a sign, a space or a ninth digit is no mask.
    for value, accepted in [("003F", True), ("0X3f", True), ("-0x3F", False), (" 3F", False),
                            ("00000003F", False)]:
        path = os.path.join(tmp, "hexmask.flac")
        ffmpeg(*source("5.1"), "-sample_fmt", "s16", "-metadata",
               "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=" + value, path)
        info = subprocess.run([ZAVENC, "--info", path], capture_output=True, text=True)
        said = "5.1 (FL FR FC LFE BL BR), from the file's WAVEFORMATEXTENSIBLE_CHANNEL_MASK"
        check((said in info.stdout) == accepted and (info.returncode == 0) == accepted,
              f"FLAC mask {value!r}: exit {info.returncode}: {info.stdout} {info.stderr}")
    # --info names where the layout comes from.
    info = subprocess.run([ZAVENC, "--info", f"{stem_of(tmp, '6.1(back)')}.flac"],
                          capture_output=True, text=True)
    check("from the file's WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment" in info.stdout and
          "no channel map" not in info.stdout, f"FLAC --info: {info.stdout}")


def info_json(path):
    result = subprocess.run([ZAVENC, "--info", "--json", path], capture_output=True, text=True)
    check(result.returncode == 0, f"--info --json {path}: {result.stderr}")
    return json.loads(result.stdout)["inputs"][0] if result.returncode == 0 else {}


def test_names(tmp):
    """One vocabulary of layout names both ways round: a file ffmpeg wrote
    with a layout is named by --info, --info --json and the encode's note as
    ffprobe names it; that name, and ffmpeg's own, given to --channels route
    as the file's own layout does (the same bytes); an order with no name is
    printed as a list that --channels takes back."""
    for layout in ["6.1", "6.1(back)", "6.0", "hexagonal", "5.1(side)", "quad(side)",
                   "5.0(side)", "3.0(back)"]:
        path = f"{stem_of(tmp, layout)}.names.wav"
        ffmpeg(*source(layout), "-c:a", "pcm_s16le", path)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channel_layout",
                                "-of", "csv=p=0", path], capture_output=True, text=True)
        check(probe.stdout.strip() == layout, f"ffprobe names {layout}: {probe.stdout!r}")
        doc = info_json(path)
        text = subprocess.run([ZAVENC, "--info", path], capture_output=True, text=True).stdout
        check(doc.get("layout") == layout and f"layout:   {layout} (" in text,
              f"{layout}: --info names it so: {doc.get('layout')!r} {text!r}")
        # the names other tools give to another layout carry a note
        noted = layout in ("6.1", "6.1(back)", "6.0", "hexagonal")
        check((doc.get("layout_note") is not None) == noted and
              ("  note:     " + layout + " as ffmpeg names it" in text) == noted,
              f"{layout}: a note on the name: {doc.get('layout_note')!r}")
        # the name given back, over the file's mask: the same encoding
        want = encode(path)
        for name in [layout, doc.get("layout", ""), layout.replace("(", " (")]:
            got = encode(path, "--channels", name)
            check(want is not None and got == want, f"{layout}: --channels {name!r}: same bytes")
        # routing by another name would differ: the test tells the pairs apart
        other = {"6.1": "6.1(back)", "6.1(back)": "6.1", "6.0": "hexagonal",
                 "hexagonal": "6.0"}.get(layout)
        if other:
            check(encode(path, "--channels", other) != want,
                  f"{layout}: --channels {other} routes otherwise")
    # An order with no name (Vorbis's seven channels): the printed list,
    # given back, encodes as the file's own layout.
    ogg = os.path.join(tmp, "names-6.1.ogg")
    ffmpeg(*source("6.1"), "-c:a", "libvorbis", ogg)
    doc = info_json(ogg)
    listed = ",".join(doc.get("speakers", []))
    text = subprocess.run([ZAVENC, "--info", ogg], capture_output=True, text=True).stdout
    check(doc.get("layout") is None and f"layout:   {listed} (no common name)" in text,
          f"Vorbis 6.1: the list, not a name: {doc.get('layout')!r} {text!r}")
    check(encode(ogg, "--channels", listed) == encode(ogg), f"Vorbis 6.1: --channels {listed}")


def test_formats(tmp):
    """W64 in 16-bit PCM, 32-bit float and 64-bit float and RF64, as ffmpeg
    writes them, encode as the WAV of the same samples does."""
    if not check(shutil.which("ffmpeg"), "ffmpeg is not installed (scripts/setup installs it)"):
        return
    for ext, codec, args in [("w64", "pcm_s16le", []), ("w64", "pcm_f32le", []),
                             ("w64", "pcm_f64le", []), ("w64", "pcm_s24le", []),
                             ("rf64", "pcm_s16le", ["-f", "wav", "-rf64", "always"]),
                             ("rf64", "pcm_f32le", ["-f", "wav", "-rf64", "always"])]:
        path = f"{stem_of(tmp, '6.1(back)')}.{codec}.{ext}"
        ffmpeg(*source("6.1(back)"), "-c:a", codec, *args, path)
        want, got = reference(tmp, "6.1(back)", codec), encode(path)
        check(want is not None and got == want, f"{ext} {codec}: the same as the WAV")
        rc, data, err = piped(path)
        check(rc == 0 and data == open(path + ".out.wav", "rb").read(),
              f"{ext} {codec} through a pipe: the file's bytes: exit {rc}: {err}")
    # A W64 of floats cut inside its data is truncated, not shorter audio.
    path = f"{stem_of(tmp, '6.1(back)')}.pcm_f32le.w64"
    cut = os.path.join(tmp, "cut.w64")
    open(cut, "wb").write(open(path, "rb").read()[:-1000])
    rc, err = run(cut, os.path.join(tmp, "cut.wav"))
    check(rc == 2 and "truncated" in err, f"W64 float cut short: exit {rc}: {err}")
    # A W64 of floats whose data ends in part of a frame and is followed by
    # another chunk: the whole frames of data alone are encoded.
    whole = open(path, "rb").read()
    at, chunks = 40, []
    while at + 24 <= len(whole):
        size = struct.unpack_from("<Q", whole, at + 16)[0]
        chunks.append((whole[at:at + 16], whole[at + 24:at + size]))
        at += (size + 7) // 8 * 8
    body = b""
    for tag, payload in chunks:
        if tag[:4] == b"data":
            payload += b"\x01\x02\x03"  # part of a frame
        body += tag + struct.pack("<Q", 24 + len(payload)) + payload
        body += b"\0" * (-len(body) % 8)
    body += b"junk" + W64_SUFFIX + struct.pack("<Q", 24 + 7 * 4 * 64) + b"\x7f" * (7 * 4 * 64)
    after = os.path.join(tmp, "after-data.w64")
    open(after, "wb").write(W64_RIFF + struct.pack("<Q", 40 + len(body)) + whole[24:40] + body)
    got = encode(after)
    check(got is not None and got == encode(path),
          "W64 float: the data chunk's whole frames alone, not its partial frame or what follows")
    # Its channel mask (zavenc's own reader's, not libsndfile's) with bit 31
    # set, "all speakers", which names no speaker: the same layout.
    body = b""
    for tag, payload in chunks:
        if tag[:4] == b"fmt ":
            mask = struct.unpack_from("<I", payload, 20)[0]
            payload = payload[:20] + struct.pack("<I", mask | 0x80000000) + payload[24:]
        body += tag + struct.pack("<Q", 24 + len(payload)) + payload
        body += b"\0" * (-len(body) % 8)
    bit31 = os.path.join(tmp, "mask-bit-31.w64")
    open(bit31, "wb").write(W64_RIFF + struct.pack("<Q", 40 + len(body)) + whole[24:40] + body)
    got = encode(bit31)
    check(got is not None and got == encode(path), "W64 float: a mask with bit 31 set")
    # A WAV as a streaming writer leaves it (RIFF and data sizes 0xFFFFFFFF),
    # saved into a file: all its frames, as the same file with its sizes.
    plain = os.path.join(tmp, "plain.wav")
    write_wav(plain, 7, tone_samples(7, 4800), mask=0x13F)
    streamed = bytearray(open(plain, "rb").read())
    streamed[4:8] = b"\xff\xff\xff\xff"
    data_at = streamed.find(b"data")
    streamed[data_at + 4:data_at + 8] = b"\xff\xff\xff\xff"
    saved = os.path.join(tmp, "saved-stream.wav")
    open(saved, "wb").write(streamed)
    got = encode(saved)
    check(got is not None and got == encode(plain), "a streamed WAV saved as a file: all its frames")


def test_pipes(tmp):
    """Through a pipe: FLAC, RF64, W64, CAF and AIFF files give the file's
    output byte for byte (copied into a temporary file that is gone
    afterwards); so do ffmpeg's own streams of them, whose headers leave the
    lengths open; WAV keeps streaming."""
    if not check(shutil.which("ffmpeg"), "ffmpeg is not installed (scripts/setup installs it)"):
        return
    spool = os.path.join(tmp, "spool")
    os.mkdir(spool)
    os.environ["TMPDIR"] = spool
    layout = "6.1(back)"
    stem = stem_of(tmp, layout)
    for ext, args in [("flac", ["-sample_fmt", "s16"]), ("w64", []), ("w64", ["-c:a", "pcm_f32le"]),
                      ("w64", ["-c:a", "pcm_f64le"]), ("rf64", ["-f", "wav", "-rf64", "always"]),
                      ("caf", []), ("aiff", [])]:
        name = f"{ext} {' '.join(args)}"
        path = f"{stem}{len(args)}.{ext}"
        ffmpeg(*source(layout, 2), *args, path)
        out = path + ".out.wav"
        rc, err = run("-q", "-f", path, out)
        prc, data, perr = piped(path)
        check(rc == 0 and prc == 0 and data == open(out, "rb").read(),
              f"{name} through a pipe: the file's bytes: exit {rc}/{prc}: {err} {perr}")
        # ffmpeg writing into the pipe itself: lengths unknown in the header
        container = {"rf64": "wav", "aiff": "aiff"}.get(ext, ext)
        stream_out = path + ".stream.wav"
        result = shell(f"ffmpeg -v error {' '.join(repr(a) for a in source(layout, 2))} "
                       f"{' '.join(args)} -f {container} - | {ZAVENC} -q -f - {stream_out}", tmp)
        check(result.returncode == 0 and read_frames(stream_out)[0] == read_frames(out)[0],
              f"ffmpeg's {name} stream into zavenc: the file's samples: {result.stderr}")
        check(os.listdir(spool) == [], f"{name}: the temporary copy is gone: {os.listdir(spool)}")
    # AU streams and Ogg Vorbis is copied: both give the file's bytes too.
    for ext in ("au", "ogg"):
        path = f"{stem}.{ext}"
        ffmpeg(*source(layout, 1), path)
        rc, err = run("-q", "-f", path, path + ".out.wav")
        prc, data, perr = piped(path)
        check(rc == 0 and prc == 0 and data == open(path + ".out.wav", "rb").read(),
              f"{ext} through a pipe: the file's bytes: exit {rc}/{prc}: {err} {perr}")
    # zavenc's own RF64 and W64 outputs read back through a pipe as from the file.
    for container in ("rf64", "w64"):
        own = os.path.join(tmp, f"own.{container}")
        rc, err = run("-q", "-f", f"{stem}0.w64", own)
        frc, ferr = run("-q", "-f", own, own + ".out.wav")
        prc, data, perr = piped(own)
        check(rc == 0 and frc == 0 and prc == 0 and data == open(own + ".out.wav", "rb").read(),
              f"zavenc's own {container} through a pipe: exit {rc}/{frc}/{prc}: {err} {ferr} {perr}")
    # The documented pipeline on a seven-channel WAV without a mask: ffmpeg
    # stamps its own guess (6.1, FL FR FC LFE BC SL SR) on the stream, which
    # reroutes the back channels; relabelled with channelmap, or named with
    # --channels, it encodes as the file itself in the WAV order.
    bare = os.path.join(tmp, "seven-bare.wav")
    write_wav(bare, 7, tone_samples(7, 4800))
    want = encode(bare)
    for name, ffmpeg_args, zavenc_args, same in [
            ("as it is", "", "", False),
            ("channelmap", "-af 'channelmap=channel_layout=6.1(back)'", "", True),
            ("--channels", "", "--channels '6.1(back)'", True)]:
        out = os.path.join(tmp, "seven-piped.wav")
        result = shell(f"ffmpeg -v error -i {bare} {ffmpeg_args} -f wav - | "
                       f"{ZAVENC} -q {zavenc_args} - - > {out}", tmp)
        check(result.returncode == 0 and (read_frames(out)[0] == want) == same,
              f"ffmpeg pipeline, mask-less 7 channels, {name}: as the file: {same}: "
              f"{result.stderr}")
    # A W64 file cut short is still truncated when it comes through a pipe.
    cut = os.path.join(tmp, "cut.w64")
    open(cut, "wb").write(open(f"{stem}0.w64", "rb").read()[:-1000])
    prc, _, perr = piped(cut)
    check(prc == 2 and "truncated" in perr, f"a cut W64 through a pipe: exit {prc}: {perr}")
    # No room for the copy: said, and nothing written.
    os.environ["TMPDIR"] = os.path.join(tmp, "missing")
    prc, _, perr = piped(f"{stem}2.flac")
    check(prc == 2 and "temporary file" in perr and not os.path.exists(f"{stem}2.flac.piped.wav"),
          f"no folder for the copy: exit {prc}: {perr}")
    os.environ["TMPDIR"] = spool
    # WAV streams: zavenc encodes while the writer has not finished. The test
    # holds the pipe open after the header and half the frames, and waits for
    # encoded frames on zavenc's standard output, which a copy made first
    # would give only after the input's end.
    wav = os.path.join(tmp, "stream.wav")
    write_wav(wav, 7, tone_samples(7, 48000), mask=0x13F)
    body = open(wav, "rb").read()
    proc = subprocess.Popen([ZAVENC, "-q", "-f", "-", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdin.write(body[:len(body) // 2])
    proc.stdin.flush()
    # (the bound only ends a test that would otherwise hang: a copy waits for the end)
    ready = select.select([proc.stdout], [], [], 120)[0]
    early = os.read(proc.stdout.fileno(), 65536) if ready else b""
    check(early != b"" and proc.poll() is None and os.listdir(spool) == [],
          f"a WAV stream is encoded as it comes, not first copied: {len(early)} bytes early")
    proc.stdin.write(body[len(body) // 2:])
    proc.stdin.close()
    streamed = early + proc.stdout.read()
    frames = encode(wav)
    check(proc.wait(timeout=60) == 0 and frames is not None and streamed.endswith(frames),
          "a WAV stream: the file's samples")


def test_notes(tmp):
    """A file of three or more channels without a map says which default order
    was assumed, in one line on the encode; -q silences it; a map, --channels
    or two channels say nothing."""
    plain = os.path.join(tmp, "plain.wav")
    write_wav(plain, 6, tone_samples(6, 480))
    rc, err = run(plain, os.path.join(tmp, "a.wav"))
    check(rc == 0 and err.count("\n") == 1 and
          "no channel map in the file; the WAV default order, 5.1 (FL FR FC LFE BL BR), is "
          "assumed" in err,
          f"6 channels without a mask: exit {rc}: {err!r}")
    rc, err = run("-q", "-f", plain, os.path.join(tmp, "a.wav"))
    check(rc == 0 and err == "", f"-q silences the note: {err!r}")
    rc, err = run("-f", "--channels", "5.1", plain, os.path.join(tmp, "a.wav"))
    check(rc == 0 and err == "", f"--channels: no note: {err!r}")
    for channels, mask in [(6, 0x3F), (2, None)]:
        path = os.path.join(tmp, f"quiet{channels}.wav")
        write_wav(path, channels, tone_samples(channels, 480), mask=mask)
        rc, err = run("-f", path, os.path.join(tmp, "a.wav"))
        check(rc == 0 and err == "", f"{channels} channels, mask {mask}: no note: {err!r}")
    # FLAC, Vorbis and Opus fix the order for the count: no note, and --info
    # says whose order it is, without a warning.
    for ext, args, said in [("flac", ["-sample_fmt", "s16"], "FLAC's channel order"),
                            ("ogg", ["-c:a", "libvorbis"], "the Vorbis channel order"),
                            ("opus", ["-c:a", "libopus"], "the Vorbis channel order")]:
        path = os.path.join(tmp, f"native.{ext}")
        ffmpeg(*source("6.1"), *args, path)  # the format's own 7-channel order
        rc, err = run("-f", path, os.path.join(tmp, "b.wav"))
        info = subprocess.run([ZAVENC, "--info", path], capture_output=True, text=True).stdout
        check(rc == 0 and err == "" and f"from {said}" in info and "warning" not in info,
              f"{ext} in its own order: no note: exit {rc}: {err!r} {info}")


def test_mix(tmp):
    """-t mix: the host's raw 2^26-scale mixes, as the reference vectors hold
    them, encode to the vector output, from the file and from a pipe."""
    want = open(os.path.join(VECTORS, "mix_output.raw"), "rb").read()
    source_path = os.path.join(VECTORS, "mix_input.raw")
    out = os.path.join(tmp, "mix.wav")
    rc, err = run("-q", "-t", "mix", source_path, out)
    check(rc == 0 and read_frames(out) == (want, 48000), f"-t mix: the vector output: {err}")
    result = shell(f"cat {os.path.abspath(source_path)} | {ZAVENC} -q -t mix - piped.wav", tmp)
    check(result.returncode == 0 and read_frames(os.path.join(tmp, "piped.wav"))[0] == want,
          f"-t mix through a pipe: {result.stderr}")
    # With --gain, the same bytes as a 64-bit float WAV of the samples s / 2^26
    # (exact) with that gain: the mixes take the float road at their scale.
    mixes = array.array("i", open(source_path, "rb").read())
    floats = os.path.join(tmp, "mix-floats.wav")
    write_wav(floats, 7, [s / 2 ** 26 for s in mixes], bits=64, tag=3, mask=0x13F)
    gained, reference = os.path.join(tmp, "gained.wav"), os.path.join(tmp, "gained-ref.wav")
    rc, err = run("-q", "-t", "mix", "--gain", "-6", source_path, gained)
    rc2, err2 = run("-q", "--gain", "-6", floats, reference)
    check(rc == 0 and rc2 == 0 and read_frames(gained) == read_frames(reference),
          f"-t mix --gain -6: as the float WAV: {err} {err2}")
    info = subprocess.run([ZAVENC, "--info", "-t", "mix", source_path], capture_output=True,
                          text=True)
    check("the host's mix order" in info.stdout and "48000 Hz" in info.stdout,
          f"--info -t mix: {info.stdout}")
    # -t mix with another -t: the mixes in, that container out, in either order
    # (sox reads the FLAC back to the vector's samples).
    for types in (["-t", "mix", "-t", "flac"], ["-t", "flac", "-t", "mix"]):
        out = os.path.join(tmp, "mix-typed.out")
        rc, err = run("-q", "-f", *types, source_path, out)
        back = subprocess.run(["sox", "-t", "flac", out, "-t", "raw", "-"], capture_output=True)
        check(rc == 0 and back.stdout == want, f"{types}: a FLAC of the vector output: {err}")
    # A file in a container, as ffmpeg writes it, is refused by name, from the
    # file and through a pipe, and nothing is written.
    for ext, args, said in [("wav", [], "WAV (RIFF)"), ("rf64.wav", ["-rf64", "always"], "RF64"),
                            ("aiff", [], "AIFF (FORM)"), ("flac", [], "FLAC"),
                            ("ogg", ["-c:a", "libvorbis"], "Ogg"),
                            ("opus", ["-c:a", "libopus"], "Ogg"), ("caf", [], "CAF"),
                            ("w64", [], "W64")]:
        path = os.path.join(tmp, f"container.{ext}")
        ffmpeg(*source("stereo"), *args, path)
        out = os.path.join(tmp, "container-out.wav")
        rc, err = run("-t", "mix", path, out)
        check(rc == 2 and f" {said} header, not the host's raw mixes" in err and
              not os.path.exists(out),
              f"-t mix {ext}: refused, naming {said}: exit {rc}: {err}")
        result = shell(f"cat {path} | {ZAVENC} -t mix - piped-container.wav", tmp)
        check(result.returncode == 2 and said in result.stderr.decode(),
              f"-t mix {ext} through a pipe: exit {result.returncode}: {result.stderr}")


def test_batches(tmp):
    """A file named twice in a batch (a.wav ./a.wav, overlapping globs, a
    link to its folder) is encoded once, with a note, while a second name of
    it keeps its own output; two files for one output are refused, with the
    --mirror hint only where --mirror would separate them."""
    os.mkdir(os.path.join(tmp, "x"))
    os.mkdir(os.path.join(tmp, "y"))
    for name in ["x/a.wav", "x/b.wav", "y/a.wav", "x/b.flac"]:
        write_wav(os.path.join(tmp, name), 2, tone_samples(2, 480))
    os.link(os.path.join(tmp, "x/b.wav"), os.path.join(tmp, "x/b-link.wav"))
    os.symlink("x", os.path.join(tmp, "z"))
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    names = ["x/a.wav", "./x/a.wav", "x/b.wav", os.path.join(tmp, "x/a.wav"), "z/a.wav"]
    result = subprocess.run([ZAVENC, "-o", "out", *names], capture_output=True, text=True,
                            cwd=tmp)
    check(result.returncode == 0 and sorted(os.listdir(out)) == ["a.wav", "b.wav"] and
          result.stderr.count("named again (as x/a.wav); encoded once") == 3,
          f"a file named twice: exit {result.returncode}: {result.stderr} {os.listdir(out)}")
    result = subprocess.run([ZAVENC, "-q", "-f", "-o", "out", "x/b.wav", "x/b-link.wav"],
                            capture_output=True, text=True, cwd=tmp)
    check(result.returncode == 0 and result.stderr == "" and
          sorted(os.listdir(out)) == ["a.wav", "b-link.wav", "b.wav"],
          f"a second name, -q: exit {result.returncode}: {result.stderr!r} {os.listdir(out)}")
    for pair, hint in [(["x/a.wav", "y/a.wav"], True), (["x/b.wav", "x/b.flac"], False)]:
        result = subprocess.run([ZAVENC, "-f", "-o", "out", *pair], capture_output=True,
                                text=True, cwd=tmp)
        check(result.returncode == 3 and "would both write" in result.stderr and
              ("--mirror" in result.stderr) == hint,
              f"{pair} for one output, --mirror hint {hint}: {result.stderr}")
    result = subprocess.run([ZAVENC, "-q", "-f", "--mirror", "-o", "out", "x/a.wav", "y/a.wav"],
                            capture_output=True, text=True, cwd=tmp)
    check(result.returncode == 0 and os.path.exists(os.path.join(out, "y/a.wav")),
          f"--mirror where it helps: {result.stderr}")


def full_scale_count(path):
    return sum(1 for s in array.array("h", read_frames(path)[0]) if abs(s) == 32767)


def test_levels(tmp):
    """Output overs: the samples at full scale (±32767) in the output, counted
    per file (the count checked against the output itself); the input-over
    message names the gain only when --gain was given."""
    frames = 48003  # the last block not a multiple of eight samples
    square = [32767 if (i // 50) % 2 else -32767 for i in range(frames) for _ in range(7)]
    loud = os.path.join(tmp, "square.wav")
    write_wav(loud, 7, square, mask=0x13F)
    out = os.path.join(tmp, "square-out.wav")
    rc, err = run(loud, out)
    n = full_scale_count(out) if rc == 0 else 0
    check(rc == 0 and n > 1000 and f"{n} output samples at full scale" in err,
          f"a full-scale square: {n} at full scale: exit {rc}: {err}")
    rc, err = run("-q", "-f", loud, out)
    check(rc == 0 and err == "", f"-q silences the output count: {err!r}")
    quiet = os.path.join(tmp, "quiet.wav")
    write_wav(quiet, 7, [s // 8 for s in square], mask=0x13F)
    rc, err = run(quiet, os.path.join(tmp, "quiet-out.wav"))
    check(rc == 0 and err == "" and full_scale_count(os.path.join(tmp, "quiet-out.wav")) == 0,
          f"an eighth of full scale: nothing said: {err!r}")
    # floats beyond full scale: the input count, with the gain named only
    # when --gain is given
    hot = os.path.join(tmp, "hot.wav")
    write_wav(hot, 7, [1.5 if i % 70 == 0 else 0.0 for i in range(frames * 7)], bits=32, tag=3,
              mask=0x13F)
    rc, err = run(hot, os.path.join(tmp, "hot-out.wav"))
    check(rc == 0 and "input samples clipped at full scale (above 1.0)" in err and
          "gain" not in err.split("input samples")[1].split("\n")[0],
          f"input overs without --gain: {err}")
    rc, err = run("-f", "--gain", "-1", hot, os.path.join(tmp, "hot-out.wav"))
    check(rc == 0 and "(above 1.0 after the gain)" in err, f"input overs with --gain: {err}")


if __name__ == "__main__":
    sys.exit(run_groups(globals(), GROUPS))
