#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""End-to-end tests of zavenc in build systems and farms: --dry-run and
--shard, --report against sha256sum, make's jobserver (a real make -j2 and
-j8, and a jobserver's fifo of the tests' own, interrupted too) and --cache.

Usage: test_pipelines.py ZAVENC [GROUP...]
Groups: plan report jobserver cache soundbank (all when none is given).
"""
import errno
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavtest import check, run_groups, setup, write_wav  # noqa: E402

ZAVENC = os.path.abspath(sys.argv[1])
setup(ZAVENC)
GROUPS = sys.argv[2:] or ["plan", "report", "jobserver", "cache", "soundbank"]
SOUNDBANK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                         "soundbank")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")


def zavenc(*args, cwd=None, env=None, timeout=120):
    """(exit status, stdout, stderr) of zavenc."""
    result = subprocess.run([ZAVENC, *args], capture_output=True, text=True, cwd=cwd,
                            env=env, timeout=timeout, errors="replace")
    return result.returncode, result.stdout, result.stderr


def assets(folder, names, frames=4800, channels=2):
    """A WAV for each name under folder, each with samples of its own."""
    for n, name in enumerate(names):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_wav(path, channels, [((i * (37 + n) + c * 500) % 2000) - 1000
                                   for i in range(frames) for c in range(channels)])


def sha256sum(path):
    """The digest sha256sum prints for path."""
    return subprocess.run(["sha256sum", path], capture_output=True, text=True,
                          check=True).stdout.split()[0]


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def most_at_once(lines):
    """The most files whose started..finished spans overlap, from a report."""
    events = sorted([(line["started"], 1) for line in lines] +
                    [(line["finished"], -1) for line in lines], key=lambda e: (e[0], e[1]))
    now = most = 0
    for _, step in events:
        now += step
        most = max(most, now)
    return most


def test_plan(tmp):
    """--shard: the three tasks of 1/3 2/3 3/3 name every input exactly once,
    the same shares whatever the order the inputs are given in, each the
    sorted list's positions i with i % 3 == I - 1; bad shards are usage
    errors. --dry-run: names the outputs, makes no folder (-o, --mirror),
    still refuses an existing output (exit 3), and with --report writes the
    report's lines as planned."""
    names = [f"in/{d}/{n}.wav" for d in "ab" for n in ("x", "y", "z", "w")][:7]
    assets(tmp, names, frames=480)
    shares = []
    for order in (names, list(reversed(names))):
        got = []
        for i in (1, 2, 3):
            status, out, err = zavenc("--dry-run", "--shard", f"{i}/3", "--mirror", "-o", "out",
                                      *order, cwd=tmp)
            check(status == 0 and err == "", f"--shard {i}/3 --dry-run: {status} {err}")
            got.append(out.splitlines())
        shares.append(got)
    everything = sorted(f"out/{n[3:]}" for n in names)
    flat = sorted(o for share in shares[0] for o in share)
    check(flat == everything, f"the shards cover the inputs once: {flat}")
    check(shares[0] == [sorted(s) for s in shares[1]] or
          [sorted(s) for s in shares[0]] == [sorted(s) for s in shares[1]],
          "a shard is the same whatever the inputs' order")
    ordered = sorted(names)
    for i, share in enumerate(shares[0]):
        want = sorted(f"out/{n[3:]}" for k, n in enumerate(ordered) if k % 3 == i)
        check(sorted(share) == want, f"shard {i + 1}/3 is {want}: {share}")
    check(not os.path.exists(os.path.join(tmp, "out")), "--dry-run made no folder")
    # two inputs for one output are refused in both tasks, each holding one
    for i in (1, 2):
        status, out, err = zavenc("--dry-run", "--shard", f"{i}/2", "-o", "out", "in/a/x.wav",
                                  "in/b/x.wav", cwd=tmp)
        check(status == 3 and out == "" and "would both write it" in err,
              f"--shard {i}/2 of two inputs for one output: {status} {out!r} {err}")
    for bad in ("0/3", "4/3", "1/0", "1", "a/b", "1/3x", "-1/3"):
        status, _, err = zavenc("--dry-run", "--shard", bad, "-o", "out", names[0], cwd=tmp)
        check(status == 1 and "--shard needs I/N" in err, f"--shard {bad}: {status} {err}")
    # an existing output is refused as the run would refuse it
    os.makedirs(os.path.join(tmp, "done"))
    open(os.path.join(tmp, "done", "x.wav"), "wb").close()
    status, out, err = zavenc("--dry-run", "-o", "done", names[0], names[1], cwd=tmp)
    check(status == 3 and out == "done/y.wav\n" and "done/x.wav: error: exists" in err,
          f"--dry-run refuses an existing output: {status} {out!r} {err}")
    check(os.path.getsize(os.path.join(tmp, "done", "x.wav")) == 0, "--dry-run wrote nothing")
    # an input that is no audio file fails with 2, as the run would fail it
    with open(os.path.join(tmp, "in", "bad.wav"), "wb") as f:
        f.write(b"not audio")
    status, out, err = zavenc("--dry-run", "--report", "plan.jsonl", "-o", "done", names[0],
                              names[1], "in/bad.wav", cwd=tmp)
    lines = lines_of(os.path.join(tmp, "plan.jsonl"))
    check(status == 3 and out == "" and
          [(line["output"], line["status"], line["exit"]) for line in lines] ==
          [("done/x.wav", "failed", 3), ("done/y.wav", "planned", 0),
           ("done/bad.wav", "failed", 2)],
          f"--dry-run --report: {status} {out!r} {lines}")
    check("exists" in (lines[0]["message"] or "") and lines[1]["message"] is None and
          "not" in (lines[2]["message"] or ""), f"--dry-run --report's messages: {lines}")
    check(sorted(os.listdir(os.path.join(tmp, "done"))) == ["x.wav"], "--report wrote no output")


def test_report(tmp):
    """A batch with a broken input: the broken one's line says failed with
    exit 2 and the reason, the others encoded, with digests that equal
    sha256sum's, frames, clip counts, the options and versions, RFC 3339
    times; the report is in place though the run failed, with no temporary
    file left beside it; --report - writes the lines to standard output."""
    names = [f"{n}.wav" for n in "abc"]
    assets(tmp, names, frames=4800)
    with open(os.path.join(tmp, "broken.wav"), "wb") as f:
        f.write(b"RIFF\x10\0\0\0WAVEjunk")
    status, _, err = zavenc("-q", "--gain", "20", "--report", "r.jsonl", "-o", "out",
                            "a.wav", "broken.wav", "b.wav", "c.wav", cwd=tmp)
    check(status == 2, f"a broken input fails the run with 2: {status} {err}")
    check(sorted(os.listdir(tmp)) == ["a.wav", "b.wav", "broken.wav", "c.wav", "out",
                                      "r.jsonl"], f"no temporary report left: {os.listdir(tmp)}")
    lines = {line["input"]: line for line in lines_of(os.path.join(tmp, "r.jsonl"))}
    check(sorted(lines) == ["a.wav", "b.wav", "broken.wav", "c.wav"], f"one line each: {lines}")
    for name, line in lines.items():
        check(line["input_sha256"] == sha256sum(os.path.join(tmp, name)),
              f"{name}: input_sha256 is sha256sum's")
        check(RFC3339.match(line["started"]) and RFC3339.match(line["finished"]) and
              line["started"] <= line["finished"], f"{name}: times {line}")
        check(line["options"]["gain"] == 10.0 and line["version"]["libsndfile"] and
              line["version"]["zavenc"], f"{name}: options and versions {line}")
        if name == "broken.wav":
            check(line["status"] == "failed" and line["exit"] == 2 and line["message"] and
                  line["output_sha256"] is None, f"broken.wav: {line}")
            continue
        out = os.path.join(tmp, "out", name)
        check(line["status"] == "encoded" and line["exit"] == 0 and line["message"] is None and
              line["output"] == f"out/{name}" and line["output_sha256"] == sha256sum(out) and
              line["frames"] == 4800, f"{name}: {line}")
        # the sawtooth reaches 1000, times 10 is 10000: nothing clips at the input
        check(line["clipped"]["input"] == 0, f"{name}: clipped {line['clipped']}")
    # +40 dB takes the sawtooth's peaks of +-1000 far past full scale
    status, out, err = zavenc("-q", "--gain", "40", "--report", "-", "a.wav", "loud.wav", cwd=tmp)
    line = json.loads(out)
    check(status == 0 and line["output_sha256"] == sha256sum(os.path.join(tmp, "loud.wav")) and
          line["clipped"]["input"] > 0,
          f"--report -: {status} {out} {err}")
    # a report where an output goes is refused before anything is written
    for args in (["a.wav", "-"], ["-o", "out", "a.wav", "b.wav"]):
        report = "-" if "-" in args else "out/b.wav"
        status, _, err = zavenc("-q", "-f", "--report", report, *args, cwd=tmp)
        check(status == 1 and "give the report a name of its own" in err,
              f"--report {report} with {args}: {status} {err}")


def make_version():
    out = subprocess.run(["make", "--version"], capture_output=True, text=True).stdout
    found = re.match(r"GNU Make (\d+)\.(\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def fifo_tokens(path):
    """Reads every token waiting in the jobserver fifo at path."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    got = b""
    try:
        while True:
            got += os.read(fd, 64)
    except BlockingIOError:
        pass
    os.close(fd)
    return got


def test_jobserver(tmp):
    """Under make -j2 a recipe of eight files never runs more than two at
    once (from the report's times), under -j8 never more than eight, and -j1
    in the recipe caps it at one; without a jobserver the files run at once
    on several cores. A jobserver fifo (make 4.4's form) of the test's own
    holds all its tokens again after the run, and after a SIGTERM that came
    while three jobs held the recipe's token and two of the fifo's, which
    puts the report in place too."""
    names = [f"f{n}.wav" for n in range(8)]
    assets(tmp, names, frames=48000 * 8)
    files = " ".join(names)
    digests = []
    for jobs, extra, most in ((2, "", 2), (8, "", 8), (8, "-j1", 1)):
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            # '+': make 4.3 and older hand the jobserver's pipe to such recipes
            f.write(f"all:\n\t+{ZAVENC} -q -f {extra} --report r.jsonl -o out {files}\n")
        result = subprocess.run(["make", "-s", f"-j{jobs}"], cwd=tmp, capture_output=True,
                                text=True, timeout=300)
        lines = lines_of(os.path.join(tmp, "r.jsonl"))
        at_once = most_at_once(lines)
        check(result.returncode == 0 and len(lines) == 8 and
              all(line["status"] == "encoded" for line in lines),
              f"make -j{jobs}: {result.returncode} {result.stderr}")
        check(1 <= at_once <= most, f"make -j{jobs} {extra}: {at_once} at once, at most {most}")
        if jobs == 8 and not extra:
            check(at_once >= 2, f"make -j8 runs files at once: {at_once}")
        digests.append(sorted((line["input"], line["output_sha256"]) for line in lines))
    check(digests[0] == digests[1] == digests[2], "the same bytes under -j2, -j8 and -j1")
    if len(os.sched_getaffinity(0)) >= 4:
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS")}
        status, _, err = zavenc("-q", "-f", "--report", "r.jsonl", "-o", "out", *names, cwd=tmp,
                                env=env)
        check(status == 0 and most_at_once(lines_of(os.path.join(tmp, "r.jsonl"))) >= 2,
              f"without a jobserver the cores: {status} {err}")
    # a recipe make does not hand the pipe to (make 4.3, no '+'): one at a time
    if make_version() < (4, 4):
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(f"all:\n\t{ZAVENC} -f --report r.jsonl -o out {files}\n")
        result = subprocess.run(["make", "-s", "-j4"], cwd=tmp, capture_output=True, text=True,
                                timeout=300)
        check(result.returncode == 0 and "not open to this recipe" in result.stderr and
              most_at_once(lines_of(os.path.join(tmp, "r.jsonl"))) == 1,
              f"make -j4 without +: {result.returncode} {result.stderr}")
    # descriptors that MAKEFLAGS names but that are no jobserver's pipe (a
    # file open at those numbers) are neither read nor written
    with open(os.path.join(tmp, "other"), "wb") as other:
        other.write(b"abc")
        other.flush()
        number = other.fileno()
        env = dict(os.environ, MAKEFLAGS=f" -j4 --jobserver-auth={number},{number}")
        result = subprocess.run([ZAVENC, "-f", "-o", "out", *names], cwd=tmp, env=env,
                                capture_output=True, text=True, pass_fds=(number,))
    check(result.returncode == 0 and "not open to this recipe" in result.stderr and
          open(os.path.join(tmp, "other"), "rb").read() == b"abc",
          f"a file at the jobserver's numbers: {result.returncode} {result.stderr}")
    env = dict(os.environ, MAKEFLAGS=" -j4 --jobserver-auth=fifo:other")
    status, _, err = zavenc("-f", "-o", "out", *names, cwd=tmp, env=env)
    check(status == 0 and "is no fifo" in err and
          open(os.path.join(tmp, "other"), "rb").read() == b"abc",
          f"a jobserver fifo that is a file: {status} {err}")
    # make 4.4's fifo, with two tokens besides the recipe's own
    fifo = os.path.join(tmp, "jobserver")
    os.mkfifo(fifo)
    keep = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # holds the fifo open, as make does
    os.write(keep, b"++")
    env = dict(os.environ, MAKEFLAGS=f" -j3 --jobserver-auth=fifo:{fifo}")
    status, _, err = zavenc("-q", "-f", "--report", "r.jsonl", "-o", "out", *names, cwd=tmp,
                            env=env)
    at_once = most_at_once(lines_of(os.path.join(tmp, "r.jsonl")))
    check(status == 0 and 1 <= at_once <= 3, f"fifo jobserver: {status} {at_once} {err}")
    check(fifo_tokens(fifo) == b"++", "every token back in the fifo")
    # inputs that are pipes nobody writes: each job waits in its read, holding
    # its token, until the signal
    pipes = []
    for n in range(4):
        pipes.append(os.path.join(tmp, f"p{n}.wav"))
        os.mkfifo(pipes[-1])
    os.write(keep, b"++")
    process = subprocess.Popen([ZAVENC, "-q", "-f", "--report", "cut.jsonl", "-o", "piped",
                                *pipes], cwd=tmp, env=env, stderr=subprocess.PIPE)
    writers = {}
    deadline = time.time() + 20
    while len(writers) < 3 and time.time() < deadline:
        for p in pipes:
            if p not in writers:
                try:
                    writers[p] = os.open(p, os.O_WRONLY | os.O_NONBLOCK)
                except OSError as e:
                    if e.errno != errno.ENXIO:
                        raise
        time.sleep(0.02)
    check(len(writers) == 3, f"three jobs at once on three tokens: {len(writers)}")
    time.sleep(0.2)
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)
    for fd in writers.values():
        os.close(fd)
    check(process.returncode != 0, f"interrupted: {process.returncode}")
    check(fifo_tokens(fifo) == b"++", "the tokens back after SIGTERM")
    # the report is put in place by the interruption too, without a line for
    # the files that did not finish
    check(os.path.exists(os.path.join(tmp, "cut.jsonl")) and
          lines_of(os.path.join(tmp, "cut.jsonl")) == [] and
          not [f for f in os.listdir(tmp) if f.endswith(".zavenc-report")],
          f"the interrupted run's report: {sorted(os.listdir(tmp))}")
    os.close(keep)


def test_cache(tmp):
    """A second run with --cache gives every output as cached with the same
    bytes; --gain misses; an entry damaged in its bytes (same size) or cut
    short is removed and the file encoded again, never delivered, as is one
    whose key names a path outside the cache; the cache holds no temporary
    file after the runs; its folders and entries are made under the umask."""
    names = [f"{n}.wav" for n in "abcd"]
    assets(tmp, names, frames=9600)

    def cached_run(*extra):
        status, _, err = zavenc("-q", "-f", "--cache", "cache", "--report", "r.jsonl", *extra,
                                "-o", "out", *names, cwd=tmp)
        lines = sorted(lines_of(os.path.join(tmp, "r.jsonl")), key=lambda line: line["input"])
        digests = {name: sha256sum(os.path.join(tmp, "out", name)) for name in names}
        check(status == 0, f"--cache {extra}: {status} {err}")
        return [line["status"] for line in lines], digests, lines, err

    # the cold run under a umask of 0027: zavenc reads the umask once and
    # puts it back, so that the cache's folders and entries get it as the
    # outputs do
    umask = os.umask(0o027)
    try:
        statuses, first, _, _ = cached_run()
    finally:
        os.umask(umask)
    check(statuses == ["encoded"] * 4, f"a cold cache encodes: {statuses}")
    made = [os.path.join(root, name) for top in ("cache", "out")
            for root, folders, files in os.walk(os.path.join(tmp, top)) for name in folders + files]
    wrong = {os.path.relpath(path, tmp): oct(os.stat(path).st_mode & 0o777) for path in made
             if os.stat(path).st_mode & 0o777 != (0o750 if os.path.isdir(path) else 0o640)}
    check(made and not wrong, f"under umask 0027, not 0750 or 0640: {wrong}")
    shutil.rmtree(os.path.join(tmp, "out"))
    statuses, second, lines, _ = cached_run()
    check(statuses == ["cached"] * 4 and second == first, f"a warm cache: {statuses}")
    check(all(line["output_sha256"] == first[line["input"]] and line["frames"] == 9600
              for line in lines), f"a cached line's digest and frames: {lines}")
    # names are not in the key, nor in the bytes: a renamed copy encoded
    # without the cache gives the bytes the cache holds for it
    shutil.copy(os.path.join(tmp, "a.wav"), os.path.join(tmp, "renamed.wav"))
    status, _, err = zavenc("-q", "renamed.wav", "elsewhere.wav", cwd=tmp)
    check(status == 0 and sha256sum(os.path.join(tmp, "elsewhere.wav")) == first["a.wav"],
          f"names do not enter the bytes: {status} {err}")
    statuses, louder, _, _ = cached_run("--gain", "-3")
    check(statuses == ["encoded"] * 4 and louder != first, f"--gain misses: {statuses}")
    objects = os.path.join(tmp, "cache", "objects")
    for damage in ("flip", "cut"):
        for root, _, files in os.walk(objects):
            for name in files:
                if name == first["a.wav"]:
                    path = os.path.join(root, name)
                    with open(path, "r+b") as f:
                        if damage == "flip":
                            f.seek(100)
                            byte = f.read(1)
                            f.seek(100)
                            f.write(bytes([byte[0] ^ 1]))
                        else:
                            f.truncate(1000)
        statuses, again, _, _ = cached_run()
        # a, b, c and d share no bytes, so only a's entry is damaged
        check(statuses == ["encoded", "cached", "cached", "cached"] and again == first,
              f"a {damage} entry is encoded again: {statuses}")
    # a key whose line names a path outside the cache: a miss, and the file
    # it names is neither delivered nor removed
    keys = os.path.join(tmp, "cache", "keys")
    for root, _, files in os.walk(keys):
        for name in files:
            with open(os.path.join(root, name), "w") as f:
                # objects/AB/NAME with AB ".." and NAME "../b.wav" is b.wav itself
                size = os.path.getsize(os.path.join(tmp, "b.wav"))
                f.write(f"../b.wav {size} 9600 0 0\n")
    statuses, again, _, _ = cached_run()
    check(statuses == ["encoded"] * 4 and again == first and
          os.path.exists(os.path.join(tmp, "b.wav")), f"a key naming a path: {statuses}")
    leftovers = [f for _, _, files in os.walk(os.path.join(tmp, "cache")) for f in files
                 if f.startswith(".")]
    check(leftovers == [], f"no temporary files in the cache: {leftovers}")


def test_soundbank(tmp):
    """examples/soundbank built with make -j4 and with Ninja: every output
    and report.jsonl's four lines, their digests sha256sum's; a second build
    has nothing to do; a touched asset rebuilds its output alone. Ninja's
    jobserver is not tested: Debian 12's Ninja (1.11) and 13's (1.12) do not
    speak the protocol, and a statement a file needs none."""
    env = dict(os.environ, PATH=os.path.dirname(ZAVENC) + os.pathsep + os.environ["PATH"])
    env.pop("MAKEFLAGS", None)
    tools = [("make", ["make", "-j4"], "Nothing to be done")]
    if shutil.which("ninja"):
        tools.append(("ninja", ["ninja", "-j4"], "no work to do"))
    else:
        print("skipped: ninja is not installed (Debian's ninja-build)")
    for name, command, idle in tools:
        folder = os.path.join(tmp, name)
        shutil.copytree(SOUNDBANK, folder)
        result = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True,
                                timeout=300)
        check(result.returncode == 0, f"{name}: {result.returncode} {result.stderr}")
        lines = lines_of(os.path.join(folder, "report.jsonl"))
        check([line["output"] for line in lines] ==
              ["out/music/theme.wav", "out/sfx/door.wav", "out/sfx/steps.wav",
               "out/voice/intro.wav"], f"{name}: the report's lines {lines}")
        for line in lines:
            check(line["status"] == "encoded" and
                  line["output_sha256"] == sha256sum(os.path.join(folder, line["output"])),
                  f"{name}: {line}")
        result = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True)
        check(idle in result.stdout, f"{name} again: {result.stdout}")
        time.sleep(0.01)
        os.utime(os.path.join(folder, "assets", "sfx", "door.wav"))
        result = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True)
        check(result.returncode == 0 and result.stdout.count("door.wav") >= 1 and
              "theme.wav" not in result.stdout.replace("theme.wav.report", "") and
              "steps.wav " not in result.stdout,
              f"{name} after a touch: {result.stdout}")


sys.exit(run_groups(globals(), GROUPS))
