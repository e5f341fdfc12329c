// SPDX-License-Identifier: Zlib
// zavdec end to end: the library's encoding of band-limited noise written as
// a 16-bit WAV, decoded by the tool, read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "separation.h"
#include "zavdec_test_support.h"

namespace {

constexpr std::int32_t FRAMES = 4 * SEPARATION_RATE;
constexpr double RMS = 0.1;
constexpr std::int64_t SETTLE = SEPARATION_RATE / 10;

std::string scratch_folder() {
    static SCRATCH folder("zavdec-test"); // removed at exit
    return folder.path;
}

// Writes the encoding of noise on one input channel; returns the noise.
std::vector<float> write_stem(const std::string& path, int input_channel) {
    std::vector<float> channels[7];
    channels[input_channel] = band_noise(FRAMES, 3u, RMS);
    write_stereo_wav(path, encode_channels(channels, FRAMES), SEPARATION_RATE);
    return channels[input_channel];
}

double power(const Decoded& d, int channel) {
    double sum = 0.0;
    for (std::int64_t i = SETTLE; i < d.info.frames; ++i) {
        const double v = d.frames[static_cast<std::size_t>(i) * d.info.channels + channel];
        sum += v * v;
    }
    return sum / static_cast<double>(d.info.frames - SETTLE);
}

// The vertex of the correlation of source with a decoded channel, by a
// parabola through lags -1, 0 and 1.
double peak_lag(const std::vector<float>& source, const Decoded& d, int channel) {
    double c[3] = {0.0, 0.0, 0.0};
    for (int lag = -1; lag <= 1; ++lag)
        for (std::int64_t i = SETTLE; i + 1 < d.info.frames; ++i)
            c[lag + 1] += static_cast<double>(source[i]) *
                          d.frames[static_cast<std::size_t>(i + lag) * d.info.channels + channel];
    return 0.5 * (c[0] - c[2]) / (c[0] - 2.0 * c[1] + c[2]);
}

struct LayoutCase {
    const char* options;
    const char* extension;
    int channels;
    double back_left_db; // back left's power relative to the back centre's input
};

// A back centre alone through each layout and mode. Expected levels: active
// 6.1 cancels it in the back left (below -40 dB); 5.1 folds the back
// centre into back left and right at 0.71 (20 log 0.71 = -3.0 dB); passive
// 6.1 gives the back left L / gm = (m + cl) = +3.0 dB (docs/decoder.md).
constexpr LayoutCase LAYOUT_CASES[] = {
    {"", "wav", 7, -40.0},
    {"--layout 6.1", "flac", 7, -40.0},
    {"--layout 5.1", "w64", 6, -3.0},
    {"--passive", "wav", 7, 3.0},
};

TEST(Zavdec, LayoutsAlignedAndAsLongAsTheInput) {
    const std::string in = scratch_folder() + "/bc.wav";
    const std::vector<float> source = write_stem(in, ZAVOSTREL_BACK_CENTER);
    int n = 0;
    for (const LayoutCase& c : LAYOUT_CASES) {
        SCOPED_TRACE(std::string(c.options) + " ." + c.extension);
        const std::string out = scratch_folder() + "/out" + std::to_string(n++) + "." + c.extension;
        ASSERT_EQ(zavdec(std::string(c.options) + " " + in + " " + out), 0);
        const Decoded d = read_decoded(out);
        ASSERT_EQ(d.info.channels, c.channels);
        EXPECT_EQ(d.info.frames, FRAMES);
        EXPECT_EQ(d.info.samplerate, SEPARATION_RATE);
        const int want_map[7] = {SF_CHANNEL_MAP_LEFT,       SF_CHANNEL_MAP_RIGHT,
                                 SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,
                                 SF_CHANNEL_MAP_REAR_LEFT,  SF_CHANNEL_MAP_REAR_RIGHT,
                                 SF_CHANNEL_MAP_REAR_CENTER};
        if (std::string(c.extension) == "wav") {
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(d.map[ch], want_map[ch]) << "channel " << ch;
        }
        const double bl = decibels(power(d, DECODED_BACK_LEFT) / (RMS * RMS));
        if (c.back_left_db <= -40.0) {
            EXPECT_LT(bl, c.back_left_db);
        } else {
            EXPECT_NEAR(bl, c.back_left_db, 0.3);
        }
        if (c.channels == 7) {
            EXPECT_NEAR(decibels(power(d, DECODED_BACK_CENTER) / (RMS * RMS)), 0.0, 0.5);
            EXPECT_NEAR(peak_lag(source, d, DECODED_BACK_CENTER), 0.0, 0.25);
        } else {
            EXPECT_NEAR(peak_lag(source, d, DECODED_BACK_LEFT), 0.0, 0.25);
        }
    }
}

struct StereoCase {
    int input_channel;
    double left_db, right_db; // each side's power relative to the noise's; -99: below -40 dB
};

// --layout stereo folds the decode back to two channels: each side's front at
// 1, the centre at 0.71 (20 log 0.71 = -3.0 dB), the back centre at 0.71^2
// (-6.0 dB). A front left alone stays on the left.
constexpr StereoCase STEREO_CASES[] = {
    {ZAVOSTREL_FRONT_LEFT, 0.0, -99.0},
    {ZAVOSTREL_CENTER, -3.0, -3.0},
    {ZAVOSTREL_BACK_CENTER, -6.0, -6.0},
};

TEST(Zavdec, StereoFoldsTheDecodeBack) {
    for (const StereoCase& c : STEREO_CASES) {
        SCOPED_TRACE(c.input_channel);
        const std::string in = scratch_folder() + "/fold-in.wav";
        const std::string out = scratch_folder() + "/fold.wav";
        write_stem(in, c.input_channel);
        ASSERT_EQ(zavdec("-f --layout stereo " + in + " " + out), 0);
        const Decoded d = read_decoded(out);
        ASSERT_EQ(d.info.channels, 2);
        EXPECT_EQ(d.info.frames, FRAMES);
        const double db[2] = {c.left_db, c.right_db};
        for (int side = 0; side < 2; ++side) {
            const double got = decibels(power(d, side) / (RMS * RMS));
            if (db[side] < -40.0) {
                EXPECT_LT(got, -40.0) << side;
            } else {
                EXPECT_NEAR(got, db[side], 0.3) << side;
            }
        }
    }
}

// An existing OUT: kept without -f (status 3) and with -n (status 0), replaced
// with -f; usage and input errors write nothing.
TEST(Zavdec, ExistingOutputsAndErrors) {
    const std::string in = scratch_folder() + "/fl.wav";
    write_stem(in, ZAVOSTREL_FRONT_LEFT);
    const std::string out = scratch_folder() + "/kept.wav";
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fputs("the user's own", f);
    std::fclose(f);
    struct stat s;
    EXPECT_EQ(zavdec(in + " " + out + " 2>/dev/null"), 3);
    EXPECT_EQ(zavdec("-n " + in + " " + out), 0);
    ASSERT_EQ(stat(out.c_str(), &s), 0);
    EXPECT_EQ(s.st_size, 14);
    EXPECT_EQ(zavdec("-f " + in + " " + out), 0);
    EXPECT_EQ(read_decoded(out).info.frames, FRAMES);

    const std::string never = scratch_folder() + "/never.wav";
    EXPECT_EQ(zavdec("--layout 7.1 " + in + " " + never + " 2>/dev/null"), 1);
    EXPECT_EQ(zavdec(in + " " + scratch_folder() + "/never.mp4 2>/dev/null"), 1);
    EXPECT_EQ(zavdec(scratch_folder() + "/missing.wav " + never + " 2>/dev/null"), 2);
    EXPECT_EQ(zavdec(out + " " + never + " 2>/dev/null"), 2); // seven channels in
    EXPECT_NE(stat(never.c_str(), &s), 0);
}

// Standard input and output give the bytes of a file-to-file decode; several
// inputs go into a folder under their own names, and two that would share one
// are refused before anything is written.
TEST(Zavdec, PipesAndFolders) {
    const std::string in = scratch_folder() + "/pipe-in.wav";
    write_stem(in, ZAVOSTREL_BACK_RIGHT);
    const std::string direct = scratch_folder() + "/direct.wav";
    ASSERT_EQ(zavdec(in + " " + direct), 0);
    const std::string piped = scratch_folder() + "/piped.wav";
    ASSERT_EQ(zavdec("- - < " + in + " > " + piped), 0);
    const Decoded a = read_decoded(direct), b = read_decoded(piped);
    EXPECT_EQ(b.info.channels, 7);
    EXPECT_EQ(b.map[DECODED_BACK_RIGHT], SF_CHANNEL_MAP_REAR_RIGHT);
    EXPECT_TRUE(a.frames == b.frames);

    const std::string folder = scratch_folder() + "/batch";
    std::filesystem::create_directory(folder);
    const std::string second = scratch_folder() + "/second.wav";
    std::filesystem::copy_file(in, second);
    const std::string notes = scratch_folder() + "/notes.txt";
    // (without -q: the summary of the batch)
    const std::string batch =
        std::string(ZAV_ZAVDEC) + " -o " + folder + " " + in + " " + second + " 2> " + notes;
    ASSERT_EQ(std::system(batch.c_str()), 0);
    std::ifstream note_file(notes);
    const std::string note((std::istreambuf_iterator<char>(note_file)), {});
    EXPECT_EQ(note, "zavdec: 2 of 2 inputs done, 0 failed\n");
    EXPECT_TRUE(read_decoded(folder + "/pipe-in.wav").frames == a.frames);
    EXPECT_TRUE(read_decoded(folder + "/second.wav").frames == a.frames);
    // the same name twice; a folder that is not there
    EXPECT_EQ(zavdec("-f -o " + folder + " " + in + " " + folder + "/../pipe-in.wav 2>/dev/null"),
              1);
    EXPECT_EQ(zavdec("-o " + folder + "/none " + in + " 2>/dev/null"), 3);
    EXPECT_EQ(zavdec("-o " + folder + " - 2>/dev/null"), 1);
}

// SIGTERM while an output is being written (its input a pipe that stalls
// after the first 50,000 frames) leaves neither it nor its temporary file.
TEST(Zavdec, InterruptedLeavesNothing) {
    const std::string in = scratch_folder() + "/slow.wav";
    write_stem(in, ZAVOSTREL_CENTER);
    const std::string folder = scratch_folder() + "/interrupted";
    std::filesystem::create_directory(folder);
    const std::string script =
        "cd " + folder + " && mkfifo fifo && ((head -c 200044 " + in + "; sleep 3) > fifo &) && (" +
        ZAV_ZAVDEC + " -q fifo out.wav & pid=$!; sleep 0.5; " +
        "ls -a | grep -q zavdec-part || { kill $pid; exit 9; }; kill -TERM $pid; " +
        "wait $pid; test $? -eq 143)";
    const int status = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove(folder + "/fifo");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
