// SPDX-License-Identifier: Zlib
// The encoder instance: the records one driver's encoder lives in, and the
// routine that gives a new instance its starting values.
//
// An instance is three blocks: the DRIVER_STATE handle, the ENCODER_CONTEXT
// (settings, splitter descriptors, coefficient pointers, steering envelopes)
// and the FILTER_MEMORY (every filter history). Instances share only the
// read-only coefficient tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters.h"
#include "float_bits.h"

// 0.71 as stored (0.709999979): the fold-down, own-side and fixed cross gain.
inline constexpr float MIX_GAIN = float_from_bits(0x3F35C28F);

struct HOST_DRIVER; // the host's driver record; only the post-mix entry reads it

// The 26 filter histories of one instance, 104 bytes, all 0.0 when created.
struct FILTER_MEMORY {
    float left_allpass[6];      // floats 0-5: left_splitter, sections 1-6
    float right_allpass[6];     // floats 6-11: right_splitter, sections 1-6
    BIQUAD_HISTORY highpass[6]; // floats 12-23: indexed by HIGHPASS_CHANNEL
    BIQUAD_HISTORY lowpass;     // floats 24-25: the lfe low-pass
};
static_assert(sizeof(FILTER_MEMORY) == 104);
static_assert(offsetof(FILTER_MEMORY, right_allpass) == 6 * sizeof(float));
static_assert(offsetof(FILTER_MEMORY, highpass) == 12 * sizeof(float));
static_assert(offsetof(FILTER_MEMORY, lowpass) == 24 * sizeof(float));

// Which pair of FILTER_MEMORY::highpass serves which channel.
enum HIGHPASS_CHANNEL : int {
    HP_FRONT_LEFT = 0,
    HP_FRONT_RIGHT = 1,
    HP_CENTER = 2,
    HP_BACK_LEFT = 3,
    HP_BACK_RIGHT = 4,
    HP_BACK_CENTER = 5,
};

struct ENCODER_CONTEXT {
    std::int32_t highpass_enabled; // non-zero: run the six high-pass sections
    float input_gain;              // 0.709999979 (0x3F35C28F), applied to all seven inputs
    FILTER_MEMORY* memory;         // the instance's histories
    PHASE_SPLITTER left_splitter;  // history: memory floats 0-5
    PHASE_SPLITTER right_splitter; // history: memory floats 6-11
    const float* highpass_coefs;   // HIGHPASS_COEFS
    const float* lowpass_coefs;    // LOWPASS_COEFS
    float back_left_envelope;      // steering envelopes, within [0, 1]
    float back_right_envelope;
};

// The handle the host holds for an instance.
struct DRIVER_STATE {
    HOST_DRIVER* host_driver;     // stored without inspection
    ENCODER_CONTEXT* context;     // owned
    FILTER_MEMORY* filter_memory; // owned
};

// Zeroes both blocks (the allocator is not relied on to clear them), then sets
// the gain, the high-pass flag, the memory and history views and the
// coefficient pointers.
//   memory:  out, every history 0.0
//   context: out, fully initialised, pointing into memory
void init_encoder(FILTER_MEMORY& memory, ENCODER_CONTEXT& context);

// A self-contained instance for tools that own their memory: the context and
// the histories it points into, side by side.
struct ENCODER_INSTANCE {
    ENCODER_CONTEXT context;
    FILTER_MEMORY memory;
};

// init_encoder on the instance's own two records.
void init_instance(ENCODER_INSTANCE& instance);

// Makes target continue exactly where source stands: same histories and
// envelopes, with target's pointers aimed at its own memory.
void copy_instance(const ENCODER_INSTANCE& source, ENCODER_INSTANCE& target);
