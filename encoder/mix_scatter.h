// SPDX-License-Identifier: Zlib
// The one scatter of interleaved seven-input frames into the four mix
// buffers: front pair, centre and lfe, back pair, back centre. split_stream
// (a stream in STREAM_CHANNEL order) and every tool that routes a file's
// channels into the mix buffers go through it.
#pragma once

#include <emmintrin.h>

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

// 16-bit samples as a 16-bit PCM file stores them, each s onto the 2^26 scale
// as s * 2^11 (what the 32-bit read, s * 2^16, shifted by 5 gives): exactly
// scatter_frames with that scale. Where every input is fed from a frame of at
// most eight samples (a 6.1 or 7.1 file), eight frames at a time in SSE2: one
// 16-byte load a frame, an 8 x 8 transpose that gives each of a frame's
// samples a vector of its own over the eight frames, and each mix buffer's
// samples interleaved and widened from there (x * 2^16 shifted by 5). The
// frames that a load would read beyond, and any other map, go through
// scatter_frames.
inline void scatter_pcm16(const std::int16_t* frames, const SCATTER_MAP& map, std::int32_t count,
                          const MIX_PLANES& planes) {
    const auto scaled = [](std::int16_t s) { return static_cast<std::int32_t>(s) * 2048; };
    const int channels = map.channels;
    const int* src = map.source;
    std::int32_t done = 0;
    if (channels >= 1 && channels <= 8 &&
        std::all_of(src, src + STREAM_CHANNELS, [](int c) { return c >= 0; })) {
        const auto stride = static_cast<std::ptrdiff_t>(channels);
        const __m128i zero = _mm_setzero_si128();
        const auto widened = [&](__m128i pairs, bool high) {
            return _mm_srai_epi32(
                high ? _mm_unpackhi_epi16(zero, pairs) : _mm_unpacklo_epi16(zero, pairs), 5);
        };
        const auto store_pairs = [&](std::int32_t* out, __m128i x, __m128i y) {
            const __m128i lo = _mm_unpacklo_epi16(x, y), hi = _mm_unpackhi_epi16(x, y);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), widened(lo, false));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), widened(lo, true));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), widened(hi, false));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), widened(hi, true));
        };
        // the group's last load, of frame done + 7, reads samples up to
        // (done + 7) * channels + 8, which must lie within the frames
        for (; (static_cast<std::int64_t>(done) + 7) * channels + 8 <=
               static_cast<std::int64_t>(count) * channels;
             done += 8) {
            const std::int16_t* f = frames + stride * done;
            __m128i r[8];
            for (int i = 0; i < 8; ++i)
                r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + stride * i));
            // frames i, i + 1 interleaved; then four frames; then all eight
            __m128i a[8], b[8], ch[8];
            for (int i = 0; i < 4; ++i) {
                a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);     // samples 0-3
                a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]); // samples 4-7
            }
            for (int h = 0; h < 2; ++h) {
                b[4 * h] = _mm_unpacklo_epi32(a[4 * h], a[4 * h + 2]);         // samples 0, 1
                b[4 * h + 1] = _mm_unpackhi_epi32(a[4 * h], a[4 * h + 2]);     // 2, 3
                b[4 * h + 2] = _mm_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]); // 4, 5
                b[4 * h + 3] = _mm_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]); // 6, 7
            }
            for (int k = 0; k < 4; ++k) {
                ch[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
                ch[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
            }
            const auto at = static_cast<std::ptrdiff_t>(done);
            store_pairs(planes.front + 2 * at, ch[src[STREAM_FRONT_LEFT]],
                        ch[src[STREAM_FRONT_RIGHT]]);
            store_pairs(planes.center_lfe + 2 * at, ch[src[STREAM_CENTER]], ch[src[STREAM_LFE]]);
            store_pairs(planes.back + 2 * at, ch[src[STREAM_BACK_LEFT]],
                        ch[src[STREAM_BACK_RIGHT]]);
            const __m128i bc = ch[src[STREAM_BACK_CENTER]];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.back_center + at),
                             widened(bc, false));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.back_center + at + 4),
                             widened(bc, true));
        }
    }
    const auto at = static_cast<std::ptrdiff_t>(done);
    scatter_frames(frames + static_cast<std::ptrdiff_t>(channels) * at, map, count - done,
                   {planes.front + 2 * at, planes.center_lfe + 2 * at, planes.back + 2 * at,
                    planes.back_center + at},
                   scaled);
}
