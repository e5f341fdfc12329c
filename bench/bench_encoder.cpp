// SPDX-License-Identifier: Zlib
// Throughput of one encoder instance on one thread: seeded white noise on all
// seven channels, in blocks of 1024 frames, through
//   - encode_mix_block: the block kernel the processor gets (the fast path),
//   - each block kernel by name,
//   - encode_mix_block_reference: frame by frame through encode_frame,
//   - the floor kernel: the seven biquads' recurrence alone (floor_kernel.h),
//   - the two halves of the fast path on their own (encode_front_half and
//     encode_back_half, as zavenc runs them on two threads),
//   - the C API of the shared library libzavostrel.so on the same noise: the
//     mix buffers, interleaved 32-bit frames and interleaved floats, and the
//     mix buffers with the float results kept.
// Prints frames per second and nanoseconds per frame for each, then a summary
// with the ratios: fast path against the reference, and against the floor.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/noise.h"
#include "floor_kernel.h"
#include "stream_encoder.h"
#include "summary_reporter.h"
#include "zavostrel/zavostrel.h"

namespace {

constexpr std::int32_t BLOCK_FRAMES = 1024;
constexpr std::int32_t NOISE_BLOCKS = 64; // distinct noise blocks cycled through

// Noise for NOISE_BLOCKS blocks, uniform over the full 2^26 scale, in the
// mix-buffer layouts and, for the floor kernel, on the ±1.0 scale with
// FLOOR_LANES floats per frame.
struct NOISE {
    MIX_STREAM stream;
    std::vector<float> floor_input;
    std::vector<std::int32_t> interleaved; // for the C API, STREAM_CHANNEL order
    std::vector<float> interleaved_float;  // the same on the ±1.0 scale

    NOISE() {
        const std::int32_t frames = BLOCK_FRAMES * NOISE_BLOCKS;
        interleaved = uniform_noise(frames, 20240611);
        split_into(interleaved.data(), frames, stream);
        floor_input.resize(static_cast<std::size_t>(frames) * FLOOR_LANES);
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i)
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                floor_input[i * FLOOR_LANES + c] =
                    input_sample(interleaved[i * STREAM_CHANNELS + c]);
        interleaved_float.resize(interleaved.size());
        for (std::size_t i = 0; i < interleaved.size(); ++i)
            interleaved_float[i] = static_cast<float>(interleaved[i]) / 67108864.0f;
    }
};

const NOISE& noise() {
    static const NOISE buffers;
    return buffers;
}

void count_frames(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * BLOCK_FRAMES;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds per frame; the library prints it scaled, as "...ns".
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using ENCODE_FUNCTION = void (*)(ENCODER_CONTEXT&, const MIX_BUFFERS&, std::int32_t, std::int16_t*);

void run_encoder(benchmark::State& state, ENCODE_FUNCTION encode) {
    ENCODER_INSTANCE instance;
    init_instance(instance);
    std::vector<std::int16_t> out(2 * BLOCK_FRAMES);
    std::int32_t index = 0;
    for (auto _ : state) {
        encode(instance.context, mix_buffers_at(noise().stream, index * BLOCK_FRAMES), BLOCK_FRAMES,
               out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        index = (index + 1) % NOISE_BLOCKS;
    }
    count_frames(state);
}

void BM_EncodeMixBlock(benchmark::State& state) {
    run_encoder(state, encode_mix_block);
}
BENCHMARK(BM_EncodeMixBlock);

void BM_EncodeMixBlockReference(benchmark::State& state) {
    run_encoder(state, encode_mix_block_reference);
}
BENCHMARK(BM_EncodeMixBlockReference);

template <BLOCK_KERNEL KERNEL> void BM_Kernel(benchmark::State& state) {
    if (!block_kernel_available(KERNEL)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    run_encoder(state, [](ENCODER_CONTEXT& c, const MIX_BUFFERS& b, std::int32_t n,
                          std::int16_t* o) { encode_mix_block_with(KERNEL, c, b, n, o); });
}
BENCHMARK(BM_Kernel<KERNEL_SSE2>)->Name("BM_Kernel/sse2");
BENCHMARK(BM_Kernel<KERNEL_AVX2>)->Name("BM_Kernel/avx2");

template <BLOCK_KERNEL KERNEL> void BM_Floor(benchmark::State& state) {
    if (!block_kernel_available(KERNEL)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    std::vector<float> out(static_cast<std::size_t>(BLOCK_FRAMES) * FLOOR_LANES);
    std::int32_t index = 0;
    for (auto _ : state) {
        const float* in = noise().floor_input.data() +
                          static_cast<std::size_t>(index) * BLOCK_FRAMES * FLOOR_LANES;
        (KERNEL == KERNEL_AVX2 ? floor_kernel_avx2 : floor_kernel_sse2)(in, BLOCK_FRAMES,
                                                                        out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        index = (index + 1) % NOISE_BLOCKS;
    }
    count_frames(state);
}
BENCHMARK(BM_Floor<KERNEL_SSE2>)->Name("BM_Floor/sse2");
BENCHMARK(BM_Floor<KERNEL_AVX2>)->Name("BM_Floor/avx2");

// The halves of the fast path each on its own, in the same blocks: the front
// half from the noise into a halfway block, the back half from that block
// (prepared once) into the output.
template <bool FRONT> void BM_Half(benchmark::State& state) {
    ENCODER_INSTANCE instance;
    init_instance(instance);
    std::vector<float> mixes(4 * BLOCK_FRAMES), envelopes(2 * BLOCK_FRAMES);
    const MIX_HALFWAY halfway{mixes.data(), envelopes.data()};
    std::vector<std::int16_t> out(2 * BLOCK_FRAMES);
    const BLOCK_KERNEL kernel = preferred_block_kernel();
    encode_front_half(kernel, instance.context, mix_buffers_at(noise().stream, 0), BLOCK_FRAMES,
                      halfway);
    std::int32_t index = 0;
    for (auto _ : state) {
        if (FRONT)
            encode_front_half(kernel, instance.context,
                              mix_buffers_at(noise().stream, index * BLOCK_FRAMES), BLOCK_FRAMES,
                              halfway);
        else
            encode_back_half(kernel, instance.context, halfway, BLOCK_FRAMES, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(mixes.data());
        benchmark::ClobberMemory();
        index = (index + 1) % NOISE_BLOCKS;
    }
    count_frames(state);
}
BENCHMARK(BM_Half<true>)->Name("BM_FrontHalf");
BENCHMARK(BM_Half<false>)->Name("BM_BackHalf");

// The C API, one call per block as a host's mixer would make it.
enum API_INPUT { API_MIX, API_S32, API_F32, API_MIX_FLOAT };

template <API_INPUT INPUT> void BM_CApi(benchmark::State& state) {
    zavostrel_encoder* encoder = nullptr;
    if (zavostrel_create(&encoder) != ZAVOSTREL_OK) {
        state.SkipWithError("zavostrel_create failed");
        return;
    }
    std::vector<std::int16_t> out(2 * BLOCK_FRAMES);
    std::vector<float> results(2 * BLOCK_FRAMES);
    std::int32_t index = 0;
    for (auto _ : state) {
        const std::size_t first = static_cast<std::size_t>(index) * BLOCK_FRAMES;
        if (INPUT == API_MIX_FLOAT) {
            const MIX_BUFFERS b = mix_buffers_at(noise().stream, index * BLOCK_FRAMES);
            const zavostrel_mix_buffers buffers{b.front, b.center_lfe, b.back, b.back_center};
            zavostrel_encode_mix_float(encoder, &buffers, BLOCK_FRAMES, results.data());
            benchmark::DoNotOptimize(results.data());
        } else if (INPUT == API_MIX) {
            const MIX_BUFFERS b = mix_buffers_at(noise().stream, index * BLOCK_FRAMES);
            const zavostrel_mix_buffers buffers{b.front, b.center_lfe, b.back, b.back_center};
            zavostrel_encode_mix(encoder, &buffers, BLOCK_FRAMES, out.data());
        } else if (INPUT == API_S32) {
            zavostrel_encode_s32(encoder, noise().interleaved.data() + first * STREAM_CHANNELS,
                                 BLOCK_FRAMES, out.data());
        } else {
            zavostrel_encode_f32(encoder,
                                 noise().interleaved_float.data() + first * STREAM_CHANNELS,
                                 BLOCK_FRAMES, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        index = (index + 1) % NOISE_BLOCKS;
    }
    zavostrel_destroy(encoder);
    count_frames(state);
}
BENCHMARK(BM_CApi<API_MIX>)->Name("BM_CApi/mix");
BENCHMARK(BM_CApi<API_S32>)->Name("BM_CApi/s32");
BENCHMARK(BM_CApi<API_F32>)->Name("BM_CApi/f32");
BENCHMARK(BM_CApi<API_MIX_FLOAT>)->Name("BM_CApi/mix_float");

void print_summary(const std::map<std::string, double>& fps) {
    const auto get = [&](const std::string& name) {
        const auto it = fps.find(name);
        return it == fps.end() ? 0.0 : it->second;
    };
    const std::string kernel =
        preferred_block_kernel() == KERNEL_AVX2 ? std::string("avx2") : std::string("sse2");
    std::printf("\nSummary (one instance, one thread, noise; fast path = %s kernel)\n",
                kernel.c_str());
    std::printf("  %-34s %14s %12s\n", "", "frames/s", "ns/frame");
    const std::pair<const char*, std::string> rows[] = {
        {"straightforward (encode_frame)", "BM_EncodeMixBlockReference"},
        {"fast path (encode_mix_block)", "BM_EncodeMixBlock"},
        {"sse2 kernel", "BM_Kernel/sse2"},
        {"avx2 kernel", "BM_Kernel/avx2"},
        {"floor, sse2", "BM_Floor/sse2"},
        {"floor, avx2", "BM_Floor/avx2"},
        {"front half (encode_front_half)", "BM_FrontHalf"},
        {"back half (encode_back_half)", "BM_BackHalf"},
        {"C API, mix buffers", "BM_CApi/mix"},
        {"C API, interleaved 32-bit", "BM_CApi/s32"},
        {"C API, interleaved float", "BM_CApi/f32"},
        {"C API, mix buffers, float results", "BM_CApi/mix_float"},
    };
    for (const auto& [label, name] : rows) {
        const double f = get(name);
        if (f > 0)
            std::printf("  %-34s %12.2f M %12.2f\n", label, f / 1e6, 1e9 / f);
    }
    const double reference = get("BM_EncodeMixBlockReference");
    const double fast = get("BM_EncodeMixBlock");
    const double floor_same = get("BM_Floor/" + kernel);
    if (reference > 0 && fast > 0)
        std::printf("  fast path / straightforward: %.2fx faster\n", fast / reference);
    if (floor_same > 0 && fast > 0)
        std::printf("  fast path time / floor time (%s): %.3f (target <= 1.3)\n", kernel.c_str(),
                    floor_same / fast);
    for (const char* form : {"mix", "s32", "f32", "mix_float"}) {
        const double api = get(std::string("BM_CApi/") + form);
        if (api > 0 && fast > 0)
            std::printf("  C API (%s) / fast path throughput: %.3f\n", form, api / fast);
    }
    const double sse2 = get("BM_Kernel/sse2");
    const double floor_sse2 = get("BM_Floor/sse2");
    if (sse2 > 0 && floor_sse2 > 0)
        std::printf("  sse2 kernel time / sse2 floor time: %.3f\n", floor_sse2 / sse2);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SUMMARY_REPORTER reporter(BY_FUNCTION);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter.frames_per_second);
    benchmark::Shutdown();
    return 0;
}
