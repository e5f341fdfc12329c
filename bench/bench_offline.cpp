// SPDX-License-Identifier: Zlib
// The offline encoder on one long stream (120 s at 48 kHz, in memory):
//   - on 1, 2, 4, 8 and all threads, on noise, a music-like mix and a 1 kHz
//     tone in every channel (which never merges), with the default settings;
//   - the warm-up W swept from 1 s to 8 s on all threads, noise and music;
//   - the first 10 s to 60 s of noise and music on all threads with chunks
//     of at least 3, 6 or 12 s, against one thread: the shortest chunk worth
//     cutting;
//   - silence-heavy input (10 s of noise, 100 s of digital silence, 10 s of
//     noise) on one thread and all, 120 s of digital silence on one, and the
//     streaming encoder (encode_stream,
//     blocks of 1024 frames) on each signal for comparison.
// Each benchmark prints frames per second, and what the serial pass found
// (boundaries met, repaired, chunks finished serially, frames re-encoded);
// a summary gives each signal's speed-up over one thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/noise.h"
#include "offline_encoder.h"
#include "stream_encoder.h"
#include "summary_reporter.h"

namespace {

constexpr std::int64_t RATE = 48000;
constexpr std::int64_t LENGTH = 120 * RATE;

// A music-like mix: in each channel, two voices playing notes of 0.1 to 0.6 s
// on pitches drawn from 55 Hz to 1.76 kHz, each note four harmonics falling
// off, with a short attack and an exponential decay; a bass line in the lfe,
// quieter voices in the backs, and a little hiss under everything. Peaks
// reach about -3 dBFS.
std::vector<std::int32_t> music_like(std::int64_t frames, unsigned seed) {
    std::vector<std::int32_t> f(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct VOICE {
        std::int64_t left = 0; // frames of the note still to play
        std::int64_t age = 0;
        double amplitude = 0, decay = 1;
        double c[4] = {}, s[4] = {}, cr[4] = {}, sr[4] = {};
    };
    for (int ch = 0; ch < STREAM_CHANNELS; ++ch) {
        VOICE voices[2];
        const double level =
            ch == STREAM_BACK_LEFT || ch == STREAM_BACK_RIGHT || ch == STREAM_BACK_CENTER ? 0.12
                                                                                          : 0.25;
        std::uint32_t hiss = 12345u + static_cast<std::uint32_t>(ch);
        for (std::int64_t i = 0; i < frames; ++i) {
            double x = 0;
            for (VOICE& v : voices) {
                if (v.left == 0) {
                    // a new note: a semitone of the range, lower for the lfe
                    const double semitone = std::floor(unit(rng) * (ch == STREAM_LFE ? 24 : 60));
                    const double pitch =
                        (ch == STREAM_LFE ? 27.5 : 55.0) * std::pow(2.0, semitone / 12.0);
                    v.left = static_cast<std::int64_t>((0.1 + 0.5 * unit(rng)) * RATE);
                    v.age = 0;
                    v.amplitude = level * (0.4 + 0.6 * unit(rng));
                    v.decay = std::exp(-1.0 / ((0.05 + 0.3 * unit(rng)) * RATE));
                    for (int h = 0; h < 4; ++h) {
                        const double w = 2.0 * std::numbers::pi * pitch * (h + 1) / RATE;
                        v.cr[h] = std::cos(w);
                        v.sr[h] = std::sin(w);
                        v.c[h] = 1.0;
                        v.s[h] = 0.0;
                    }
                }
                const double attack = v.age < 480 ? static_cast<double>(v.age) / 480.0 : 1.0;
                double tone = 0;
                for (int h = 0; h < 4; ++h) {
                    tone += v.s[h] / (1 << h);
                    const double c = v.c[h] * v.cr[h] - v.s[h] * v.sr[h];
                    v.s[h] = v.c[h] * v.sr[h] + v.s[h] * v.cr[h];
                    v.c[h] = c;
                }
                x += v.amplitude * attack * tone;
                v.amplitude *= v.decay;
                ++v.age;
                --v.left;
            }
            hiss = hiss * 1664525u + 1013904223u;
            x += 0.001 * (static_cast<std::int32_t>(hiss) / 2147483648.0);
            f[static_cast<std::size_t>(i * STREAM_CHANNELS + ch)] =
                static_cast<std::int32_t>(std::lround(x * 67108864.0));
        }
    }
    return f;
}

std::vector<std::int32_t> tone_1k(std::int64_t frames) {
    std::vector<std::int32_t> f(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            f[static_cast<std::size_t>(i * STREAM_CHANNELS + c)] =
                static_cast<std::int32_t>(std::lround(
                    0.5 * 67108864.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / RATE + c)));
    return f;
}

std::vector<std::int32_t> silence_heavy() {
    std::vector<std::int32_t> f = uniform_noise(10 * RATE, 3);
    f.resize(f.size() + static_cast<std::size_t>(100 * RATE * STREAM_CHANNELS), 0);
    const auto tail = uniform_noise(10 * RATE, 4);
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

enum SIGNAL { NOISE, MUSIC, TONE, SILENCE_HEAVY, SILENCE, SIGNALS };
const char* const SIGNAL_NAMES[SIGNALS] = {"noise", "music", "tone_1k", "silence_heavy", "silence"};

const std::vector<std::int32_t>& signal(SIGNAL s) {
    static std::vector<std::int32_t> made[SIGNALS];
    if (made[s].empty()) {
        switch (s) {
        case NOISE:
            made[s] = uniform_noise(static_cast<std::int32_t>(LENGTH), 1);
            break;
        case MUSIC:
            made[s] = music_like(LENGTH, 2);
            break;
        case TONE:
            made[s] = tone_1k(LENGTH);
            break;
        case SILENCE_HEAVY:
            made[s] = silence_heavy();
            break;
        default:
            made[s].assign(static_cast<std::size_t>(LENGTH) * STREAM_CHANNELS, 0);
            break;
        }
    }
    return made[s];
}

std::int32_t all_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<std::int32_t>(n) : 1;
}

void count(benchmark::State& state, std::int64_t frames, const OFFLINE_REPORT& r) {
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["chunks"] = r.chunks;
    state.counters["met"] = r.boundaries_met;
    state.counters["repaired"] = r.boundaries_repaired;
    state.counters["serial"] = r.chunks_finished_serially;
    state.counters["reencoded_s"] = static_cast<double>(r.repaired_frames) / RATE;
}

// One whole stream per iteration.
void run_offline(benchmark::State& state, SIGNAL s, std::int64_t frames,
                 const OFFLINE_SETTINGS& settings) {
    const std::vector<std::int32_t>& in = signal(s);
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
    OFFLINE_REPORT report{};
    for (auto _ : state) {
        ENCODER_INSTANCE e;
        init_instance(e);
        encode_offline(e.context, in.data(), frames, out.data(), settings, &report);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count(state, frames, report);
}

std::int64_t length_of(SIGNAL s) {
    return static_cast<std::int64_t>(signal(s).size() / STREAM_CHANNELS);
}

void register_all() {
    std::vector<std::int32_t> counts{1, 2, 4, 8};
    if (all_threads() > 8)
        counts.push_back(all_threads());
    for (const SIGNAL s : {NOISE, MUSIC, TONE, SILENCE_HEAVY, SILENCE}) {
        const std::string name = SIGNAL_NAMES[s];
        for (const std::int32_t k : counts) {
            if ((s == SILENCE_HEAVY && k != 1 && k != all_threads()) || (s == SILENCE && k != 1))
                continue;
            benchmark::RegisterBenchmark(
                ("BM_Offline/" + name + "/threads:" + std::to_string(k)).c_str(),
                [s, k](benchmark::State& st) {
                    OFFLINE_SETTINGS settings = OFFLINE_DEFAULTS;
                    settings.threads = k;
                    run_offline(st, s, length_of(s), settings);
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
        benchmark::RegisterBenchmark(
            ("BM_Stream/" + name).c_str(),
            [s](benchmark::State& st) {
                const std::vector<std::int32_t>& in = signal(s);
                const std::int64_t frames = length_of(s);
                std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
                for (auto _ : st) {
                    ENCODER_INSTANCE e;
                    init_instance(e);
                    encode_stream(e.context, in.data(), frames, out.data());
                    benchmark::DoNotOptimize(out.data());
                }
                count(st, frames, OFFLINE_REPORT{1, 0, 0, 0, 0});
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    for (const SIGNAL s : {NOISE, MUSIC})
        for (const std::int64_t seconds : {1, 2, 4, 6, 8}) {
            benchmark::RegisterBenchmark(("BM_Warmup/" + std::string(SIGNAL_NAMES[s]) +
                                          "/seconds:" + std::to_string(seconds))
                                             .c_str(),
                                         [s, seconds](benchmark::State& st) {
                                             OFFLINE_SETTINGS settings = OFFLINE_DEFAULTS;
                                             settings.threads = all_threads();
                                             settings.warmup_frames = seconds * RATE;
                                             run_offline(st, s, length_of(s), settings);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    // minimum chunk 0 (one thread), 3, 6 or 12 s
    for (const SIGNAL s : {NOISE, MUSIC})
        for (const std::int64_t seconds : {10, 20, 30, 60})
            for (const std::int64_t chunk : {0, 3, 6, 12}) {
                benchmark::RegisterBenchmark(("BM_Short/" + std::string(SIGNAL_NAMES[s]) +
                                              "/seconds:" + std::to_string(seconds) +
                                              "/min_chunk:" + std::to_string(chunk))
                                                 .c_str(),
                                             [s, seconds, chunk](benchmark::State& st) {
                                                 OFFLINE_SETTINGS settings = OFFLINE_DEFAULTS;
                                                 settings.threads = chunk == 0 ? 1 : all_threads();
                                                 settings.min_chunk_frames = chunk * RATE;
                                                 run_offline(st, s, seconds * RATE, settings);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.5);
            }
}

void print_summary(const std::map<std::string, double>& fps) {
    const auto get = [&](const std::string& name) {
        for (const auto& [key, value] : fps)
            if (key.rfind(name, 0) == 0)
                return value;
        return 0.0;
    };
    std::printf("\nSummary (120 s at 48 kHz in memory; speed-up over the offline encoder on one "
                "thread; %d threads here)\n",
                all_threads());
    for (const SIGNAL s : {NOISE, MUSIC, TONE, SILENCE_HEAVY, SILENCE}) {
        const std::string name = SIGNAL_NAMES[s];
        const double one = get("BM_Offline/" + name + "/threads:1/");
        const double stream = get("BM_Stream/" + name + "/");
        if (one <= 0)
            continue;
        std::printf("  %-14s one thread %7.2f ns/frame (streaming %7.2f):", name.c_str(), 1e9 / one,
                    stream > 0 ? 1e9 / stream : 0.0);
        for (const std::int32_t k : {2, 4, 8, all_threads()}) {
            const double f = get("BM_Offline/" + name + "/threads:" + std::to_string(k) + "/");
            if (f > 0)
                std::printf("  %d: %.2fx", k, f / one);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_all();
    SUMMARY_REPORTER reporter(BY_NAME);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter.frames_per_second);
    benchmark::Shutdown();
    return 0;
}
