// SPDX-License-Identifier: Zlib
// The encoder as a VST3 plug-in: one audio effect class with a 6.1 input bus
// (VST3's Cine layout L R C Lfe Ls Rs Cs, the stream's channel order) and a
// stereo output bus, and one parameter, the host's bypass switch.
//
// The outputs are what the LV2 plug-in gives for the same samples
// (float_planes.h): the encoder's float results, unrounded, which
// output_sample rounds to the module's 16-bit output. Bypassed, the plug-in
// passes the front left and right inputs through unchanged from the sample
// at which the host switches it, and keeps encoding underneath, so that
// switching back continues the same stream. No latency, no tail; nothing
// depends on the sample rate. A stream starts afresh at setActive(true).
#pragma once

#include <atomic>
#include <cstdint>

#include "float_planes.h"

// The class's identifier, as the factory and moduleinfo.json give it: the
// four 32-bit words of the VST3 INLINE_UID form.
#define ZAV_VST3_CID_WORDS 0x3B084BFD, 0xD79C418B, 0x844B0263, 0x3D94AE58
#define ZAV_VST3_CID_TEXT "3B084BFDD79C418B844B02633D94AE58"

// The one parameter's identifier: the bypass switch, 0 or 1.
inline constexpr std::uint32_t VST3_PARAM_BYPASS = 0;

// The saved state, the same bytes on every system: "ZAV3", the layout's
// version as a little-endian 32-bit 1, and the bypass switch as a
// little-endian 32-bit 0 or 1.
inline constexpr std::int32_t VST3_STATE_SIZE = 12;
inline constexpr std::uint32_t VST3_STATE_VERSION = 1;

// One plug-in instance. Allocated once when the host creates it.
struct VST3_ENCODER {
    ENCODER_INSTANCE encoder;
    FLOAT_PLANES_SCRATCH scratch;
    // The processor's switch: process reads and writes it, setState (on
    // another thread) writes it.
    std::atomic<std::uint32_t> bypass;
    // The edit controller's value of the switch, 0.0 or 1.0.
    double controller_bypass;
    std::atomic<std::uint32_t> references;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Writes the state bytes for a switch.
//   bypass: in
//   bytes:  out, VST3_STATE_SIZE bytes
void write_vst3_state(bool bypass, unsigned char* bytes);

// Reads state bytes; false (and bypass untouched) unless they are
// VST3_STATE_SIZE bytes of the layout above.
//   bytes: in, size bytes
//   bypass: out
bool read_vst3_state(const unsigned char* bytes, std::int32_t size, bool& bypass);
