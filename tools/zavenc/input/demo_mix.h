// SPDX-License-Identifier: Zlib
// The built-in 6.1 example of zavenc --demo: twelve seconds at 48 kHz of a
// chime that travels twice around the six full-range speakers (centre, front
// right, back right, back centre, back left, front left), one speaker per
// second, panned with constant power between neighbours, over a 45 Hz pulse
// on the LFE channel every 1.5 seconds. Samples are 16-bit values times 2^11,
// as a 16-bit 6.1 file would deliver them.
#pragma once

#include <cstdint>

#include "audio_input.h"

inline constexpr int DEMO_RATE = 48000;
inline constexpr std::int64_t DEMO_FRAMES = 12 * DEMO_RATE;

struct DEMO_MIX {
    std::int64_t position; // next frame
};

// Fills the next block of the example into mix (every input written).
//   demo:  in/out
//   mix:   out
//   count: in, frames wanted, at most mix.capacity
// Returns the frames written, 0 after the end.
std::int32_t demo_block(DEMO_MIX& demo, MIX_STORAGE& mix, std::int32_t count);
