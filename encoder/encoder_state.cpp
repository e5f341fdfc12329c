// SPDX-License-Identifier: Zlib
#include "encoder_state.h"

#include <cstddef>
#include <cstring>

// Moves the state of a live context to and from a flat record, and compares such states by their
// bits. Capturing and restoring copy the same fields in opposite directions, so a field added to
// one belongs in the other and in the record. The comparisons copy floats into 32-bit words, XOR
// them in pairs and OR the results together, so a single differing bit leaves a nonzero total.
// Comparing two contexts captures both and then also checks their coefficient tables, which the
// record does not hold.
void capture_state(const ENCODER_CONTEXT& context, ENCODER_STATE& state) {
    std::memcpy(&state.memory, context.memory, sizeof state.memory);
    state.back_left_envelope = context.back_left_envelope;
    state.back_right_envelope = context.back_right_envelope;
    state.highpass_enabled = context.highpass_enabled;
    state.input_gain = context.input_gain;
}

void restore_state(const ENCODER_STATE& state, ENCODER_CONTEXT& context) {
    // This writes through context.memory, so the pointer must already lead to a whole
    // FILTER_MEMORY.
    std::memcpy(context.memory, &state.memory, sizeof state.memory);
    context.back_left_envelope = state.back_left_envelope;
    context.back_right_envelope = state.back_right_envelope;
    context.highpass_enabled = state.highpass_enabled;
    context.input_gain = state.input_gain;
}

bool same_state(const ENCODER_STATE& a, const ENCODER_STATE& b) {
    // the record has no padding (encoder_state.h): its 32-bit words are its
    // fields' bits (compared in place of memcmp, which the C library's link
    // may not bring)
    constexpr int WORDS = sizeof(ENCODER_STATE) / sizeof(std::uint32_t);
    std::uint32_t wa[WORDS], wb[WORDS];
    std::memcpy(wa, &a, sizeof wa);
    std::memcpy(wb, &b, sizeof wb);
    std::uint32_t differ = 0;
    // For example, 0.0f against -0.0f gives 0x00000000 ^ 0x80000000, which is nonzero, so they
    // differ; two NaNs with the same bits match.
    for (int k = 0; k < WORDS; ++k)
        differ |= wa[k] ^ wb[k];
    return differ == 0;
}

bool same_front_state(const ENCODER_CONTEXT& context, const ENCODER_STATE& state) {
    // the high-pass and low-pass histories, floats 12 to 25 of the memory
    constexpr std::size_t FRONT = offsetof(FILTER_MEMORY, highpass);
    // The memory is 104 bytes and FRONT is 48, which leaves 56 bytes, or 14 words.
    constexpr int WORDS = (sizeof(FILTER_MEMORY) - FRONT) / sizeof(std::uint32_t);
    std::uint32_t wa[WORDS], wb[WORDS];
    std::memcpy(wa, reinterpret_cast<const unsigned char*>(context.memory) + FRONT, sizeof wa);
    std::memcpy(wb, reinterpret_cast<const unsigned char*>(&state.memory) + FRONT, sizeof wb);
    std::uint32_t differ = 0;
    for (int k = 0; k < WORDS; ++k)
        differ |= wa[k] ^ wb[k];
    const float front[3] = {context.back_left_envelope, context.back_right_envelope,
                            context.input_gain};
    const float kept[3] = {state.back_left_envelope, state.back_right_envelope, state.input_gain};
    std::uint32_t fa[3], fb[3];
    std::memcpy(fa, front, sizeof fa);
    std::memcpy(fb, kept, sizeof fb);
    for (int k = 0; k < 3; ++k)
        differ |= fa[k] ^ fb[k];
    // highpass_enabled is an integer, so comparing its value already compares its bits.
    return differ == 0 && context.highpass_enabled == state.highpass_enabled;
}

namespace {

bool same_tables(const ENCODER_CONTEXT& a, const ENCODER_CONTEXT& b) {
    if (a.highpass_coefs != b.highpass_coefs || a.lowpass_coefs != b.lowpass_coefs)
        return false;
    // Row addresses are compared, not coefficients: equal values stored in two places count as
    // different.
    for (int k = 0; k < 6; ++k)
        if (a.left_splitter.section_coefs[k] != b.left_splitter.section_coefs[k] ||
            a.right_splitter.section_coefs[k] != b.right_splitter.section_coefs[k])
            return false;
    return true;
}

} // namespace

bool same_state(const ENCODER_CONTEXT& a, const ENCODER_CONTEXT& b) {
    ENCODER_STATE sa, sb;
    capture_state(a, sa);
    capture_state(b, sb);
    return same_state(sa, sb) && same_tables(a, b);
}
