// SPDX-License-Identifier: Zlib
// The decoder as a VST3 monitor: a second audio effect class in the module,
// with a stereo input bus (the encoder's left and right) and a 6.1 output
// bus in VST3's Cine layout (L R C Lfe Ls Rs Cs, the decoder's channel
// order) or, if the host asks for it, 5.1 (L R C Lfe Ls Rs, the back centre
// folded into the back pair); a bypass and a passive switch as parameters,
// and the steering display as two read-only parameters.
//
// The outputs are run_monitor's (monitor.h): decode_block's on the same
// samples at any block size, with the switches taking effect at the sample
// offsets the host gives them. The latency, DECODER_LATENCY frames at every
// rate, is reported by getLatencySamples. The display's two values go to
// the host as output parameter changes at the last frame of every block.
// A stream starts afresh at setActive(true).
#pragma once

#include <atomic>
#include <cstdint>

#include <pluginterfaces/base/funknown.h>

#include "monitor.h"

// The class's identifier, as the factory and moduleinfo.json give it.
#define ZAV_VST3_MONITOR_CID_WORDS 0x6C1F2A94, 0x0E3B4D57, 0x9A8C71E2, 0x5D04B3F6
#define ZAV_VST3_MONITOR_CID_TEXT "6C1F2A940E3B4D579A8C71E25D04B3F6"

// The parameters. Both switches are 0 or 1; the direction's normalized
// value is (degrees + 180) / 360, the dominance's its own 0 to 1.
inline constexpr std::uint32_t VST3_MONITOR_BYPASS = 0;
inline constexpr std::uint32_t VST3_MONITOR_PASSIVE = 1;
inline constexpr std::uint32_t VST3_MONITOR_DIRECTION = 2; // read-only
inline constexpr std::uint32_t VST3_MONITOR_DOMINANCE = 3; // read-only
inline constexpr std::int32_t VST3_MONITOR_PARAMS = 4;

// The saved state, the same bytes on every system: "ZAVM", the layout's
// version as a little-endian 32-bit 1, then the bypass and the passive
// switch, each a little-endian 32-bit 0 or 1.
inline constexpr std::int32_t VST3_MONITOR_STATE_SIZE = 16;
inline constexpr std::uint32_t VST3_MONITOR_STATE_VERSION = 1;

// One instance. Allocated once when the host creates it.
struct VST3_MONITOR {
    DECODER_MONITOR monitor;
    // The output layout, MONITOR_6_1 or MONITOR_5_1: set by
    // setBusArrangements while the plug-in is inactive.
    std::int32_t layout;
    // The processor's switches: process reads and writes them, setState (on
    // another thread) writes them.
    std::atomic<std::uint32_t> bypass;
    std::atomic<std::uint32_t> passive;
    // The edit controller's values of the parameters, normalized.
    double controller[VST3_MONITOR_PARAMS];
    std::atomic<std::uint32_t> references;
};

// Writes the state bytes for the switches.
//   bytes: out, VST3_MONITOR_STATE_SIZE bytes
void write_vst3_monitor_state(bool bypass, bool passive, unsigned char* bytes);

// Reads state bytes; false (and the switches untouched) unless they are
// VST3_MONITOR_STATE_SIZE bytes of the layout above.
//   bytes: in, size bytes
//   bypass, passive: out
bool read_vst3_monitor_state(const unsigned char* bytes, std::int32_t size, bool& bypass,
                             bool& passive);

// The factory's part: a new instance, asked for its interface_id.
//   obj: out, the interface or null
Steinberg::tresult vst3_create_monitor(Steinberg::FIDString interface_id, void** obj);
