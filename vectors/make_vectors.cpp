// Writes the reference vector pair:
//   mix_input.raw   96 000 frames at 48 kHz (2 s), seven channels interleaved
//                   FL FR C LFE BL BR BC, little-endian 32-bit, 2^26 full scale
//   mix_output.raw  its encoding, little-endian 16-bit stereo, interleaved
//
// Usage: make_vectors INPUT_PATH OUTPUT_PATH
//
// The input is fixed and seeded: silence, full-scale square waves that
// saturate every stage, white noise, a slow noise pan from back left to back
// right, samples at both extremes, and a silent tail. Every sample is a 16-bit
// value times 2^11, except the extremes segment, whose values (INT32_MIN,
// INT32_MAX, +-2^26) map to exactly +-1.0 just as the 16-bit limits do; so a
// 16-bit file holding clamp(s >> 11) encodes to the same output.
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

std::int32_t from16(std::int32_t v) {
    return v * 2048;
}

void fill(std::vector<std::int32_t>& mix) {
    NOISE noise{0x2545F491u};
    // square-wave half periods in frames, per stream channel
    const int half_period[STREAM_CHANNELS] = {60, 48, 100, 400, 75, 55, 32};
    const std::int32_t extremes[] = {INT32_MIN,     INT32_MAX, -67108864,  67108864, from16(-32768),
                                     from16(32767), from16(1), from16(-1), 0};
    for (int i = 0; i < FRAMES; ++i) {
        std::int32_t* f = &mix[static_cast<std::size_t>(i) * STREAM_CHANNELS];
        const double t = static_cast<double>(i) / RATE;
        if (t < 0.25 || t >= 1.8) {
            // silence
        } else if (t < 0.6) {
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                f[c] = from16((i / half_period[c]) % 2 == 0 ? 32767 : -32768);
        } else if (t < 1.1) {
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                f[c] = from16(next_noise16(noise));
        } else if (t < 1.7) {
            const double angle = (t - 1.1) / 0.6 * (M_PI / 2);
            const std::int32_t s = next_noise16(noise);
            f[STREAM_BACK_LEFT] =
                from16(static_cast<std::int32_t>(std::lround(s * std::cos(angle))));
            f[STREAM_BACK_RIGHT] =
                from16(static_cast<std::int32_t>(std::lround(s * std::sin(angle))));
        } else {
            for (int c = 0; c < STREAM_CHANNELS; ++c) {
                const std::uint32_t pick = static_cast<std::uint32_t>(next_noise16(noise) + 32768);
                f[c] = extremes[pick % (sizeof extremes / sizeof extremes[0])];
            }
        }
    }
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
