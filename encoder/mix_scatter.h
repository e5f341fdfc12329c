// SPDX-License-Identifier: Zlib
// The one scatter of interleaved seven-input frames into the four mix
// buffers: front pair, centre and lfe, back pair, back centre. split_stream
// (a stream in STREAM_CHANNEL order) and every tool that routes a file's
// channels into the mix buffers go through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Channel order of an interleaved seven-channel stream, as the stand-in host
// and the test vectors store it.
enum STREAM_CHANNEL : int {
    STREAM_FRONT_LEFT = 0,
    STREAM_FRONT_RIGHT = 1,
    STREAM_CENTER = 2,
    STREAM_LFE = 3,
    STREAM_BACK_LEFT = 4,
    STREAM_BACK_RIGHT = 5,
    STREAM_BACK_CENTER = 6,
    STREAM_CHANNELS = 7,
};

// The four mix buffers, to be written: each pair at 2i, 2i + 1, the back
// centre at i (the layout of MIX_BUFFERS).
struct MIX_PLANES {
    std::int32_t* front;
    std::int32_t* center_lfe;
    std::int32_t* back;
    std::int32_t* back_center;
};

// Where each mix input finds its sample in a frame of channels samples:
// source[k] for STREAM_CHANNEL k, or -1 where no channel feeds it.
struct SCATTER_MAP {
    int channels;                // samples in one interleaved frame
    int source[STREAM_CHANNELS]; // the frame's sample for each input, or -1
};

// Writes count frames into planes, each input's sample brought onto the 2^26
// scale by scaled(sample). An input without a source is left as it is.
//   frames: in, count * map.channels samples
//   map:    in
//   count:  in, frames
//   planes: out, count frames of every fed input
//   scaled: in, SAMPLE -> std::int32_t
template <typename SAMPLE, typename SCALE>
void scatter_frames(const SAMPLE* frames, const SCATTER_MAP& map, std::int32_t count,
                    const MIX_PLANES& planes, SCALE scaled) {
    const int channels = map.channels;
    const int* sources = map.source;
    if (std::all_of(sources, sources + STREAM_CHANNELS, [](int c) { return c >= 0; })) {
        // every input fed (the usual 6.1 file): one pass over the frames, the
        // channel indices in locals (the stores could otherwise alias them)
        const int fl = sources[STREAM_FRONT_LEFT], fr = sources[STREAM_FRONT_RIGHT];
        const int c = sources[STREAM_CENTER], lfe = sources[STREAM_LFE];
        const int bl = sources[STREAM_BACK_LEFT], br = sources[STREAM_BACK_RIGHT];
        const int bc = sources[STREAM_BACK_CENTER];
        std::int32_t* front = planes.front;
        std::int32_t* center_lfe = planes.center_lfe;
        std::int32_t* back = planes.back;
        std::int32_t* back_center = planes.back_center;
        for (std::int32_t i = 0; i < count; ++i) {
            const SAMPLE* f = frames + static_cast<std::ptrdiff_t>(channels) * i;
            front[2 * i] = scaled(f[fl]);
            front[2 * i + 1] = scaled(f[fr]);
            center_lfe[2 * i] = scaled(f[c]);
            center_lfe[2 * i + 1] = scaled(f[lfe]);
            back[2 * i] = scaled(f[bl]);
            back[2 * i + 1] = scaled(f[br]);
            back_center[i] = scaled(f[bc]);
        }
        return;
    }
    struct TARGET {
        std::int32_t* base;
        int stride;
    };
    const TARGET targets[STREAM_CHANNELS] = {
        {planes.front, 2},          {planes.front + 1, 2}, {planes.center_lfe, 2},
        {planes.center_lfe + 1, 2}, {planes.back, 2},      {planes.back + 1, 2},
        {planes.back_center, 1},
    };
    for (int k = 0; k < STREAM_CHANNELS; ++k) {
        const int source = sources[k];
        if (source < 0)
            continue;
        const SAMPLE* in = frames + source;
        std::int32_t* out = targets[k].base;
        const int stride = targets[k].stride;
        for (std::int32_t i = 0; i < count; ++i)
            out[stride * i] = scaled(in[static_cast<std::ptrdiff_t>(channels) * i]);
    }
}

// A seven-channel stream in STREAM_CHANNEL order, every input fed.
inline constexpr SCATTER_MAP STREAM_ORDER = {STREAM_CHANNELS, {0, 1, 2, 3, 4, 5, 6}};

// split_stream's definition: the scatter of STREAM_ORDER frames as they are,
// which split_stream's paired copies are tested against.
inline void split_stream_reference(const std::int32_t* frames, std::int32_t count,
                                   const MIX_PLANES& planes) {
    scatter_frames(frames, STREAM_ORDER, count, planes, [](std::int32_t s) { return s; });
}
