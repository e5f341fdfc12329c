// SPDX-License-Identifier: Zlib
#include "lv2_encoder.h"

#include <cstdlib>
#include <lv2/core/lv2.h>

void init_lv2_encoder(LV2_ENCODER& plugin) {
    for (const float*& input : plugin.inputs)
        input = nullptr;
    plugin.left = nullptr;
    plugin.right = nullptr;
    plugin.enabled = nullptr;
    init_instance(plugin.encoder);
}

void connect_lv2_port(LV2_ENCODER& plugin, std::uint32_t port, void* data) {
    if (port < static_cast<std::uint32_t>(STREAM_CHANNELS))
        plugin.inputs[port] = static_cast<const float*>(data);
    else if (port == LV2_PORT_LEFT)
        plugin.left = static_cast<float*>(data);
    else if (port == LV2_PORT_RIGHT)
        plugin.right = static_cast<float*>(data);
    else if (port == LV2_PORT_ENABLED)
        plugin.enabled = static_cast<const float*>(data);
}

void run_lv2_encoder(LV2_ENCODER& plugin, std::uint32_t sample_count) {
    if (plugin.left == nullptr || plugin.right == nullptr)
        return;
    for (const float* input : plugin.inputs)
        if (input == nullptr)
            return;
    // Not "!(x > 0)": a NaN switch leaves the plug-in on.
    const bool bypass = plugin.enabled != nullptr && *plugin.enabled <= 0.0f;
    encode_float_planes(plugin.encoder, plugin.scratch, plugin.inputs, sample_count, plugin.left,
                        plugin.right, bypass);
}

namespace {

// The LV2 entry points: thin casts from the host's handle to the record.

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    // The record is plain data; calloc gives it storage without constructors.
    auto* plugin = static_cast<LV2_ENCODER*>(std::calloc(1, sizeof(LV2_ENCODER)));
    if (plugin != nullptr)
        init_lv2_encoder(*plugin);
    return plugin;
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data) {
    connect_lv2_port(*static_cast<LV2_ENCODER*>(instance), port, data);
}

// Back to silence: every history and envelope as in a new instance.
void activate(LV2_Handle instance) {
    init_instance(static_cast<LV2_ENCODER*>(instance)->encoder);
}

void run(LV2_Handle instance, std::uint32_t sample_count) {
    run_lv2_encoder(*static_cast<LV2_ENCODER*>(instance), sample_count);
}

void cleanup(LV2_Handle instance) {
    std::free(instance);
}

const void* extension_data(const char*) {
    return nullptr;
}

constexpr LV2_Descriptor descriptor = {
    ZAV_LV2_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data,
};

} // namespace

// The descriptor table the host reads through lv2_descriptor.
static_assert(sizeof(LV2_Descriptor) == 8 * sizeof(void*));

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
