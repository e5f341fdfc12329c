// SPDX-License-Identifier: Zlib
#include "instance.h"

#include <cstring>

// Builds an instance whose pointers lead to its own histories and to shared coefficient tables,
// and copies one by building fresh pointers before taking over the running state. Clearing comes
// first, so every setting has to follow the two memsets.
void init_encoder(FILTER_MEMORY& memory, ENCODER_CONTEXT& context) {
    std::memset(&memory, 0, sizeof memory);
    std::memset(&context, 0, sizeof context);
    context.highpass_enabled = 1;
    context.input_gain = MIX_GAIN;
    context.memory = &memory;
    context.left_splitter.history = memory.left_allpass;
    context.right_splitter.history = memory.right_allpass;
    for (int k = 0; k < 6; ++k) {
        context.left_splitter.section_coefs[k] = &ALLPASS_COEFS[k];
        context.right_splitter.section_coefs[k] = &ALLPASS_COEFS[k];
    }
    context.highpass_coefs = HIGHPASS_COEFS;
    context.lowpass_coefs = LOWPASS_COEFS;
}

void init_instance(ENCODER_INSTANCE& instance) {
    init_encoder(instance.memory, instance.context);
}

void copy_instance(const ENCODER_INSTANCE& source, ENCODER_INSTANCE& target) {
    // Source and target must be different objects, since this clears target before source is read.
    init_instance(target);
    target.memory = source.memory;
    target.context.highpass_enabled = source.context.highpass_enabled;
    target.context.back_left_envelope = source.context.back_left_envelope;
    target.context.back_right_envelope = source.context.back_right_envelope;
}
