// SPDX-License-Identifier: Zlib
// The bundle in a real LV2 host: lilv's lv2info reads its description and
// lv2apply renders a seven-channel 16-bit file through it, both from a
// temporary LV2_PATH; rounded by output_sample, the render equals the module's
// output for the same file, as zavenc gives it, sample for sample. Off the
// 16-bit grid too, every road (the library, zavenc on a float file and on a
// 32-bit file, the plug-in on the float file) gives the same integers.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "lv2_encoder.h"
#include "lv2_monitor.h"
#include "lv2_test_support.h"

namespace {

namespace fs = std::filesystem;

struct SOUND {
    SF_INFO info{};
    std::vector<float> samples; // interleaved, as libsndfile reads them
};

// Writes interleaved seven-channel 48 kHz frames with the 6.1 mask 0x13F;
// format is a SF_FORMAT_* combination. Samples are written unconverted: short
// ones to a 16-bit file, int ones to a 32-bit file, float ones to a float file.
template <typename T>
void write_sound(const fs::path& path, int format, const std::vector<T>& samples) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = STREAM_CHANNELS;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    int map[] = {SF_CHANNEL_MAP_LEFT,       SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                 SF_CHANNEL_MAP_LFE,        SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                 SF_CHANNEL_MAP_REAR_CENTER};
    EXPECT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / STREAM_CHANNELS;
    if constexpr (std::is_same_v<T, short>)
        EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
    else if constexpr (std::is_same_v<T, int>)
        EXPECT_EQ(sf_writef_int(file, samples.data(), frames), frames);
    else
        EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    EXPECT_EQ(sf_close(file), 0);
}

SOUND read_sound(const fs::path& path) {
    SOUND sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return sound;
    sound.samples.resize(sound.info.frames * sound.info.channels);
    EXPECT_EQ(sf_readf_float(file, sound.samples.data(), sound.info.frames), sound.info.frames);
    sf_close(file);
    return sound;
}

// The samples of a 16-bit file, from libsndfile's floats (s / 32768, exact).
std::vector<std::int16_t> pcm16_samples(const SOUND& sound) {
    std::vector<std::int16_t> samples(sound.samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lrint(sound.samples[i] * 32768.0f));
    return samples;
}

// 32-bit samples that a float holds exactly (24 significant bits at most), at
// levels from full scale down to a few steps of the 2^26 scale, so that most
// lie off the mixer's grid and every sixteenth of the quiet ones sits exactly
// halfway between two of its steps.
std::vector<int> off_grid_pcm32() {
    std::vector<int> samples(VECTOR_FRAMES * STREAM_CHANNELS);
    std::mt19937 rng(1108);
    const int shifts[] = {0, 1, 4, 9, 16, 24};
    int shift[STREAM_CHANNELS] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int c = static_cast<int>(i % STREAM_CHANNELS);
        if (i % (480 * STREAM_CHANNELS) < STREAM_CHANNELS)
            shift[c] = shifts[rng() % std::size(shifts)];
        std::int32_t s = static_cast<std::int32_t>(rng()) >> shift[c];
        int bits = 0;
        while (bits < 32 && (std::abs(static_cast<std::int64_t>(s)) >> bits) != 0)
            ++bits;
        const int dropped = bits > 24 ? bits - 24 : 0;
        s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) & (~0u << dropped));
        if (dropped <= 4 && i % 16 == 0)
            s = static_cast<std::int32_t>((static_cast<std::uint32_t>(s) & ~31u) | 16u);
        samples[i] = s;
    }
    return samples;
}

class Lv2Host : public PreparedOnce<Lv2Host> {
  public:
    static void prepare() {
        char pattern[] = "/tmp/zav-lv2apply-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "lv2");
        fs::copy(ZAV_LV2_BUNDLE, dir / "lv2" / "zavostrel.lv2", fs::copy_options::recursive);

        // The vector input at 16 bits (clamp(s >> 11)), as a 16-bit file and as a
        // float file holding the very floats libsndfile reads from it.
        const std::vector<std::int32_t> input = read_vector_input();
        ASSERT_FALSE(input.empty());
        std::vector<short> as_short(input.size());
        std::vector<float> as_float(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            as_short[i] = static_cast<short>(std::clamp(input[i] >> 11, -32768, 32767));
            as_float[i] = static_cast<float>(as_short[i]) / 32768.0f;
        }
        write_sound(dir / "in16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, as_short);
        write_sound(dir / "in_float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, as_float);

        // What the module gives for the 16-bit file: zavenc's encoding of it.
        run_host("'" ZAV_ZAVENC "' --quiet '" + (dir / "in16.wav").string() + "' '" +
                 (dir / "zavenc.wav").string() + "'");
        const SOUND reference = read_sound(dir / "zavenc.wav");
        ASSERT_EQ(reference.info.frames, VECTOR_FRAMES);
        ASSERT_EQ(reference.info.channels, 2);
        ASSERT_EQ(reference.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        expected = pcm16_samples(reference);

        // The off-grid stream as a 32-bit file and as the float file of the
        // same values (s * 2^-31, exact), and the library's encoding of the
        // mix samples they stand for: s / 32 rounded to nearest, ties to even.
        const std::vector<int> pcm32 = off_grid_pcm32();
        std::vector<float> pcm32_floats(pcm32.size());
        std::vector<std::int32_t> mix(pcm32.size());
        for (std::size_t i = 0; i < pcm32.size(); ++i) {
            pcm32_floats[i] = static_cast<float>(pcm32[i]) * 0x1p-31f;
            ASSERT_EQ(static_cast<double>(pcm32_floats[i]), pcm32[i] * 0x1p-31) << i;
            mix[i] = static_cast<std::int32_t>(std::nearbyint(pcm32[i] / 32.0));
        }
        write_sound(dir / "off_grid32.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, pcm32);
        write_sound(dir / "off_grid_float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, pcm32_floats);
        off_grid_expected = module_output(mix);
    }

  protected:
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    // Runs command with only the temporary bundle in LV2_PATH; returns what it
    // printed.
    static std::string run_host(const std::string& command) {
        const std::string line = "LV2_PATH='" + (dir / "lv2").string() + "' " + command;
        std::string printed;
        std::FILE* pipe = popen(line.c_str(), "r");
        EXPECT_NE(pipe, nullptr) << line;
        if (pipe == nullptr)
            return printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            printed.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << line;
        return printed;
    }

    // Runs lv2apply on dir/in into dir/out and returns what it wrote.
    static SOUND apply(const char* in, const char* out) {
        run_host("'" ZAV_LV2APPLY "' -i '" + (dir / in).string() + "' -o '" + (dir / out).string() +
                 "' '" ZAV_LV2_URI "'");
        SOUND sound = read_sound(dir / out);
        EXPECT_EQ(sound.info.channels, 2);
        EXPECT_EQ(sound.info.samplerate, 48000);
        EXPECT_EQ(sound.info.frames, VECTOR_FRAMES);
        return sound;
    }

    // zavenc's raw 16-bit output for dir/in.
    static std::vector<std::int16_t> zavenc_raw(const char* in) {
        const fs::path out = dir / (std::string(in) + ".raw");
        run_host("'" ZAV_ZAVENC "' --quiet '" + (dir / in).string() + "' '" + out.string() + "'");
        std::vector<std::int16_t> samples(2 * VECTOR_FRAMES);
        std::FILE* file = std::fopen(out.c_str(), "rb");
        EXPECT_NE(file, nullptr) << out;
        if (file == nullptr)
            return {};
        samples.resize(std::fread(samples.data(), sizeof samples[0], samples.size(), file));
        std::fclose(file);
        return samples;
    }

    static inline fs::path dir;
    static inline std::vector<std::int16_t> expected;
    static inline std::vector<std::int16_t> off_grid_expected;
};

// Port by port what a host learns from the bundle: the ports follow
// LV2_PORT, with the symbols and channel designations a workstation routes by.
TEST_F(Lv2Host, DescriptionListsThePortsInStreamOrder) {
    const std::string info = run_host("'" ZAV_LV2INFO "' '" ZAV_LV2_URI "'");
    EXPECT_NE(info.find("Has latency:       no"), std::string::npos) << info;
    struct PORT {
        LV2_PORT index;
        const char* symbol;
        const char* kind;
        const char* direction;
        const char* designation;
    } ports[] = {
        {LV2_PORT_FRONT_LEFT, "front_left", "Audio", "Input", "port-groups#left"},
        {LV2_PORT_FRONT_RIGHT, "front_right", "Audio", "Input", "port-groups#right"},
        {LV2_PORT_CENTER, "center", "Audio", "Input", "port-groups#center"},
        {LV2_PORT_LFE, "lfe", "Audio", "Input", "port-groups#lowFrequencyEffects"},
        {LV2_PORT_BACK_LEFT, "back_left", "Audio", "Input", "port-groups#sideLeft"},
        {LV2_PORT_BACK_RIGHT, "back_right", "Audio", "Input", "port-groups#sideRight"},
        {LV2_PORT_BACK_CENTER, "back_center", "Audio", "Input", "port-groups#rearCenter"},
        {LV2_PORT_LEFT, "left", "Audio", "Output", "port-groups#left"},
        {LV2_PORT_RIGHT, "right", "Audio", "Output", "port-groups#right"},
        {LV2_PORT_ENABLED, "enabled", "Control", "Input", "lv2core#enabled"},
    };
    static_assert(std::size(ports) == LV2_PORT_COUNT);
    for (const PORT& port : ports) {
        const std::string head = "Port " + std::to_string(port.index) + ":";
        const std::size_t at = info.find(head);
        ASSERT_NE(at, std::string::npos) << head;
        const std::string block = info.substr(at, info.find("Port ", at + head.size()) - at);
        for (const std::string& line : {"lv2core#" + std::string(port.kind) + "Port",
                                        "lv2core#" + std::string(port.direction) + "Port",
                                        "Symbol:      " + std::string(port.symbol) + "\n",
                                        std::string(port.designation) + "\n"})
            EXPECT_NE(block.find(line), std::string::npos) << line << " in\n" << block;
    }
    EXPECT_EQ(info.find("Port 10:"), std::string::npos);
}

TEST_F(Lv2Host, FloatRenderRoundsToTheModulesOutput) {
    const SOUND out = apply("in_float.wav", "out_float.wav");
    std::vector<std::int16_t> rounded(out.samples.size());
    for (std::size_t i = 0; i < rounded.size(); ++i)
        rounded[i] = output_sample(out.samples[i]);
    EXPECT_EQ(first_difference(rounded, expected), expected.size()) << "first differing sample";
}

// The same off-grid audio as a float file and as a 32-bit file: zavenc on
// either, and the plug-in's float render rounded by output_sample, equal the
// library's encoding of the rounded mix samples.
TEST_F(Lv2Host, OffGridFloatAndThirtyTwoBitFilesGiveTheLibrarysOutputEveryWay) {
    ASSERT_EQ(off_grid_expected.size(), 2 * static_cast<std::size_t>(VECTOR_FRAMES));
    EXPECT_EQ(first_difference(zavenc_raw("off_grid_float.wav"), off_grid_expected),
              off_grid_expected.size())
        << "zavenc, float file: first differing sample";
    EXPECT_EQ(first_difference(zavenc_raw("off_grid32.wav"), off_grid_expected),
              off_grid_expected.size())
        << "zavenc, 32-bit file: first differing sample";
    const SOUND out = apply("off_grid_float.wav", "off_grid_out.wav");
    std::vector<std::int16_t> rounded(out.samples.size());
    for (std::size_t i = 0; i < rounded.size(); ++i)
        rounded[i] = output_sample(out.samples[i]);
    EXPECT_EQ(first_difference(rounded, off_grid_expected), off_grid_expected.size())
        << "plug-in, float file: first differing sample";
}

// A 16-bit file in gives a 16-bit file out, which the host's writer
// (libsndfile) quantises from the plug-in's floats by rounding r * 32767
// formed in single precision. So the written samples equal the module's
// wherever the exact product r * 32767 lies farther than single precision's
// rounding (2^-9 below 2^15) from a half-integer, and differ by one at most
// elsewhere: any other difference is the plug-in's, not the writer's.
TEST_F(Lv2Host, SixteenBitRenderIsTheModulesOutputUpToTheWritersRounding) {
    const SOUND out = apply("in16.wav", "out16.wav");
    const SOUND floats = apply("in_float.wav", "out_float.wav");
    EXPECT_EQ(out.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    ASSERT_EQ(out.samples.size(), expected.size());
    ASSERT_EQ(floats.samples.size(), expected.size());
    const std::vector<std::int16_t> written = pcm16_samples(out);
    std::size_t unexplained = 0, near_half = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double product = static_cast<double>(floats.samples[i]) * 32767.0; // exact
        const double from_half = std::fabs(product - std::floor(product) - 0.5);
        const bool writer_may_round_otherwise = from_half <= 0x1p-9;
        near_half += writer_may_round_otherwise;
        const int difference = std::abs(written[i] - expected[i]);
        unexplained += difference > (writer_may_round_otherwise ? 1 : 0);
    }
    EXPECT_EQ(unexplained, 0u) << "of " << expected.size() << " samples, " << near_half
                               << " near a half";
}

// lv2apply renders a stereo float file (zavenc's output as floats) through
// each monitor: the decoder library's output for the same floats, bit for bit
// in every channel (for 5.1 the back centre added to the back pair at 0.71),
// so 1023 frames late, since lv2apply does not take a plug-in's latency out.
TEST_F(Lv2Host, MonitorsDecodeAStereoFileLateByTheirLatency) {
    std::vector<float> stereo(expected.size());
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = expected[i] / 32768.0f;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open((dir / "stereo_float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_float(file, stereo.data(), VECTOR_FRAMES), VECTOR_FRAMES);
    sf_close(file);
    static MATRIX_DECODER decoder;
    init_decoder(decoder, DECODE_ACTIVE);
    std::vector<float> decoded(static_cast<std::size_t>(VECTOR_FRAMES) * DECODED_CHANNELS);
    decode_block(decoder, stereo.data(), decoded.data(), VECTOR_FRAMES);

    const struct {
        const char* uri;
        int channels;
    } monitors[] = {{ZAV_LV2_MONITOR_URI, 7}, {ZAV_LV2_MONITOR_5_1_URI, 6}};
    for (const auto& m : monitors) {
        SCOPED_TRACE(m.uri);
        run_host("'" ZAV_LV2APPLY "' -i '" + (dir / "stereo_float.wav").string() + "' -o '" +
                 (dir / "decoded.wav").string() + "' '" + m.uri + "'");
        const SOUND out = read_sound(dir / "decoded.wav");
        ASSERT_EQ(out.info.channels, m.channels);
        ASSERT_EQ(out.info.frames, VECTOR_FRAMES);
        std::vector<float> want;
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i) {
            float* frame = decoded.data() + i * DECODED_CHANNELS;
            float folded[DECODED_CHANNELS];
            std::copy(frame, frame + DECODED_CHANNELS, folded);
            if (m.channels == 6) {
                folded[DECODED_BACK_LEFT] += 0.71f * frame[DECODED_BACK_CENTER];
                folded[DECODED_BACK_RIGHT] += 0.71f * frame[DECODED_BACK_CENTER];
            }
            want.insert(want.end(), folded, folded + m.channels);
        }
        EXPECT_EQ(first_difference(out.samples, want), want.size()) << "first differing sample";
        // The first 1023 frames are the decode of silence.
        EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.begin() + 1023 * m.channels,
                                [](float x) { return x == 0.0f; }));
    }
}

} // namespace
