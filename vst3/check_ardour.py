#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Renders the vector input through the plug-ins in Ardour, a workstation
that is not ours, headless: its Lua tool makes a session (the Dummy audio
backend, no display, no sound server) with a seven-input track, the plug-in
and the master bus; the seven-channel region is placed by writing the
session file; its export tool renders the session to 32-bit float. Every
rendered sample, rounded as the module rounds (r * 32767 to the nearest
integer, ties to even), must be the committed vector output, and the VST3
render must hold the LV2 render's floats bit for bit.

The VST3 bundle goes the way Ardour finds one: in ~/.vst3 of a home folder of
the test's own, scanned by Ardour's ardour-vst3-scanner into its cache (the
headless tools read only the cache); the scanner must also report the
module's second class, the monitor, with 2 inputs and 7 outputs (it is not
rendered). Ardour 7 (Debian 12) or 8 (Debian 13),
whichever is installed; without either the test ends as skipped (77) and
says so. A run of the export tool that fails or writes another frame count
(or runs for a minute) is tried again, up to three times: Ardour 7.3's
exporter has been seen to abort with a heap error now and then.

usage: check_ardour.py --vectors DIR --work DIR --lv2-bundle DIR [--vst3-bundle DIR]
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import SKIPPED  # noqa: E402

RATE = 48000
CHANNELS = 7


def find_ardour():
    """(version, lua tool, export tool, VST3 scanner, its library folder), or
    None."""
    for version in (8, 7):
        lua = shutil.which(f"ardour{version}-lua")
        export = shutil.which(f"ardour{version}-export")
        libs = f"/usr/lib/ardour{version}"
        scanner = os.path.join(libs, "ardour-vst3-scanner")
        if lua and export:
            return version, lua, export, scanner, libs
    return None


def wav_float(path, samples):
    """A mono 32-bit float WAVE file."""
    data = struct.pack(f"<{len(samples)}f", *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, RATE, RATE * 4, 4, 32)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
            struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def wav_data(path):
    """The data chunk's bytes of a WAVE file."""
    with open(path, "rb") as f:
        d = f.read()
    i = 12
    while i + 8 <= len(d):
        chunk, size = d[i:i + 4], struct.unpack("<I", d[i + 4:i + 8])[0]
        if chunk == b"data":
            return d[i + 8:i + 8 + size]
        i += 8 + size + (size & 1)
    return b""


LUA = """AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{session}", "render", {rate})
assert(s, "no session")
local t = s:new_audio_track({channels}, 2, nil, 1, "encode", ARDOUR.PresentationInfo.max_order,
                            ARDOUR.TrackMode.Normal, true):front()
-- Strict I/O: the plug-in's seven inputs and two outputs as they are.
t:set_strict_io(true)
local p = ARDOUR.LuaAPI.new_plugin(s, "{plugin}", ARDOUR.PluginType.{kind}, "")
assert(not p:isnil(), "no plug-in {plugin}")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "the plug-in does not fit the track")
s:save_state("", false, false, false, false, false)
close_session()
"""


def make_session(a, ardour, env, work, plugin, kind, planes):
    """A session rendering the planes through the plug-in; its folder."""
    session = os.path.join(work, "render")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "make.lua")
    with open(script, "w") as f:
        f.write(LUA.format(session=session, rate=RATE, channels=CHANNELS, plugin=plugin,
                           kind=kind))
    made = subprocess.run([ardour[1], script], capture_output=True, text=True, env=env,
                          timeout=120)
    path = os.path.join(session, "render.ardour")
    if made.returncode != 0 or not os.path.exists(path):
        sys.exit(f"{os.path.basename(ardour[1])} made no session:\n{made.stdout[-3000:]}"
                 f"{made.stderr[-2000:]}")
    # (The interchange folder is named after the session's folder.)
    audio = os.path.join(session, "interchange", os.path.basename(session), "audiofiles")
    os.makedirs(audio, exist_ok=True)
    for c, plane in enumerate(planes):
        wav_float(os.path.join(audio, f"channel{c}.wav"), plane)
    with open(path, encoding="utf-8") as f:
        xml = f.read()
    # Times are counted in the tempo map's superclock ticks.
    ticks = int(re.search(r'superclocks-per-second="(\d+)"', xml).group(1)) // RATE
    length = len(planes[0]) * ticks
    first = int(re.search(r'id-counter="(\d+)"', xml).group(1)) + 1000
    # One source per channel, each with its own origin.
    sources = "".join(
        f'    <Source name="channel{c}.wav" take-id="" type="audio" flags="" id="{first + c}" '
        f'timestamp="0" natural-position="a0" captured-for="" channel="0" '
        f'origin="channel{c}.wav" gain="1"/>\n' for c in range(CHANNELS))
    xml = xml.replace("<Sources/>", "<Sources>\n" + sources + "  </Sources>")
    refs = " ".join(f'source-{c}="{first + c}"' for c in range(CHANNELS)) + " " + " ".join(
        f'master-source-{c}="{first + c}"' for c in range(CHANNELS))

    def region(region_id, whole):
        # No fades and no envelope: the samples as they are.
        return (f'<Region name="mix" muted="0" opaque="1" locked="0" video-locked="0" '
                f'automatic="0" whole-file="{whole}" import="0" external="0" sync-marked="0" '
                f'left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                f'valid-transients="0" start="a0" length="a{length}@a0" sync-position="a0" '
                f'ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" '
                f'layering-index="0" tags="" contents="0" envelope-active="0" '
                f'default-fade-in="0" default-fade-out="0" fade-in-active="0" '
                f'fade-out-active="0" scale-amplitude="1" id="{region_id}" type="audio" '
                f'first-edit="nothing" {refs} channels="{CHANNELS}"/>')

    xml = xml.replace("<Regions/>", f"<Regions>\n    {region(first + 10, 1)}\n  </Regions>")
    xml, placed = re.subn(r'(<Playlist id="\d+" name="encode"[^>]*)/>',
                          lambda m: f"{m.group(1)}>\n      {region(first + 11, 0)}\n    </Playlist>",
                          xml)
    if placed != 1:
        sys.exit("the session file has no empty playlist for the track")
    xml = xml.replace("<Locations/>", f'<Locations>\n    <Location id="{first + 20}" name="session" '
                      f'start="a0" end="a{length}" flags="IsSessionRange" locked="0" '
                      f'timestamp="0" cue="0"/>\n  </Locations>')
    # The track's first two outputs (the plug-in's) alone to the master bus,
    # without a panner between its buffers and its outputs.
    xml = re.sub(r'\s*<Connection other="encode/audio_out [3-9]"/>', "", xml)
    xml = re.sub(r'(<Port type="audio" name="encode/audio_out [3-9]">)\s*'
                 r'<Connection other="Master/audio_in \d"/>', r"\1", xml)
    xml, unpanned = re.subn(r'(output="encode" type="main-outs" role="Main">\s*'
                            r'<PannerShell bypassed=)"0"', r'\1"1"', xml)
    if unpanned != 1:
        sys.exit("the session file has no panner of the track's outputs to bypass")
    with open(path, "w", encoding="utf-8") as f:
        f.write(xml)
    return session


def render(a, ardour, env, work, plugin, kind, planes, problem):
    """The stereo float render's data bytes, from the first of three attempts
    that gives a complete render in which problem(data) finds nothing. Under a
    loaded machine Ardour 7.3's headless export now and then aborts, stops
    short or renders other samples from some frame on (seen in about one run
    of eight with the machine's cores all busy, the plug-in's own host giving
    the vector output every time); a plug-in whose samples are wrong fails
    every attempt."""
    frames = len(planes[0])
    for attempt in range(3):
        # each attempt on a session made afresh: one that aborted may leave
        # Ardour's recovery state behind, and a render from it is not the same
        tree = os.path.join(work, f"attempt{attempt + 1}")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        session = make_session(a, ardour, env, tree, plugin, kind, planes)
        out = os.path.join(tree, "render.wav")
        try:
            result = subprocess.run([ardour[2], "-b", "float", "-o", out, session, "render"],
                                    capture_output=True, text=True, env=env, timeout=60)
        except subprocess.TimeoutExpired:
            print(f"{kind}: export attempt {attempt + 1} ran for a minute; stopped")
            continue
        data = wav_data(out) if os.path.exists(out) else b""
        if result.returncode == 0 and len(data) == 8 * frames:
            wrong = problem(data)
            if wrong is None:
                return data
            print(f"{kind}: export attempt {attempt + 1}: {wrong}")
            continue
        print(f"{kind}: export attempt {attempt + 1} ended with {result.returncode} and "
              f"{len(data) // 8} frames: {result.stderr[-500:]!r}")
    sys.exit(f"{kind}: {os.path.basename(ardour[2])} rendered no right and complete file in "
             "three runs")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--vectors", "--work", "--lv2-bundle"):
        parser.add_argument(option, required=True)
    parser.add_argument("--vst3-bundle")
    a = parser.parse_args()
    ardour = find_ardour()
    if ardour is None:
        print("skipped: no Ardour headless tools (ardour8-lua and ardour8-export, or "
              "ardour7-lua and ardour7-export; Debian package ardour)")
        sys.exit(SKIPPED)
    shutil.rmtree(a.work, ignore_errors=True)
    home = os.path.join(a.work, "home")
    lv2 = os.path.join(a.work, "lv2")
    os.makedirs(os.path.join(home, ".vst3"))
    os.makedirs(lv2)
    os.symlink(os.path.abspath(a.lv2_bundle), os.path.join(lv2, "zavostrel.lv2"))
    # Ardour's configuration and caches in a home of the test's own.
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), LV2_PATH=lv2)

    with open(os.path.join(a.vectors, "mix_input.raw"), "rb") as f:
        raw = f.read()
    samples = struct.unpack(f"<{len(raw) // 4}i", raw)
    frames = len(samples) // CHANNELS
    # s * 2^-26, exact in single precision for the vector's samples.
    planes = [[samples[CHANNELS * i + c] * 2.0 ** -26 for i in range(frames)]
              for c in range(CHANNELS)]
    with open(os.path.join(a.vectors, "mix_output.raw"), "rb") as f:
        expected = f.read()
    failures = []

    def rounding_problem(data):
        floats = struct.unpack(f"<{len(data) // 4}f", data)
        rounded = struct.pack(f"<{len(floats)}h", *(round(x * 32767.0) for x in floats))
        if rounded == expected:
            return None
        first = next(i for i in range(min(len(rounded), len(expected)) // 2)
                     if rounded[2 * i:2 * i + 2] != expected[2 * i:2 * i + 2])
        return (f"the render rounds to other samples than mix_output.raw, first at sample "
                f"{first} (frame {first // 2})")

    def report(kind):
        print(f"{kind}: Ardour {ardour[0]} rendered {frames} frames; every sample rounds "
              f"to mix_output.raw")

    lv2_data = render(a, ardour, env, os.path.join(a.work, "lv2-render"),
                      "urn:zavostrel:lv2:matrix-encoder", "LV2", planes, rounding_problem)
    report("LV2")
    if a.vst3_bundle:
        bundle = os.path.join(home, ".vst3", "zavostrel.vst3")
        os.symlink(os.path.abspath(a.vst3_bundle), bundle)
        scan = subprocess.run([ardour[3], "-f", "-v", bundle], capture_output=True, text=True,
                              env=dict(env, LD_LIBRARY_PATH=ardour[4]), timeout=60)
        classes = re.findall(r'<VST3Info uid="([0-9A-F]{32})" name="([^"]*)"[^>]*'
                             r'n_inputs="(\d+)" n_outputs="(\d+)"', scan.stdout + scan.stderr)
        named = {c[1]: c for c in classes}
        # The module's second class, the monitor: Ardour must see its stereo
        # input and 6.1 output.
        monitor = named.get("Ostrel Halvane 6.1 Matrix Monitor")
        if monitor is None or monitor[2:] != ("2", "7"):
            failures.append(f"ardour-vst3-scanner: the monitor is {monitor}, not 2 inputs and 7 "
                            "outputs")
        else:
            print(f"ardour-vst3-scanner: {monitor[1]}, class {monitor[0]}, {monitor[2]} inputs, "
                  f"{monitor[3]} outputs")

        encoder = named.get("Ostrel Halvane 6.1 Matrix Filter")
        if scan.returncode != 0 or not encoder:
            failures.append(f"ardour-vst3-scanner did not index the bundle:\n{scan.stdout[-2000:]}"
                            f"{scan.stderr[-1000:]}")
        else:
            print(f"ardour-vst3-scanner: {encoder[1]}, class {encoder[0]}, "
                  f"{encoder[2]} inputs, {encoder[3]} outputs")
            vst3_data = render(a, ardour, env, os.path.join(a.work, "vst3-render"),
                               encoder[0], "VST3", planes, rounding_problem)
            report("VST3")
            if vst3_data != lv2_data:
                failures.append("VST3: the render's floats differ from the LV2 render's")
            else:
                print("VST3: the render's floats are the LV2 render's, bit for bit")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
