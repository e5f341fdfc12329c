// SPDX-License-Identifier: Zlib
// The plug-in as a host sees it: the shared object from the bundle, opened
// with dlopen and driven through its descriptor, against the module's frame
// loop on the same samples.
#include <algorithm>
#include <cmath>

#include "fp_test_environments.h"
#include "lv2_encoder.h"
#include "lv2_test_support.h"

namespace {

class Lv2Plugin : public PreparedOnce<Lv2Plugin> {
  public:
    static void prepare() {
        bundle = lv2_bundle_path();
        std::string error;
        library = open_plugin(bundle, error);
        ASSERT_NE(library, nullptr) << error;
        const LV2_Descriptor_Function entry = plugin_entry(library);
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(entry(1), nullptr);

        // The vector input as float planes (x = s * 2^-26 rounded to single),
        // and the module's output for the mix samples those floats stand for.
        const std::vector<std::int32_t> input = read_vector_input();
        ASSERT_FALSE(input.empty());
        std::vector<std::int32_t> mix(input.size());
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            planes[c].resize(VECTOR_FRAMES);
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i)
            for (int c = 0; c < STREAM_CHANNELS; ++c) {
                const float x = static_cast<float>(input[STREAM_CHANNELS * i + c]) * 0x1p-26f;
                planes[c][i] = x;
                mix[STREAM_CHANNELS * i + c] = mix_sample(x);
            }
        expected = module_output(mix);
    }

  protected:
    static void TearDownTestSuite() {
        if (library != nullptr)
            close_plugin(library);
    }

    // Output of one plug-in instance, interleaved as the module writes it.
    struct RENDER {
        std::vector<float> left, right;
        std::vector<std::int16_t> rounded() const {
            std::vector<std::int16_t> out(2 * left.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                out[2 * i] = output_sample(left[i]);
                out[2 * i + 1] = output_sample(right[i]);
            }
            return out;
        }
    };

    static LV2_Handle instantiate(double rate = 48000.0) {
        const LV2_Feature* const features[] = {nullptr};
        LV2_Handle handle = descriptor->instantiate(descriptor, rate, bundle.c_str(), features);
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // Connects the seven planes from frame first on and the outputs, and runs
    // count frames in runs of at most run_length.
    static void run(LV2_Handle handle, RENDER& out, std::int64_t first, std::int64_t count,
                    std::int64_t run_length) {
        out.left.resize(first + count);
        out.right.resize(first + count);
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min(run_length, count - done);
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                descriptor->connect_port(handle, c, planes[c].data() + first + done);
            descriptor->connect_port(handle, LV2_PORT_LEFT, out.left.data() + first + done);
            descriptor->connect_port(handle, LV2_PORT_RIGHT, out.right.data() + first + done);
            descriptor->run(handle, static_cast<std::uint32_t>(n));
            done += n;
        }
    }

    static RENDER render(std::int64_t run_length, double rate = 48000.0) {
        RENDER out;
        LV2_Handle handle = instantiate(rate);
        descriptor->activate(handle);
        run(handle, out, 0, VECTOR_FRAMES, run_length);
        descriptor->cleanup(handle);
        return out;
    }

    static inline std::string bundle;
    static inline void* library = nullptr;
    static inline const LV2_Descriptor* descriptor = nullptr;
    static inline std::vector<float> planes[STREAM_CHANNELS];
    static inline std::vector<std::int16_t> expected;
};

TEST_F(Lv2Plugin, DescribesItselfAndWaitsForEveryPort) {
    EXPECT_STREQ(descriptor->URI, ZAV_LV2_URI);
    EXPECT_EQ(descriptor->extension_data(LV2_CORE__isLive), nullptr);
    // With an input unconnected, run leaves the outputs alone.
    LV2_Handle handle = instantiate();
    descriptor->activate(handle);
    float left[16], right[16];
    std::fill(std::begin(left), std::end(left), 7.0f);
    std::fill(std::begin(right), std::end(right), 7.0f);
    for (int c = 0; c < STREAM_CHANNELS - 1; ++c)
        descriptor->connect_port(handle, c, planes[c].data());
    descriptor->connect_port(handle, LV2_PORT_LEFT, left);
    descriptor->connect_port(handle, LV2_PORT_RIGHT, right);
    descriptor->run(handle, 16);
    EXPECT_EQ(left[0], 7.0f);
    EXPECT_EQ(right[15], 7.0f);
    descriptor->cleanup(handle);
}

TEST_F(Lv2Plugin, RoundsToTheModulesOutputAtEveryRunLength) {
    const RENDER whole = render(VECTOR_FRAMES);
    const std::vector<std::int16_t> rounded = whole.rounded();
    EXPECT_EQ(first_difference(rounded, expected), expected.size()) << "first differing sample";
    // The vector input lies on the mixer's grid, so this is also the committed
    // vector output, which the module gave.
    const std::vector<std::int16_t> committed =
        read_vector_file<std::int16_t>("mix_output.raw", 2 * VECTOR_FRAMES);
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(first_difference(rounded, committed), committed.size()) << "first differing sample";
    for (std::int64_t run_length : {1, 255, 256, 257, 4096}) {
        SCOPED_TRACE(run_length);
        const RENDER part = render(run_length);
        EXPECT_EQ(first_difference(part.left, whole.left), whole.left.size());
        EXPECT_EQ(first_difference(part.right, whole.right), whole.right.size());
    }
}

// A host may run its plug-ins with its own rounding mode, flush-to-zero or
// unmasked exceptions: run gives the same floats in each and hands the host's
// environment back exactly. The input is the vector at 0.3 of its level,
// whose samples mostly fall between the mixer's steps, so that the
// conversion rounds (and raises the inexact flag) too.
TEST_F(Lv2Plugin, RunGivesTheSameOutputInEveryHostEnvironment) {
    std::vector<float> quieter[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        for (float x : planes[c])
            quieter[c].push_back(0.3f * x);
    const auto render_in = [&](const FP_TEST_ENVIRONMENT& e) {
        LV2_Handle handle = instantiate();
        descriptor->activate(handle);
        RENDER out;
        out.left.resize(VECTOR_FRAMES);
        out.right.resize(VECTOR_FRAMES);
        for (std::int64_t first = 0; first < VECTOR_FRAMES; first += 4096) {
            const std::int64_t n = std::min<std::int64_t>(4096, VECTOR_FRAMES - first);
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                descriptor->connect_port(handle, c, quieter[c].data() + first);
            descriptor->connect_port(handle, LV2_PORT_LEFT, out.left.data() + first);
            descriptor->connect_port(handle, LV2_PORT_RIGHT, out.right.data() + first);
            const FP_TEST_ENVIRONMENT left =
                call_in(e, [&] { descriptor->run(handle, static_cast<std::uint32_t>(n)); });
            EXPECT_EQ(left, e) << "left behind after frame " << first;
        }
        descriptor->cleanup(handle);
        return out;
    };
    const RENDER reference = render_in(DEFAULT_FP_ENVIRONMENT);
    for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
        SCOPED_TRACE(e.name);
        const RENDER out = render_in(e);
        EXPECT_EQ(first_difference(out.left, reference.left), reference.left.size());
        EXPECT_EQ(first_difference(out.right, reference.right), reference.right.size());
    }
}

TEST_F(Lv2Plugin, SampleRateChangesNothing) {
    const RENDER at_48k = render(4096);
    for (double rate : {22050.0, 44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const RENDER other = render(4096, rate);
        EXPECT_EQ(first_difference(other.left, at_48k.left), at_48k.left.size());
        EXPECT_EQ(first_difference(other.right, at_48k.right), at_48k.right.size());
    }
}

TEST_F(Lv2Plugin, ActivateReturnsToSilence) {
    const RENDER fresh = render(1024);
    LV2_Handle handle = instantiate();
    RENDER out;
    descriptor->activate(handle);
    run(handle, out, 0, 30000, 1024);
    descriptor->activate(handle);
    run(handle, out, 0, VECTOR_FRAMES, 1024);
    descriptor->cleanup(handle);
    EXPECT_EQ(first_difference(out.left, fresh.left), fresh.left.size());
    EXPECT_EQ(first_difference(out.right, fresh.right), fresh.right.size());
}

TEST_F(Lv2Plugin, InstancesAreIndependent) {
    LV2_Handle a = instantiate(), b = instantiate();
    descriptor->activate(a);
    descriptor->activate(b);
    RENDER out_a, out_b;
    for (std::int64_t done = 0; done < VECTOR_FRAMES; done += 1000) {
        run(a, out_a, done, 1000, 1000);
        run(b, out_b, done, 1000, 333);
    }
    descriptor->cleanup(a);
    descriptor->cleanup(b);
    EXPECT_EQ(first_difference(out_a.rounded(), expected), expected.size());
    EXPECT_EQ(first_difference(out_b.rounded(), expected), expected.size());
}

TEST_F(Lv2Plugin, OutputsMayShareTheInputBuffers) {
    const RENDER separate = render(VECTOR_FRAMES);
    // Left written over front left, right over back right.
    std::vector<float> shared[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        shared[c] = planes[c];
    LV2_Handle handle = instantiate();
    descriptor->activate(handle);
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        descriptor->connect_port(handle, c, shared[c].data());
    descriptor->connect_port(handle, LV2_PORT_LEFT, shared[LV2_PORT_FRONT_LEFT].data());
    descriptor->connect_port(handle, LV2_PORT_RIGHT, shared[LV2_PORT_BACK_RIGHT].data());
    descriptor->run(handle, static_cast<std::uint32_t>(VECTOR_FRAMES));
    descriptor->cleanup(handle);
    EXPECT_EQ(first_difference(shared[LV2_PORT_FRONT_LEFT], separate.left), separate.left.size());
    EXPECT_EQ(first_difference(shared[LV2_PORT_BACK_RIGHT], separate.right), separate.right.size());
}

// The host's bypass switch (the lv2:enabled port), changed between runs:
// disabled, the outputs are the front left and right inputs unchanged; the
// encoder runs on underneath, so enabled runs give the stream that never
// stopped. Any value above 0 enables, NaN included; the port left
// unconnected is enabled. Disabled in place, with the outputs written over
// other inputs' buffers, the front pair still comes through.
TEST_F(Lv2Plugin, DisabledPassesTheFrontPairAndTheStreamRunsOn) {
    const RENDER whole = render(VECTOR_FRAMES);
    struct RUN {
        float enabled;
        bool bypassed;
    } const runs[] = {{1.0f, false}, {0.0f, true}, {0.5f, false}, {-1.0f, true},
                      {-0.0f, true}, {NAN, false}, {1.0f, false}};
    LV2_Handle handle = instantiate();
    descriptor->activate(handle);
    float enabled = 1.0f;
    descriptor->connect_port(handle, LV2_PORT_ENABLED, &enabled);
    RENDER out;
    std::vector<bool> bypassed;
    for (std::int64_t first = 0, k = 0; first < VECTOR_FRAMES; first += 3001, ++k) {
        const RUN& r = runs[k % std::size(runs)];
        const std::int64_t n = std::min<std::int64_t>(3001, VECTOR_FRAMES - first);
        enabled = r.enabled;
        run(handle, out, first, n, 1000);
        bypassed.resize(first + n, r.bypassed);
    }
    descriptor->cleanup(handle);
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i) {
        const float want_left = bypassed[i] ? planes[LV2_PORT_FRONT_LEFT][i] : whole.left[i];
        const float want_right = bypassed[i] ? planes[LV2_PORT_FRONT_RIGHT][i] : whole.right[i];
        wrong += out.left[i] != want_left || out.right[i] != want_right;
    }
    EXPECT_EQ(wrong, 0);

    std::vector<float> shared[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        shared[c] = planes[c];
    handle = instantiate();
    descriptor->activate(handle);
    enabled = 0.0f;
    descriptor->connect_port(handle, LV2_PORT_ENABLED, &enabled);
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        descriptor->connect_port(handle, c, shared[c].data());
    descriptor->connect_port(handle, LV2_PORT_LEFT, shared[LV2_PORT_BACK_RIGHT].data());
    descriptor->connect_port(handle, LV2_PORT_RIGHT, shared[LV2_PORT_FRONT_LEFT].data());
    descriptor->run(handle, static_cast<std::uint32_t>(VECTOR_FRAMES));
    descriptor->cleanup(handle);
    EXPECT_EQ(first_difference(shared[LV2_PORT_BACK_RIGHT], planes[LV2_PORT_FRONT_LEFT]),
              planes[LV2_PORT_FRONT_LEFT].size());
    EXPECT_EQ(first_difference(shared[LV2_PORT_FRONT_LEFT], planes[LV2_PORT_FRONT_RIGHT]),
              planes[LV2_PORT_FRONT_RIGHT].size());
}

} // namespace
