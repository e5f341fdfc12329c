// Throughput of one encoder instance: seeded white noise on all seven
// channels, encoded through encode_mix_block in blocks of 1024 frames.
// Prints frames per second and nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stream_encoder.h"

namespace {

constexpr std::int32_t BLOCK_FRAMES = 1024;
constexpr std::int32_t NOISE_BLOCKS = 64; // distinct noise blocks cycled through

// Noise for NOISE_BLOCKS blocks, uniform over the full 2^26 scale.
MIX_STREAM make_noise() {
    const std::int32_t frames = BLOCK_FRAMES * NOISE_BLOCKS;
    std::vector<std::int32_t> interleaved(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::int32_t> sample(-(1 << 26), 1 << 26);
    for (std::int32_t& s : interleaved)
        s = sample(rng);
    MIX_STREAM noise;
    split_into(interleaved.data(), frames, noise);
    return noise;
}

void BM_EncodeMixBlock(benchmark::State& state) {
    static const MIX_STREAM noise = make_noise();
    ENCODER_INSTANCE instance;
    init_instance(instance);
    std::vector<std::int16_t> out(2 * BLOCK_FRAMES);
    std::int32_t index = 0;
    for (auto _ : state) {
        encode_mix_block(instance.context, mix_buffers_at(noise, index * BLOCK_FRAMES),
                         BLOCK_FRAMES, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        index = (index + 1) % NOISE_BLOCKS;
    }
    const double frames = static_cast<double>(state.iterations()) * BLOCK_FRAMES;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds per frame; the library prints it scaled, as "...ns".
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EncodeMixBlock);

} // namespace
