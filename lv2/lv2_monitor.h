// SPDX-License-Identifier: Zlib
// The decoder as LV2 monitor plug-ins, two in one binary: the encoder's two
// channels in, and 6.1 out (front left, front right, centre, LFE, back left,
// back right, back centre) or 5.1 out (the same without the back centre,
// which is folded into back left and right), with a passive/active switch,
// the host's bypass (lv2:enabled), the decoder's fixed latency reported on
// the latency port and the steering display on two output control ports.
//
// The outputs are run_monitor's (monitor.h) on the same samples, at any run
// length: decode_block's while enabled, the delayed input on the front pair
// while bypassed, with a fade between. The switches take effect from the
// start of the run that sees them; the display is written at the end of
// every run.
#pragma once

#include <cstdint>

#include "monitor.h"

// The plug-ins' URIs, as zavostrel-monitor.ttl and zavostrel-monitor-5-1.ttl
// describe them: lv2_descriptor's index 0 and 1.
#define ZAV_LV2_MONITOR_URI "urn:zavostrel:lv2:matrix-monitor"
#define ZAV_LV2_MONITOR_5_1_URI "urn:zavostrel:lv2:matrix-monitor-5-1"

// Ports: the two inputs, the layout's outputs (MONITOR_LAYOUT order), then
// the controls in LV2_MONITOR_CONTROL order.
inline constexpr std::uint32_t LV2_MONITOR_LEFT = 0;
inline constexpr std::uint32_t LV2_MONITOR_RIGHT = 1;
inline constexpr std::uint32_t LV2_MONITOR_FIRST_OUTPUT = 2;

enum LV2_MONITOR_CONTROL : std::uint32_t {
    LV2_MONITOR_PASSIVE = 0,   // in: 1 passive, 0 active
    LV2_MONITOR_ENABLED = 1,   // in: 0 bypassed
    LV2_MONITOR_LATENCY = 2,   // out: frames
    LV2_MONITOR_DIRECTION = 3, // out: the steering's angle, degrees
    LV2_MONITOR_DOMINANCE = 4, // out: the steering's dominance, 0 to 1
    LV2_MONITOR_CONTROLS = 5,
};

// A control's port index in a layout's plug-in.
constexpr std::uint32_t lv2_monitor_port(std::int32_t layout, LV2_MONITOR_CONTROL control) {
    return LV2_MONITOR_FIRST_OUTPUT + static_cast<std::uint32_t>(layout) + control;
}
// The Turtle files describe ports 0 to 13 and 0 to 12.
static_assert(lv2_monitor_port(MONITOR_6_1, LV2_MONITOR_CONTROLS) == 14);
static_assert(lv2_monitor_port(MONITOR_5_1, LV2_MONITOR_CONTROLS) == 13);

// One instance, allocated once at instantiate.
struct LV2_MONITOR {
    DECODER_MONITOR monitor;
    std::int32_t layout; // MONITOR_6_1 or MONITOR_5_1
    const float* inputs[2];
    float* outputs[DECODED_CHANNELS]; // the first layout of them
    const float* passive;
    const float* enabled;
    float* latency;
    float* direction;
    float* dominance;
};

// Sets every port unconnected and the decoder to silence, active.
//   plugin: out
//   layout: in, MONITOR_6_1 or MONITOR_5_1
void init_lv2_monitor(LV2_MONITOR& plugin, std::int32_t layout);

// Records where the host keeps one port's data; an unknown port is ignored.
void connect_lv2_monitor_port(LV2_MONITOR& plugin, std::uint32_t port, void* data);

// Decodes sample_count frames from the two inputs into the outputs, writes
// the latency and the display. Does nothing but report latency while an
// audio port is unconnected; an unconnected switch counts as active and
// enabled. Allocates nothing.
//   plugin:       in/out, the decoder advances by sample_count frames
//   sample_count: in, frames in every port buffer
void run_lv2_monitor(LV2_MONITOR& plugin, std::uint32_t sample_count);
