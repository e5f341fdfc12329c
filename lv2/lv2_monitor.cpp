// SPDX-License-Identifier: Zlib
#include "lv2_monitor.h"

#include <cstdlib>
#include <lv2/core/lv2.h>

#include "fp_environment.h"

void init_lv2_monitor(LV2_MONITOR& plugin) {
    init_decoder(plugin.decoder, DECODE_ACTIVE);
    plugin.inputs[0] = plugin.inputs[1] = nullptr;
    for (float*& output : plugin.outputs)
        output = nullptr;
    plugin.passive = nullptr;
    plugin.enabled = nullptr;
    plugin.latency = nullptr;
    plugin.delay_position = 0;
    plugin.fade = LV2_MONITOR_FADE;
    for (auto& frame : plugin.delay)
        frame[0] = frame[1] = 0.0f;
}

void connect_lv2_monitor_port(LV2_MONITOR& plugin, std::uint32_t port, void* data) {
    if (port == LV2_MONITOR_LEFT || port == LV2_MONITOR_RIGHT)
        plugin.inputs[port] = static_cast<const float*>(data);
    else if (port >= LV2_MONITOR_FIRST_OUTPUT && port < LV2_MONITOR_PASSIVE)
        plugin.outputs[port - LV2_MONITOR_FIRST_OUTPUT] = static_cast<float*>(data);
    else if (port == LV2_MONITOR_PASSIVE)
        plugin.passive = static_cast<const float*>(data);
    else if (port == LV2_MONITOR_ENABLED)
        plugin.enabled = static_cast<const float*>(data);
    else if (port == LV2_MONITOR_LATENCY)
        plugin.latency = static_cast<float*>(data);
}

namespace {

[[gnu::noinline]] void decode_ports(LV2_MONITOR& plugin, std::uint32_t sample_count) {
    plugin.decoder.mode =
        plugin.passive != nullptr && *plugin.passive >= 0.5f ? DECODE_PASSIVE : DECODE_ACTIVE;
    const bool bypassed = plugin.enabled != nullptr && *plugin.enabled < 0.5f;
    for (std::uint32_t done = 0; done < sample_count;) {
        const std::uint32_t remaining = sample_count - done;
        const std::int32_t n = remaining < static_cast<std::uint32_t>(LV2_MONITOR_BLOCK)
                                   ? static_cast<std::int32_t>(remaining)
                                   : LV2_MONITOR_BLOCK;
        for (std::int32_t i = 0; i < n; ++i) {
            plugin.stereo[2 * i] = plugin.inputs[0][done + i];
            plugin.stereo[2 * i + 1] = plugin.inputs[1][done + i];
        }
        decode_block(plugin.decoder, plugin.stereo, plugin.decoded, n);
        for (std::int32_t i = 0; i < n; ++i) {
            // The delay line gives the input of DECODER_LATENCY frames ago.
            float* slot = plugin.delay[plugin.delay_position];
            const float left = slot[0], right = slot[1];
            slot[0] = plugin.stereo[2 * i];
            slot[1] = plugin.stereo[2 * i + 1];
            plugin.delay_position = (plugin.delay_position + 1) % DECODER_LATENCY;
            if (bypassed && plugin.fade > 0)
                --plugin.fade;
            else if (!bypassed && plugin.fade < LV2_MONITOR_FADE)
                ++plugin.fade;
            const float wet = static_cast<float>(plugin.fade) / LV2_MONITOR_FADE;
            const float* frame = plugin.decoded + DECODED_CHANNELS * i;
            for (int c = 0; c < DECODED_CHANNELS; ++c) {
                const float dry =
                    c == DECODED_FRONT_LEFT ? left : (c == DECODED_FRONT_RIGHT ? right : 0.0f);
                plugin.outputs[c][done + i] = wet * frame[c] + (1.0f - wet) * dry;
            }
        }
        done += static_cast<std::uint32_t>(n);
    }
}

} // namespace

void run_lv2_monitor(LV2_MONITOR& plugin, std::uint32_t sample_count) {
    if (plugin.latency != nullptr)
        *plugin.latency = static_cast<float>(DECODER_LATENCY);
    if (plugin.inputs[0] == nullptr || plugin.inputs[1] == nullptr)
        return;
    for (const float* output : plugin.outputs)
        if (output == nullptr)
            return;
    // The host's rounding mode or flush-to-zero would change the decode.
    ENCODER_FP_SCOPE fp;
    decode_ports(plugin, sample_count);
}

namespace {

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    // Plain data; calloc gives it storage without constructors.
    auto* plugin = static_cast<LV2_MONITOR*>(std::calloc(1, sizeof(LV2_MONITOR)));
    if (plugin != nullptr)
        init_lv2_monitor(*plugin);
    return plugin;
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data) {
    connect_lv2_monitor_port(*static_cast<LV2_MONITOR*>(instance), port, data);
}

// Back to silence, keeping the connections.
void activate(LV2_Handle instance) {
    LV2_MONITOR& plugin = *static_cast<LV2_MONITOR*>(instance);
    init_decoder(plugin.decoder, plugin.decoder.mode);
    plugin.delay_position = 0;
    plugin.fade = LV2_MONITOR_FADE;
    for (auto& frame : plugin.delay)
        frame[0] = frame[1] = 0.0f;
}

void run(LV2_Handle instance, std::uint32_t sample_count) {
    run_lv2_monitor(*static_cast<LV2_MONITOR*>(instance), sample_count);
}

void cleanup(LV2_Handle instance) {
    std::free(instance);
}

const void* extension_data(const char*) {
    return nullptr;
}

constexpr LV2_Descriptor descriptor = {
    ZAV_LV2_MONITOR_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
