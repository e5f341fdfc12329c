"""What zavenc's end-to-end tests share: the failure list and the group
runner, running zavenc, and making and reading WAV files chunk by chunk (a
reader of the tests' own, so that what zavenc writes is checked by code that
is not libsndfile's).

A test script calls setup(ZAVENC) once, then the functions below; run_groups
runs its test_GROUP functions each in a temporary folder of its own.
"""
import array
import struct
import subprocess
import tempfile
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


def ffmpeg(*args):
    """Runs ffmpeg quietly, overwriting its outputs (in the tests' own
    folders); a failure is a test failure."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-y", *args], capture_output=True,
                            text=True, timeout=120)
    return check(result.returncode == 0, f"ffmpeg {args}: {result.stderr}")
