// SPDX-License-Identifier: Zlib
// The monitor plug-in loaded as a host loads it (dlopen or LoadLibrary,
// lv2_descriptor), against decode_block on the same samples.
#include <cstring>

#include "lv2_monitor.h"
#include "lv2_test_support.h"
#include "noise.h"

namespace {

constexpr std::int64_t FRAMES = 24000;

// The encoder's output of seeded noise on every input, as the float a host
// would hand the monitor (s / 32768).
std::vector<float> encoded_noise() {
    const std::vector<std::int32_t> frames = uniform_noise(FRAMES, 7u, 1 << 24);
    const std::vector<std::int16_t> stereo = module_output(frames);
    std::vector<float> out(stereo.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[i] / 32768.0f;
    return out;
}

// One run of the host: its length and the two switches during it.
struct HostRun {
    std::uint32_t frames;
    float passive;
    float enabled;
};

class Lv2Monitor : public PreparedOnce<Lv2Monitor> {
  public:
    static void prepare() {
        std::string error;
        library = open_plugin(lv2_bundle_path(), error);
        ASSERT_NE(library, nullptr) << error;
        const LV2_Descriptor_Function entry = plugin_entry(library);
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(entry(1), nullptr);
        input = encoded_noise();
    }

  protected:
    // The plug-in's seven outputs (interleaved, DECODED_CHANNEL order) over
    // the runs, and the latency it reported.
    static std::vector<float> render(const std::vector<HostRun>& runs, float& latency) {
        LV2_Handle h =
            descriptor->instantiate(descriptor, 48000.0, lv2_bundle_path().c_str(), nullptr);
        EXPECT_NE(h, nullptr);
        std::vector<float> left(FRAMES), right(FRAMES);
        for (std::int64_t i = 0; i < FRAMES; ++i) {
            left[i] = input[2 * i];
            right[i] = input[2 * i + 1];
        }
        std::vector<float> outputs[DECODED_CHANNELS];
        for (auto& o : outputs)
            o.assign(FRAMES, -1.0f);
        float passive = 0.0f, enabled = 1.0f;
        latency = -1.0f;
        descriptor->connect_port(h, LV2_MONITOR_PASSIVE, &passive);
        descriptor->connect_port(h, LV2_MONITOR_ENABLED, &enabled);
        descriptor->connect_port(h, LV2_MONITOR_LATENCY, &latency);
        descriptor->activate(h);
        std::int64_t at = 0;
        for (const HostRun& r : runs) {
            descriptor->connect_port(h, LV2_MONITOR_LEFT, left.data() + at);
            descriptor->connect_port(h, LV2_MONITOR_RIGHT, right.data() + at);
            for (int c = 0; c < DECODED_CHANNELS; ++c)
                descriptor->connect_port(h, LV2_MONITOR_FIRST_OUTPUT + c, outputs[c].data() + at);
            passive = r.passive;
            enabled = r.enabled;
            descriptor->run(h, r.frames);
            at += r.frames;
        }
        if (descriptor->deactivate != nullptr)
            descriptor->deactivate(h);
        descriptor->cleanup(h);
        std::vector<float> out(static_cast<std::size_t>(at) * DECODED_CHANNELS);
        for (std::int64_t i = 0; i < at; ++i)
            for (int c = 0; c < DECODED_CHANNELS; ++c)
                out[i * DECODED_CHANNELS + c] = outputs[c][i];
        return out;
    }

    // The same runs through the library: decode_block with the mode of each
    // run, and the bypass's dry signal (the input of DECODER_LATENCY frames
    // before on the front left and right, silence elsewhere) faded against
    // it, a step of 1 / LV2_MONITOR_FADE a frame toward the run's setting.
    static std::vector<float> reference(const std::vector<HostRun>& runs) {
        static MATRIX_DECODER decoder;
        init_decoder(decoder, DECODE_ACTIVE);
        std::vector<float> out;
        std::int64_t at = 0;
        int fade = LV2_MONITOR_FADE;
        for (const HostRun& r : runs) {
            decoder.mode = r.passive >= 0.5f ? DECODE_PASSIVE : DECODE_ACTIVE;
            std::vector<float> part(static_cast<std::size_t>(r.frames) * DECODED_CHANNELS);
            decode_block(decoder, input.data() + 2 * at, part.data(), r.frames);
            for (std::int64_t i = 0; i < r.frames; ++i) {
                fade += r.enabled < 0.5f ? (fade > 0 ? -1 : 0) : (fade < LV2_MONITOR_FADE ? 1 : 0);
                const float wet = static_cast<float>(fade) / LV2_MONITOR_FADE;
                const std::int64_t from = at + i - DECODER_LATENCY;
                for (int c = 0; c < DECODED_CHANNELS; ++c) {
                    float dry = 0.0f;
                    if (from >= 0 && c == DECODED_FRONT_LEFT)
                        dry = input[2 * from];
                    if (from >= 0 && c == DECODED_FRONT_RIGHT)
                        dry = input[2 * from + 1];
                    float& v = part[i * DECODED_CHANNELS + c];
                    v = wet * v + (1.0f - wet) * dry;
                }
            }
            out.insert(out.end(), part.begin(), part.end());
            at += r.frames;
        }
        return out;
    }

    static inline void* library = nullptr;
    static inline const LV2_Descriptor* descriptor = nullptr;
    static inline std::vector<float> input;
};

TEST_F(Lv2Monitor, DescribesItself) {
    EXPECT_STREQ(descriptor->URI, ZAV_LV2_MONITOR_URI);
}

// Runs of one length each, and of mixed lengths with the switches moved at
// run boundaries: the library's output, bit for bit, and the latency reported.
TEST_F(Lv2Monitor, GivesTheLibrarysOutputAtAnyRunLength) {
    std::vector<std::vector<HostRun>> cases;
    for (std::uint32_t length : {1u, 17u, 256u, 1000u, 24000u}) {
        std::vector<HostRun> runs;
        for (std::int64_t at = 0; at < FRAMES; at += length)
            runs.push_back({static_cast<std::uint32_t>(FRAMES - at < length ? FRAMES - at : length),
                            0.0f, 1.0f});
        cases.push_back(runs);
    }
    cases.push_back({{3000, 0.0f, 1.0f},
                     {0, 1.0f, 1.0f},
                     {4097, 1.0f, 1.0f},
                     {2903, 0.0f, 0.0f},
                     {5000, 1.0f, 0.0f},
                     {9000, 0.0f, 1.0f}});
    for (const std::vector<HostRun>& runs : cases) {
        float latency = 0.0f;
        const std::vector<float> got = render(runs, latency);
        const std::vector<float> want = reference(runs);
        ASSERT_EQ(got.size(), want.size());
        const std::size_t i = first_difference(got, want);
        EXPECT_EQ(i, want.size()) << "runs " << runs.size() << ", first of " << runs[0].frames
                                  << " frames: differs at frame " << i / DECODED_CHANNELS
                                  << " channel " << i % DECODED_CHANNELS;
        EXPECT_EQ(latency, static_cast<float>(DECODER_LATENCY));
    }
}

// Past the fade, bypass is the input itself on the front left and right,
// DECODER_LATENCY frames late, and silence elsewhere; the fade takes
// LV2_MONITOR_FADE frames and is neither.
TEST_F(Lv2Monitor, BypassIsTheDelayedInputAfterItsFade) {
    float latency = 0.0f;
    const std::vector<float> got = render({{3000, 0.0f, 0.0f}}, latency);
    for (std::int64_t i = LV2_MONITOR_FADE; i < 3000; ++i) {
        const std::int64_t from = i - DECODER_LATENCY;
        const float* f = got.data() + i * DECODED_CHANNELS;
        ASSERT_EQ(f[DECODED_FRONT_LEFT], from >= 0 ? input[2 * from] : 0.0f) << i;
        ASSERT_EQ(f[DECODED_FRONT_RIGHT], from >= 0 ? input[2 * from + 1] : 0.0f) << i;
        for (int c = DECODED_CENTER; c < DECODED_CHANNELS; ++c)
            ASSERT_EQ(f[c], 0.0f) << i << " " << c;
    }
}

} // namespace
