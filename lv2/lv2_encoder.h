// SPDX-License-Identifier: Zlib
// The encoder as an LV2 plug-in: seven float audio inputs in the stream's
// channel order, two float audio outputs and the host's bypass switch (a
// control input designated lv2:enabled).
//
// Each input sample goes the way the module's samples go (float_planes.h):
// mix_sample brings it to the mixer's 2^26 scale, then the frame loop applies
// the input rule and encode_frame. The outputs are the encoder's float
// results, unrounded, so a 16-bit file rendered through the plug-in and
// rounded by output_sample gives what the module gives. Disabled, the plug-in
// passes the front left and right inputs through unchanged and keeps encoding
// underneath, so enabling it again continues the same stream. No latency; nothing depends on the
// sample rate, so every filter frequency scales with it (80 Hz at 44.1 kHz, 87 Hz at 48 kHz).
#pragma once

#include <cstdint>

#include "float_planes.h"

// The plug-in's URI, as zavostrel.ttl describes it.
#define ZAV_LV2_URI "urn:zavostrel:lv2:matrix-encoder"

// Port indices. The inputs follow STREAM_CHANNEL, so a host that maps a file's
// channels to input ports in index order (as lv2apply does) feeds a
// seven-channel FL FR C LFE BL BR BC file straight through.
enum LV2_PORT : std::uint32_t {
    LV2_PORT_FRONT_LEFT = STREAM_FRONT_LEFT,
    LV2_PORT_FRONT_RIGHT = STREAM_FRONT_RIGHT,
    LV2_PORT_CENTER = STREAM_CENTER,
    LV2_PORT_LFE = STREAM_LFE,
    LV2_PORT_BACK_LEFT = STREAM_BACK_LEFT,
    LV2_PORT_BACK_RIGHT = STREAM_BACK_RIGHT,
    LV2_PORT_BACK_CENTER = STREAM_BACK_CENTER,
    LV2_PORT_LEFT = STREAM_CHANNELS,
    LV2_PORT_RIGHT,
    LV2_PORT_ENABLED, // control input: above 0 encodes, 0 or below passes the front pair
    LV2_PORT_COUNT,
};
// zavostrel.ttl describes ports 0 to 9.
static_assert(STREAM_CHANNELS == 7 && LV2_PORT_COUNT == 10);

// Frames converted to mix-buffer form at a time inside run.
inline constexpr std::int32_t LV2_BLOCK = FLOAT_PLANES_BLOCK;

// One plug-in instance: its own encoder, the host's port buffers and the
// scratch that run fills. Allocated once at instantiate.
struct LV2_ENCODER {
    ENCODER_INSTANCE encoder;
    const float* inputs[STREAM_CHANNELS]; // indexed by LV2_PORT
    float* left;
    float* right;
    const float* enabled; // null: enabled
    FLOAT_PLANES_SCRATCH scratch;
};

// Sets every port unconnected and the encoder to silence.
//   plugin: out
void init_lv2_encoder(LV2_ENCODER& plugin);

// Records where the host keeps one port's samples; an unknown port is ignored.
//   port: in, an LV2_PORT
//   data: in, the host's buffer for it (null disconnects)
void connect_lv2_port(LV2_ENCODER& plugin, std::uint32_t port, void* data);

// Encodes sample_count frames from the input ports into the output ports,
// LV2_BLOCK frames at a time; all inputs of a block are read before its
// outputs are written, so outputs may share buffers with inputs. With the
// enabled port at 0 or below (as read at the start of the run) the outputs
// are the front left and right inputs unchanged, and the encoder advances
// all the same. Does nothing while an audio port is unconnected. Allocates nothing. Runs in the
// encoder's floating-point environment whatever the host's thread has set, and hands the host's
// back exactly.
//   plugin:       in/out, the encoder advances by sample_count frames
//   sample_count: in, frames in every port buffer
void run_lv2_encoder(LV2_ENCODER& plugin, std::uint32_t sample_count);
