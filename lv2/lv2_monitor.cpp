// SPDX-License-Identifier: Zlib
#include "lv2_monitor.h"

#include <cstdlib>
#include <lv2/core/lv2.h>

#include "fp_environment.h"

// Puts the monitor decoder behind LV2's C callbacks, once for each output layout. The descriptor
// the host picks fixes the layout at instantiation, and the layout then decides how ports are
// numbered and how many outputs a run needs. Connecting a port only stores the host's pointer;
// each run reads the switches and writes audio, latency and display through those pointers.
// Activation resets the decoding state but leaves the layout and the pointers alone.
void init_lv2_monitor(LV2_MONITOR& plugin, std::int32_t layout) {
    init_monitor(plugin.monitor, DECODE_ACTIVE);
    plugin.layout = layout;
    plugin.inputs[0] = plugin.inputs[1] = nullptr;
    for (float*& output : plugin.outputs)
        output = nullptr;
    plugin.passive = nullptr;
    plugin.enabled = nullptr;
    plugin.latency = nullptr;
    plugin.direction = nullptr;
    plugin.dominance = nullptr;
}

void connect_lv2_monitor_port(LV2_MONITOR& plugin, std::uint32_t port, void* data) {
    // The first control follows the last output, so its index depends on the layout: 2 + 7 = 9 for
    // 6.1, 2 + 6 = 8 for 5.1. Port 8 is therefore the back centre output in one plug-in and the
    // passive switch in the other.
    const std::uint32_t controls = lv2_monitor_port(plugin.layout, LV2_MONITOR_PASSIVE);
    if (port == LV2_MONITOR_LEFT || port == LV2_MONITOR_RIGHT)
        plugin.inputs[port] = static_cast<const float*>(data);
    else if (port >= LV2_MONITOR_FIRST_OUTPUT && port < controls)
        plugin.outputs[port - LV2_MONITOR_FIRST_OUTPUT] = static_cast<float*>(data);
    else if (port == controls + LV2_MONITOR_PASSIVE)
        plugin.passive = static_cast<const float*>(data);
    else if (port == controls + LV2_MONITOR_ENABLED)
        plugin.enabled = static_cast<const float*>(data);
    else if (port == controls + LV2_MONITOR_LATENCY)
        plugin.latency = static_cast<float*>(data);
    else if (port == controls + LV2_MONITOR_DIRECTION)
        plugin.direction = static_cast<float*>(data);
    else if (port == controls + LV2_MONITOR_DOMINANCE)
        plugin.dominance = static_cast<float*>(data);
}

void run_lv2_monitor(LV2_MONITOR& plugin, std::uint32_t sample_count) {
    // Written ahead of the early returns, so a host can learn the latency before it connects any
    // audio.
    if (plugin.latency != nullptr)
        *plugin.latency = static_cast<float>(DECODER_LATENCY);
    if (plugin.inputs[0] == nullptr || plugin.inputs[1] == nullptr)
        return;
    // Only the layout's own outputs are required; in 5.1 the seventh pointer stays null.
    for (std::int32_t c = 0; c < plugin.layout; ++c)
        if (plugin.outputs[c] == nullptr)
            return;
    // Exactly 0.5 selects passive here and enabled below; a NaN fails both comparisons, giving
    // active and enabled.
    const std::int32_t mode =
        plugin.passive != nullptr && *plugin.passive >= 0.5f ? DECODE_PASSIVE : DECODE_ACTIVE;
    const bool bypassed = plugin.enabled != nullptr && *plugin.enabled < 0.5f;
    {
        // The host's rounding mode or flush-to-zero would change the decode.
        ENCODER_FP_SCOPE fp;
        run_monitor(plugin.monitor, plugin.inputs[0], plugin.inputs[1], plugin.outputs,
                    plugin.layout, mode, bypassed, sample_count);
    }
    // Read after the decode, so the display shows the state at the end of this run.
    const MONITOR_STEERING steering = monitor_steering(plugin.monitor);
    if (plugin.direction != nullptr)
        *plugin.direction = steering.angle;
    if (plugin.dominance != nullptr)
        *plugin.dominance = steering.dominance;
}

namespace {

LV2_Handle instantiate_layout(std::int32_t layout) {
    // Plain data; calloc gives it storage without constructors.
    auto* plugin = static_cast<LV2_MONITOR*>(std::calloc(1, sizeof(LV2_MONITOR)));
    // A failed allocation returns null, which tells the host that instantiation failed.
    if (plugin != nullptr)
        init_lv2_monitor(*plugin, layout);
    return plugin;
}

LV2_Handle instantiate_6_1(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return instantiate_layout(MONITOR_6_1);
}

LV2_Handle instantiate_5_1(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return instantiate_layout(MONITOR_5_1);
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data) {
    connect_lv2_monitor_port(*static_cast<LV2_MONITOR*>(instance), port, data);
}

// Back to silence, keeping the connections.
void activate(LV2_Handle instance) {
    LV2_MONITOR& plugin = *static_cast<LV2_MONITOR*>(instance);
    init_monitor(plugin.monitor, plugin.monitor.decoder.mode);
}

void run(LV2_Handle instance, std::uint32_t sample_count) {
    run_lv2_monitor(*static_cast<LV2_MONITOR*>(instance), sample_count);
}

void cleanup(LV2_Handle instance) {
    // Pairs with the calloc in instantiate_layout; no destructor runs.
    std::free(instance);
}

const void* extension_data(const char*) {
    return nullptr;
}

constexpr LV2_Descriptor descriptors[] = {
    {ZAV_LV2_MONITOR_URI, instantiate_6_1, connect_port, activate, run, nullptr, cleanup,
     extension_data},
    {ZAV_LV2_MONITOR_5_1_URI, instantiate_5_1, connect_port, activate, run, nullptr, cleanup,
     extension_data},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    // Hosts count up from 0 until they get null, so the bound must match the table's length.
    return index < 2 ? &descriptors[index] : nullptr;
}
