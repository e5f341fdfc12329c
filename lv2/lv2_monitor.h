// SPDX-License-Identifier: Zlib
// The decoder as an LV2 monitor plug-in: the encoder's two channels in, 6.1
// out (front left, front right, centre, LFE, back left, back right, back
// centre), with a passive/active switch, the host's bypass (lv2:enabled) and
// the decoder's fixed latency reported on the latency port.
//
// The outputs are decode_block's on the same samples, at any run length.
// Bypassed, the left and right inputs come out of the front left and right,
// delayed by the same latency so that an A/B switch stays aligned, and the
// other outputs are silent; the decoder keeps running underneath, so that
// switching back finds its steering settled. A change of the bypass fades
// from one to the other over LV2_MONITOR_FADE frames; a change of mode needs
// no fade, since the decoder's overlapping spectra already blend the two over
// one FFT_SIZE window.
#pragma once

#include <cstdint>

#include "matrix_decoder.h"

// The plug-in's URI, as zavostrel-monitor.ttl describes it.
#define ZAV_LV2_MONITOR_URI "urn:zavostrel:lv2:matrix-monitor"

enum LV2_MONITOR_PORT : std::uint32_t {
    LV2_MONITOR_LEFT = 0,
    LV2_MONITOR_RIGHT = 1,
    LV2_MONITOR_FIRST_OUTPUT = 2, // DECODED_CHANNEL order from here
    LV2_MONITOR_PASSIVE = LV2_MONITOR_FIRST_OUTPUT + DECODED_CHANNELS, // 1: passive, 0: active
    LV2_MONITOR_ENABLED,                                               // 0: bypassed
    LV2_MONITOR_LATENCY,                                               // out: frames
    LV2_MONITOR_PORT_COUNT,
};
// zavostrel-monitor.ttl describes ports 0 to 11.
static_assert(LV2_MONITOR_PORT_COUNT == 12);

// Frames decoded at a time inside run.
inline constexpr std::int32_t LV2_MONITOR_BLOCK = 256;
// Frames of the linear fade between bypass and decode (10.7 ms at 48 kHz).
inline constexpr std::int32_t LV2_MONITOR_FADE = 512;

// One instance, allocated once at instantiate.
struct LV2_MONITOR {
    MATRIX_DECODER decoder;
    const float* inputs[2];
    float* outputs[DECODED_CHANNELS];
    const float* passive;
    const float* enabled;
    float* latency;
    std::int32_t delay_position;
    std::int32_t
        fade; // 0 bypassed .. LV2_MONITOR_FADE decoding; the decode's weight is fade / FADE
    float delay[DECODER_LATENCY][2]; // the bypass's copy of the inputs
    float stereo[2 * LV2_MONITOR_BLOCK];
    float decoded[DECODED_CHANNELS * LV2_MONITOR_BLOCK];
};

// Sets every port unconnected and the decoder to silence, active.
//   plugin: out
void init_lv2_monitor(LV2_MONITOR& plugin);

// Records where the host keeps one port's data; an unknown port is ignored.
void connect_lv2_monitor_port(LV2_MONITOR& plugin, std::uint32_t port, void* data);

// Decodes sample_count frames from the two inputs into the seven outputs,
// LV2_MONITOR_BLOCK frames at a time (inputs of a block read before its
// outputs are written, so buffers may be shared), and writes the latency.
// Does nothing while an audio port is unconnected; an unconnected switch
// counts as active and enabled. Allocates nothing.
//   plugin:       in/out, the decoder advances by sample_count frames
//   sample_count: in, frames in every port buffer
void run_lv2_monitor(LV2_MONITOR& plugin, std::uint32_t sample_count);
