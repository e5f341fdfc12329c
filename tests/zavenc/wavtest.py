# SPDX-License-Identifier: Zlib
"""What zavenc's end-to-end tests share: the failure list and the group
runner, running zavenc, and making and reading WAV files chunk by chunk (a
reader of the tests' own, so that what zavenc writes is checked by code that
is not libsndfile's).

A test script calls setup(ZAVENC) once, then the functions below; run_groups
runs its test_GROUP functions each in a temporary folder of its own.
"""
import array
import os
import struct
import subprocess
import tempfile
import time
import wave

FAILURES = []
_ZAVENC = None


def setup(zavenc):
    global _ZAVENC
    _ZAVENC = zavenc


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)
    return condition


def run(*args, timeout=120, stdin=None):
    """(exit status, stderr) of zavenc with ARGS."""
    result = subprocess.run([_ZAVENC, *args], capture_output=True, text=True, timeout=timeout,
                            stdin=stdin)
    return result.returncode, result.stderr


def listing(folder):
    """The names in folder, sorted."""
    return sorted(os.listdir(folder))


def wait_for(condition, seconds=10):
    """Whether condition() holds within seconds, polled."""
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.01)
    return condition()


def start_fed(fifo, stream, *args, env=None):
    """zavenc ARGS started on a FIFO made at fifo (among ARGS), fed the first
    third of stream and held open; (the process, the FIFO's writer)."""
    os.mkfifo(fifo)
    proc = subprocess.Popen([_ZAVENC, *args], stderr=subprocess.PIPE, text=True, env=env)
    writer = open(fifo, "wb")
    writer.write(stream[:len(stream) // 3])
    writer.flush()
    return proc, writer


def finish_fed(proc, writer, fifo, sig=None, rest=b"", timeout=30):
    """Ends a run that start_fed began: sends sig and waits for the process to
    end, else writes rest; closes the FIFO (a reader that has gone is no
    fault), waits for the process and removes the FIFO. (exit status, stderr)."""
    if sig is not None:
        proc.send_signal(sig)
        proc.wait(timeout=timeout)
    try:
        writer.write(rest)
        writer.close()
    except BrokenPipeError:
        pass
    err = proc.communicate(timeout=timeout)[1]
    os.unlink(fifo)
    return proc.returncode, err


def run_groups(namespace, groups):
    """Runs namespace['test_' + group](tmp) for each group; the exit status."""
    for group in groups:
        with tempfile.TemporaryDirectory(prefix=f"zavenc-{group}-") as tmp:
            namespace["test_" + group](tmp)
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("all passed:", " ".join(groups))
    return 0


def chunk(tag, data, big=False):
    """One RIFF chunk (or, big, an AIFF one), padded to an even size."""
    size = struct.pack(">I" if big else "<I", len(data))
    return tag + size + data + (b"\0" if len(data) % 2 else b"")


def guid(tag):
    """The WAVE_FORMAT_EXTENSIBLE subformat GUID of a format tag."""
    return struct.pack("<I", tag) + bytes.fromhex("000010008000" "00aa00389b71")


def pcm16(samples):
    return array.array("h", samples).tobytes()


def sample_bytes(samples, bits=16, tag=1):
    """Interleaved samples as stored: ints for PCM of 16, 24 or 32 bits,
    floats (tag 3) of 32 or 64 bits."""
    if tag == 3:
        return array.array("f" if bits == 32 else "d", samples).tobytes()
    if bits == 24:
        return b"".join(struct.pack("<i", s)[:3] for s in samples)
    if bits == 32:
        return array.array("i", samples).tobytes()
    return pcm16(samples)


def write_wav(path, channels, samples, bits=16, mask=None, tag=1, rate=48000, extra=b""):
    """A WAV file of interleaved SAMPLES (see sample_bytes); with MASK a
    WAVE_FORMAT_EXTENSIBLE one with that channel mask; EXTRA: chunks placed
    between fmt and data."""
    data = sample_bytes(samples, bits, tag)
    block = channels * bits // 8
    if mask is None:
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    else:
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22,
                          bits, mask) + guid(tag)
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def riff_chunks(path, order="<"):
    """{tag: [payload, ...]} of a RIFF file's top-level chunks (order ">" for
    the big-endian sizes of AIFF)."""
    with open(path, "rb") as f:
        b = f.read()
    out, i = {}, 12
    while i + 8 <= len(b):
        tag, n = b[i:i + 4], struct.unpack(order + "I", b[i + 4:i + 8])[0]
        out.setdefault(tag, []).append(b[i + 8:i + 8 + n])
        i += 8 + n + (n & 1)
    return out


def wav_frames(path):
    """(interleaved 16-bit stereo samples, rate) of an output WAV."""
    c = riff_chunks(path)
    channels, rate = struct.unpack("<HI", c[b"fmt "][0][2:8])
    bits = struct.unpack("<H", c[b"fmt "][0][14:16])[0]
    check(channels == 2 and bits == 16, f"{path}: 16-bit stereo")
    return array.array("h", c[b"data"][0]), rate


def read_frames(path):
    """(the data bytes of a 16-bit stereo output WAV, rate), read by Python's
    own wave module."""
    with wave.open(path, "rb") as w:
        check(w.getnchannels() == 2 and w.getsampwidth() == 2, f"{path}: 16-bit stereo")
        return w.readframes(w.getnframes()), w.getframerate()


def read_terminal(leader):
    """Everything a program wrote to the terminal whose leader end this is,
    until it closes its end; closes the leader."""
    shown = b""
    while True:
        try:
            piece = os.read(leader, 65536)
        except OSError:
            break
        if not piece:
            break
        shown += piece
    os.close(leader)
    return shown


def ffmpeg(*args):
    """Runs ffmpeg quietly, overwriting its outputs (in the tests' own
    folders); a failure is a test failure."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-y", *args], capture_output=True,
                            text=True, timeout=120)
    return check(result.returncode == 0, f"ffmpeg {args}: {result.stderr}")


# W64 names a chunk by a GUID: a RIFF chunk's four letters and these twelve
# bytes; the file and its lists have GUIDs of their own.
W64_SUFFIX = bytes.fromhex("f3acd3118cd100c04f8edb8a")
W64_RIFF = b"riff" + bytes.fromhex("2e91cf11a5d628db04c10000")
W64_LIST = b"list" + bytes.fromhex("2f91cf11a5d628db04c10000")


def container_chunks(path):
    """(container, {tag: [payload, ...]}) of a WAV, RF64 or W64 file's
    top-level chunks: container is b"RIFF", b"RF64" or b"W64"; a W64 chunk
    goes by its four letters (b"LIST" for a list). The data chunk of RF64
    takes its size from ds64."""
    with open(path, "rb") as f:
        b = f.read()
    out = {}
    if b[:16] == W64_RIFF:
        check(struct.unpack("<Q", b[16:24])[0] == len(b), f"{path}: W64 size is the file's")
        i = 40
        while i + 24 <= len(b):
            guid, n = b[i:i + 16], struct.unpack("<Q", b[i + 16:i + 24])[0]
            tag = b"LIST" if guid == W64_LIST else guid[:4] if guid[4:] == W64_SUFFIX else None
            out.setdefault(tag, []).append(b[i + 24:i + n])
            i += (n + 7) & ~7
        return b"W64", out
    kind, i, data = b[:4], 12, None
    riff = struct.unpack("<I", b[4:8])[0]
    if kind == b"RF64":
        riff, data = struct.unpack("<QQ", b[20:36])
    check(riff == len(b) - 8, f"{path}: RIFF size {riff} is the file's, less 8 ({len(b) - 8})")
    while i + 8 <= len(b):
        tag, n = b[i:i + 4], struct.unpack("<I", b[i + 4:i + 8])[0]
        if kind == b"RF64" and tag == b"data" and n == 0xFFFFFFFF:
            n = data
        out.setdefault(tag, []).append(b[i + 8:i + 8 + n])
        i += 8 + n + (n & 1)
    return kind, out


def list_entries(chunks, kind):
    """[(id, data)] of every subchunk of the LIST chunks of that kind
    (b"INFO", b"adtl")."""
    out = []
    for payload in chunks.get(b"LIST", []):
        if payload[:4] == kind:
            i = 4
            while i + 8 <= len(payload):
                tag, n = payload[i:i + 4], struct.unpack("<I", payload[i + 4:i + 8])[0]
                out.append((tag.decode(), payload[i + 8:i + 8 + n]))
                i += 8 + n + (n & 1)
    return out


def zstring(b):
    return b.split(b"\0")[0].decode()


def info_tags(chunks):
    """{id: text} of the LIST INFO tags."""
    return {tag: zstring(data) for tag, data in list_entries(chunks, b"INFO")}


def adtl_entries(chunks):
    """The associated data list: ("labl" or "note", cue id, text) and ("ltxt",
    cue id, sample length, purpose, country, language, dialect, code page,
    text)."""
    out = []
    for tag, data in list_entries(chunks, b"adtl"):
        if tag == "ltxt":
            ident, length, purpose, *codes = struct.unpack("<II4s4H", data[:20])
            out.append((tag, ident, length, purpose.decode(), *codes, zstring(data[20:])))
        else:
            out.append((tag, struct.unpack("<I", data[:4])[0], zstring(data[4:])))
    return out


def adtl_list(entries):
    """A LIST adtl chunk of entries as adtl_entries gives them."""
    body = b"adtl"
    for tag, ident, *rest in entries:
        if tag == "ltxt":
            length, purpose, *codes, text = rest
            data = struct.pack("<II4s4H", ident, length, purpose.encode(), *codes)
        else:
            text = rest[0]
            data = struct.pack("<I", ident)
        body += chunk(tag.encode(), data + text.encode() + b"\0")
    return chunk(b"LIST", body)


def cue_list(chunks):
    """[(id, position, sample offset)] of the cue chunk."""
    c = chunks.get(b"cue ")
    if not c:
        return []
    n = struct.unpack("<I", c[0][:4])[0]
    return [(i, p, o) for i, p, _, _, _, o in
            (struct.unpack("<II4sIII", c[0][4 + 24 * k:28 + 24 * k]) for k in range(n))]


def sampler_loops(chunks):
    """(base note, [(cue id, type, start, last frame, play count)]) of the smpl
    chunk, or None."""
    c = chunks.get(b"smpl")
    if not c:
        return None
    s = c[0]
    note, count = struct.unpack("<I", s[12:16])[0], struct.unpack("<I", s[28:32])[0]
    loops = [struct.unpack("<6I", s[36 + 24 * k:60 + 24 * k]) for k in range(count)]
    return note, [(i, t, a, e, n) for i, t, a, e, _, n in loops]


def coding_history(chunks):
    """The bext chunk's coding history, or None without bext."""
    c = chunks.get(b"bext")
    return c[0][602:].split(b"\0")[0].decode() if c else None


def seams(samples, start, end):
    """Per output channel: (the step from the loop's last frame to its first,
    the largest step between neighbouring frames inside the loop)."""
    out = []
    for c in (0, 1):
        x = samples[c::2]
        inner = max(abs(x[i + 1] - x[i]) for i in range(start, end - 1))
        out.append((abs(x[start] - x[end - 1]), inner))
    return out
