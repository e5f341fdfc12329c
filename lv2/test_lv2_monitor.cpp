// SPDX-License-Identifier: Zlib
// The monitor plug-ins loaded as a host loads them (dlopen or LoadLibrary,
// lv2_descriptor), the 6.1 one and the 5.1 one, against decode_block on the
// same samples.
#include <cmath>
#include <cstring>

#include "lv2_monitor.h"
#include "lv2_test_support.h"
#include "noise.h"
#include "separation.h"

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
        descriptors[0] = entry(0);
        descriptors[1] = entry(1);
        ASSERT_NE(descriptors[0], nullptr);
        ASSERT_NE(descriptors[1], nullptr);
        EXPECT_EQ(entry(2), nullptr);
        input = encoded_noise();
    }

  protected:
    // What one render reported on its output controls.
    struct REPORTED {
        float latency = -1.0f;
        float direction = -1000.0f;
        float dominance = -1.0f;
    };

    // The descriptor of a layout's plug-in.
    static const LV2_Descriptor* descriptor(std::int32_t layout) {
        return descriptors[layout == MONITOR_6_1 ? 0 : 1];
    }

    // The plug-in's outputs (interleaved, layout order) for stereo over the
    // runs, and what it reported at the end.
    static std::vector<float> render(std::int32_t layout, const std::vector<float>& stereo,
                                     const std::vector<HostRun>& runs, REPORTED& reported) {
        const LV2_Descriptor* d = descriptor(layout);
        LV2_Handle h = d->instantiate(d, 48000.0, lv2_bundle_path().c_str(), nullptr);
        EXPECT_NE(h, nullptr);
        const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
        std::vector<float> left(frames), right(frames);
        for (std::int64_t i = 0; i < frames; ++i) {
            left[i] = stereo[2 * i];
            right[i] = stereo[2 * i + 1];
        }
        std::vector<float> outputs[DECODED_CHANNELS];
        for (auto& o : outputs)
            o.assign(frames, -1.0f);
        float passive = 0.0f, enabled = 1.0f;
        reported = REPORTED{};
        d->connect_port(h, lv2_monitor_port(layout, LV2_MONITOR_PASSIVE), &passive);
        d->connect_port(h, lv2_monitor_port(layout, LV2_MONITOR_ENABLED), &enabled);
        d->connect_port(h, lv2_monitor_port(layout, LV2_MONITOR_LATENCY), &reported.latency);
        d->connect_port(h, lv2_monitor_port(layout, LV2_MONITOR_DIRECTION), &reported.direction);
        d->connect_port(h, lv2_monitor_port(layout, LV2_MONITOR_DOMINANCE), &reported.dominance);
        d->activate(h);
        std::int64_t at = 0;
        for (const HostRun& r : runs) {
            d->connect_port(h, LV2_MONITOR_LEFT, left.data() + at);
            d->connect_port(h, LV2_MONITOR_RIGHT, right.data() + at);
            for (int c = 0; c < layout; ++c)
                d->connect_port(h, LV2_MONITOR_FIRST_OUTPUT + c, outputs[c].data() + at);
            passive = r.passive;
            enabled = r.enabled;
            d->run(h, r.frames);
            at += r.frames;
        }
        if (d->deactivate != nullptr)
            d->deactivate(h);
        d->cleanup(h);
        std::vector<float> out(static_cast<std::size_t>(at) * layout);
        for (std::int64_t i = 0; i < at; ++i)
            for (int c = 0; c < layout; ++c)
                out[i * layout + c] = outputs[c][i];
        return out;
    }

    // The same runs through the library: decode_block with the mode of each
    // run, for 5.1 the back centre added to back left and right at 0.71,
    // and the bypass's dry signal (the input of DECODER_LATENCY frames
    // before on the front left and right, silence elsewhere) faded against
    // it, a step of 1 / MONITOR_FADE a frame toward the run's setting.
    static std::vector<float> reference(std::int32_t layout, const std::vector<HostRun>& runs) {
        static MATRIX_DECODER decoder;
        init_decoder(decoder, DECODE_ACTIVE);
        std::vector<float> out;
        std::int64_t at = 0;
        int fade = MONITOR_FADE;
        for (const HostRun& r : runs) {
            decoder.mode = r.passive >= 0.5f ? DECODE_PASSIVE : DECODE_ACTIVE;
            std::vector<float> part(static_cast<std::size_t>(r.frames) * DECODED_CHANNELS);
            decode_block(decoder, input.data() + 2 * at, part.data(), r.frames);
            for (std::int64_t i = 0; i < r.frames; ++i) {
                fade += r.enabled < 0.5f ? (fade > 0 ? -1 : 0) : (fade < MONITOR_FADE ? 1 : 0);
                const float wet = static_cast<float>(fade) / MONITOR_FADE;
                const std::int64_t from = at + i - DECODER_LATENCY;
                float* frame = part.data() + i * DECODED_CHANNELS;
                if (layout == MONITOR_5_1) {
                    frame[DECODED_BACK_LEFT] += 0.71f * frame[DECODED_BACK_CENTER];
                    frame[DECODED_BACK_RIGHT] += 0.71f * frame[DECODED_BACK_CENTER];
                }
                for (int c = 0; c < layout; ++c) {
                    float dry = 0.0f;
                    if (from >= 0 && c == DECODED_FRONT_LEFT)
                        dry = input[2 * from];
                    if (from >= 0 && c == DECODED_FRONT_RIGHT)
                        dry = input[2 * from + 1];
                    out.push_back(wet * frame[c] + (1.0f - wet) * dry);
                }
            }
            at += r.frames;
        }
        return out;
    }

    static inline void* library = nullptr;
    static inline const LV2_Descriptor* descriptors[2] = {nullptr, nullptr};
    static inline std::vector<float> input;
};

TEST_F(Lv2Monitor, DescribesItself) {
    EXPECT_STREQ(descriptor(MONITOR_6_1)->URI, ZAV_LV2_MONITOR_URI);
    EXPECT_STREQ(descriptor(MONITOR_5_1)->URI, ZAV_LV2_MONITOR_5_1_URI);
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
    for (const std::int32_t layout : {MONITOR_6_1, MONITOR_5_1})
        for (const std::vector<HostRun>& runs : cases) {
            REPORTED reported;
            const std::vector<float> got = render(layout, input, runs, reported);
            const std::vector<float> want = reference(layout, runs);
            ASSERT_EQ(got.size(), want.size());
            const std::size_t i = first_difference(got, want);
            EXPECT_EQ(i, want.size())
                << layout << " outputs, runs " << runs.size() << ", first of " << runs[0].frames
                << " frames: differs at frame " << i / layout << " channel " << i % layout;
            EXPECT_EQ(reported.latency, static_cast<float>(DECODER_LATENCY));
        }
}

// Past the fade, bypass is the input itself on the front left and right,
// DECODER_LATENCY frames late, and silence elsewhere; the fade takes
// MONITOR_FADE frames and is neither.
TEST_F(Lv2Monitor, BypassIsTheDelayedInputAfterItsFade) {
    REPORTED reported;
    const std::vector<float> got = render(MONITOR_6_1, input, {{3000, 0.0f, 0.0f}}, reported);
    for (std::int64_t i = MONITOR_FADE; i < 3000; ++i) {
        const std::int64_t from = i - DECODER_LATENCY;
        const float* f = got.data() + i * DECODED_CHANNELS;
        ASSERT_EQ(f[DECODED_FRONT_LEFT], from >= 0 ? input[2 * from] : 0.0f) << i;
        ASSERT_EQ(f[DECODED_FRONT_RIGHT], from >= 0 ? input[2 * from + 1] : 0.0f) << i;
        for (int c = DECODED_CENTER; c < DECODED_CHANNELS; ++c)
            ASSERT_EQ(f[c], 0.0f) << i << " " << c;
    }
}

// The steering display on the two output controls, in both plug-ins: a back
// left stem reads as back left (-110 degrees, all of it from there), a centre
// stem as ahead, whatever the runs.
TEST_F(Lv2Monitor, DisplayReadsWhereTheStemWasPanned) {
    constexpr std::int32_t frames = 24000;
    const struct {
        int channel;
        float angle;
    } stems[] = {{ZAVOSTREL_BACK_LEFT, -110.0f}, {ZAVOSTREL_CENTER, 0.0f}};
    for (const auto& stem : stems) {
        std::vector<float> channels[7];
        channels[stem.channel] = band_noise(frames, 5u, 0.1);
        const std::vector<float> stereo = encode_channels(channels, frames);
        for (const std::int32_t layout : {MONITOR_6_1, MONITOR_5_1}) {
            SCOPED_TRACE(testing::Message() << "stem " << stem.channel << ", " << layout);
            REPORTED reported;
            render(layout, stereo, {{1000, 0.0f, 1.0f}, {17, 0.0f, 1.0f}, {22983, 0.0f, 1.0f}},
                   reported);
            EXPECT_NEAR(reported.direction, stem.angle, 1.0f);
            EXPECT_GT(reported.dominance, 0.99f);
        }
    }
}

} // namespace
