// SPDX-License-Identifier: Zlib
// An instance's state as one record of its own: what the encoding of the next
// frame reads from the instance besides the coefficient tables. Two instances
// whose records are equal bit for bit, with the same coefficient tables, give
// the same output and the same state on every input from there on: each step
// is a function of the state and the frame alone.
//
// The comparison is of these fields, not of the instance's bytes: an
// ENCODER_INSTANCE also holds pointers into itself (the memory and the two
// splitter histories), which differ between two instances in the same state,
// and padding. It is bit for bit rather than by value: -0.0 and 0.0 compare
// equal as floats but are different states (a section's output keeps the sign
// of a zero sum), and bitwise equality is what makes the futures the same.
#pragma once

#include <cstdint>

#include "instance.h"

// 120 bytes, no padding, so that equal records are equal bytes.
struct ENCODER_STATE {
    FILTER_MEMORY memory;     // the 26 histories
    float back_left_envelope; // the steering envelopes
    float back_right_envelope;
    std::int32_t highpass_enabled; // the two settings the step reads
    float input_gain;
};
static_assert(sizeof(ENCODER_STATE) == 120);
static_assert(sizeof(ENCODER_STATE) ==
              sizeof(FILTER_MEMORY) + 3 * sizeof(float) + sizeof(std::int32_t));

// The state of context (its histories read through context.memory).
void capture_state(const ENCODER_CONTEXT& context, ENCODER_STATE& state);

// Puts state into context and the memory it points to; the pointers stay.
void restore_state(const ENCODER_STATE& state, ENCODER_CONTEXT& context);

// Whether the two records are equal bit for bit.
bool same_state(const ENCODER_STATE& a, const ENCODER_STATE& b);

// Whether the part of the state that encode_front_half advances (the biquad
// histories and the envelopes) and reads (the two settings) is, in context,
// bit for bit that part of state. It reads nothing that encode_back_half
// writes, so it may run while another thread runs the back half on context.
// Equal states are equal here; the converse needs the splitter histories too.
bool same_front_state(const ENCODER_CONTEXT& context, const ENCODER_STATE& state);

// Whether two instances continue identically: equal state records and the
// same coefficient tables (the biquads' and every splitter section's row).
bool same_state(const ENCODER_CONTEXT& a, const ENCODER_CONTEXT& b);
