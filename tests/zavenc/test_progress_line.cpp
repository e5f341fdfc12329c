// SPDX-License-Identifier: Zlib
// The progress line at every terminal width, with names in several scripts:
// it is valid UTF-8 (no character cut in two) and never reaches the
// terminal's last column; a stream of unknown length shows what is done, not
// a share; the share of a --loop job counts its pre-roll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress.h"
#include "terminal_text.h"

namespace {

// The columns a terminal gives text: two for the CJK ideographs and the
// emoji used below (East Asian Wide), one for anything else here.
int display_columns(const std::string& text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = static_cast<unsigned char>(text[i]);
        std::size_t length = code < 0x80 ? 1 : utf8_sequence(text, i, code);
        if (length == 0)
            return -1;
        columns += (code >= 0x4E00 && code <= 0x9FFF) || code >= 0x1F300 ? 2 : 1;
        i += length;
    }
    return columns;
}

std::string times(const std::string& text, int count) {
    std::string all;
    for (int k = 0; k < count; ++k)
        all += text;
    return all;
}

} // namespace

TEST(ProgressLine, WholeCharactersInsideTheWidth) {
    const std::string names[] = {
        "out/" + times("take", 20) + ".wav",
        "out/" + times("\xC3\xA9t\xC3\xA9", 20) + ".wav",         // été
        "out/" + times("\xE9\x9F\xB3", 40) + ".wav",              // 音
        "out/" + times("a\xF0\x9F\x8E\xB5\xC3\xA9", 20) + ".wav", // a🎵é
    };
    for (const std::string& name : names)
        for (int columns = 1; columns <= 140; ++columns) {
            const std::string line = progress_line(0.42, 12.0, name, columns);
            const std::string stream = stream_progress_line(576000, 48000, 4.0, name, columns);
            SCOPED_TRACE(name + " at " + std::to_string(columns) + " columns: " + line + " | " +
                         stream);
            EXPECT_TRUE(valid_utf8(line));
            EXPECT_TRUE(valid_utf8(stream));
            EXPECT_LE(display_columns(line), columns - 1 > 0 ? columns - 1 : 0);
            EXPECT_LE(display_columns(stream), columns - 1 > 0 ? columns - 1 : 0);
            if (columns > 4) {
                EXPECT_NE(line.find("42%"), std::string::npos);
            }
            if (columns > 30) { // 576000 frames at 48 kHz are 12 s
                EXPECT_NE(stream.find("576000 frames (0:12)"), std::string::npos);
                EXPECT_EQ(stream.find('%'), std::string::npos);
            }
        }
}

// The marker moves with the time alone, to and fro inside the bar, so that a
// stalled stream and a running one look different.
TEST(ProgressLine, StreamMarkerMovesWithTime) {
    const std::string at0 = stream_progress_line(0, 48000, 0.0, "out.wav", 80);
    const std::string at1 = stream_progress_line(0, 48000, 0.125, "out.wav", 80);
    EXPECT_EQ(at0.substr(0, 13), "zavenc: [<=>.");
    EXPECT_EQ(at1.substr(0, 13), "zavenc: [.<=>");
    EXPECT_NE(at0.find("0 frames (0:00)  0:00 elapsed  out.wav"), std::string::npos) << at0;
    for (int eighth = 0; eighth < 100; ++eighth) {
        const std::string line = stream_progress_line(0, 0, eighth / 8.0, "out.wav", 80);
        const std::size_t open = line.find('['), close = line.find(']');
        const std::size_t marker = line.find("<=>");
        ASSERT_NE(marker, std::string::npos) << line;
        EXPECT_TRUE(marker > open && marker + 3 <= close) << line;
        EXPECT_EQ(line.find("(0:"), std::string::npos) << "no time without a rate: " << line;
    }
}

TEST(ProgressLine, LoopPrerollCountsInTheShare) {
    const struct {
        std::int64_t total, done, preroll, preroll_done;
        bool finished;
        double share;
    } cases[] = {
        {48000, 0, 0, 0, false, 0.0},
        {48000, 0, 48000, 24000, false, 0.25}, // half the pre-roll of a loop as long as the file
        {48000, 0, 48000, 48000, false, 0.5},
        {48000, 24000, 48000, 48000, false, 0.75},
        {-1, 96000, 0, 0, false, 0.0}, // unknown length: no share until it ends
        {-1, 96000, 0, 0, true, 1.0},
    };
    for (const auto& c : cases) {
        JOB job;
        job.total = c.total;
        job.done = c.done;
        job.preroll = c.preroll;
        job.preroll_done = c.preroll_done;
        job.finished = c.finished;
        EXPECT_DOUBLE_EQ(jobs_fraction({&job}), c.share)
            << c.total << " " << c.done << " " << c.preroll << " " << c.preroll_done;
    }
    JOB whole, half;
    whole.finished = true;
    half.total = 100;
    half.done = 50;
    EXPECT_DOUBLE_EQ(jobs_fraction({&whole, &half}), 0.75);
}
