// Writes the reference vector pair:
//   mix_input.raw   96 000 frames at 48 kHz (2 s), seven channels interleaved
//                   FL FR C LFE BL BR BC, little-endian 32-bit, 2^26 full scale
//   mix_output.raw  its encoding, little-endian 16-bit stereo, interleaved
//
// Usage: make_vectors INPUT_PATH OUTPUT_PATH
//
// The input is fixed and seeded: silence, full-scale square waves that
// saturate every stage, white noise at the mix buffers' full resolution (off
// the 16-bit grid of multiples of 2^11), a slow noise pan from back left to
// back right, the input rule's thresholds and extremes (samples on either
// side of -2^26 and of 2^26 - 2^11, +-2^26, the 32-bit limits, zero and
// single steps), quiet noise of a few 16-bit steps, and a silent tail. The
// squares are 16-bit values times 2^11; everything else takes any value.
//
// The same input given as floats, s / 2^26, encodes to the same output (the
// float forms of the C interface and its example rely on it): the float of s
// is s rounded to 24 significant bits, which the input rule rounds to anyway.
// The one exception is 67106813 to 67106815, just below the upper threshold,
// which a float rounds onto it (to full scale, where the rule gives 1 - 2^-15):
// the generator keeps every sample out of that range, and the sample rules'
// unit tests cover it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream_encoder.h"

namespace {

constexpr int RATE = 48000;
constexpr int FRAMES = 2 * RATE;

// xorshift32: a fixed, portable sequence.
struct NOISE {
    std::uint32_t state;
};

std::int32_t next_noise16(NOISE& n) {
    n.state ^= n.state << 13;
    n.state ^= n.state >> 17;
    n.state ^= n.state << 5;
    return static_cast<std::int32_t>(n.state >> 16) - 32768; // -32768..32767
}

std::int32_t next_noise26(NOISE& n) {
    n.state ^= n.state << 13;
    n.state ^= n.state >> 17;
    n.state ^= n.state << 5;
    return static_cast<std::int32_t>(n.state) >> 5; // -2^26..2^26 - 1
}

std::int32_t from16(std::int32_t v) {
    return v * 2048;
}

void fill(std::vector<std::int32_t>& mix) {
    NOISE noise{0x2545F491u};
    // square-wave half periods in frames, per stream channel
    const int half_period[STREAM_CHANNELS] = {60, 48, 100, 400, 75, 55, 32};
    // the input rule's thresholds with their neighbours, the extremes, and
    // the smallest steps
    const std::int32_t extremes[] = {
        INT32_MIN, -67108865, -67108864, -67108863, -67106816, -1,       0,        1, 3, 2047, 2049,
        67106812,  67106816,  67106817,  67108863,  67108864,  67108865, INT32_MAX};
    for (int i = 0; i < FRAMES; ++i) {
        std::int32_t* f = &mix[static_cast<std::size_t>(i) * STREAM_CHANNELS];
        const double t = static_cast<double>(i) / RATE;
        if (t < 0.25 || t >= 1.9) {
            // silence
        } else if (t < 0.6) {
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                f[c] = from16((i / half_period[c]) % 2 == 0 ? 32767 : -32768);
        } else if (t < 1.1) {
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                f[c] = next_noise26(noise);
        } else if (t < 1.7) {
            const double angle = (t - 1.1) / 0.6 * (M_PI / 2);
            const std::int32_t s = next_noise26(noise);
            f[STREAM_BACK_LEFT] = static_cast<std::int32_t>(std::lround(s * std::cos(angle)));
            f[STREAM_BACK_RIGHT] = static_cast<std::int32_t>(std::lround(s * std::sin(angle)));
        } else if (t >= 1.8) {
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                f[c] = next_noise26(noise) >> 13; // within +-8192: four 16-bit steps
        } else {
            for (int c = 0; c < STREAM_CHANNELS; ++c) {
                const std::uint32_t pick = static_cast<std::uint32_t>(next_noise16(noise) + 32768);
                f[c] = extremes[pick % (sizeof extremes / sizeof extremes[0])];
            }
        }
    }
}

// Moves a sample out of 67106813..67106815 (see above), down to 67106812.
std::int32_t float_safe(std::int32_t s) {
    return s >= 67106813 && s <= 67106815 ? 67106812 : s;
}

bool write_le(const char* path, const void* data, std::size_t bytes) {
    // Both hosts this runs on are little-endian.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    const bool ok = std::fwrite(data, 1, bytes, file) == bytes;
    if (std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "%s: write failed\n", path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_vectors INPUT_PATH OUTPUT_PATH\n");
        return 1;
    }
    std::vector<std::int32_t> mix(static_cast<std::size_t>(FRAMES) * STREAM_CHANNELS, 0);
    fill(mix);
    for (std::int32_t& s : mix)
        s = float_safe(s);
    std::vector<std::int16_t> out(static_cast<std::size_t>(FRAMES) * 2);
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    encode_stream(encoder.context, mix.data(), FRAMES, out.data());
    if (!write_le(argv[1], mix.data(), mix.size() * sizeof mix[0]))
        return 1;
    if (!write_le(argv[2], out.data(), out.size() * sizeof out[0]))
        return 1;
    return 0;
}
