// Throughput of one encoder instance: seeded white noise on all seven
// channels, encoded through encode_mix_block in blocks of 1024 frames.
// Prints frames per second and nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mix_block.h"

namespace {

constexpr std::int32_t BLOCK_FRAMES = 1024;
constexpr std::int32_t NOISE_BLOCKS = 64; // distinct noise blocks cycled through

// Noise mix buffers for NOISE_BLOCKS blocks, uniform over the full 2^26 scale.
struct NOISE_BUFFERS {
    std::vector<std::int32_t> front, center_lfe, back, back_center;

    NOISE_BUFFERS() {
        const std::int32_t frames = BLOCK_FRAMES * NOISE_BLOCKS;
        std::vector<std::int32_t> interleaved(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
        std::mt19937 rng(20240611);
        std::uniform_int_distribution<std::int32_t> sample(-(1 << 26), 1 << 26);
        for (std::int32_t& s : interleaved)
            s = sample(rng);
        front.resize(2 * static_cast<std::size_t>(frames));
        center_lfe.resize(2 * static_cast<std::size_t>(frames));
        back.resize(2 * static_cast<std::size_t>(frames));
        back_center.resize(static_cast<std::size_t>(frames));
        split_stream(interleaved.data(), frames, front.data(), center_lfe.data(), back.data(),
                     back_center.data());
    }

    MIX_BUFFERS block(std::int32_t index) const {
        const std::size_t at = static_cast<std::size_t>(index) * BLOCK_FRAMES;
        return {front.data() + 2 * at, center_lfe.data() + 2 * at, back.data() + 2 * at,
                back_center.data() + at};
    }
};

void BM_EncodeMixBlock(benchmark::State& state) {
    static const NOISE_BUFFERS noise;
    ENCODER_INSTANCE instance;
    init_instance(instance);
    std::vector<std::int16_t> out(2 * BLOCK_FRAMES);
    std::int32_t index = 0;
    for (auto _ : state) {
        encode_mix_block(instance.context, noise.block(index), BLOCK_FRAMES, out.data());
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
