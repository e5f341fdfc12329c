// SPDX-License-Identifier: Zlib
#include "stem_map.h"

#include <cmath>
#include <memory>
#include <numbers>

#include <cstdio>

#include "instance.h"
#include "mix_block.h"
#include "svg_plot.h"

namespace {

// Encodes each input channel of a mix alone, and the mix as a whole, decodes these streams and
// sums the power of their outputs. measure_stem_map sends each block it reads through all the
// encoder and decoder pairs; add_decoded adds the result to a row of map.power or, for the whole
// mix, to a window that close_window turns into direction, focus and level. The sums become means
// only at the end, so the plots, the table and the CSV texts need a finished map. One index serves
// as run, input and output number, so both channel orders have to agree.
constexpr int RUNS = DECODED_CHANNELS + 1; // each input alone, then the whole mix
// One past the last channel, so that a run number below it is also a row of map.power: with seven
// channels, runs 0 to 6 are the stems and run 7 is the mix.
constexpr int WHOLE = DECODED_CHANNELS;

// Coders carry state from block to block, so each run has a pair of its own; a shared one would
// let one channel's past leak into another's measurement.
struct STEM_RUN {
    ENCODER_INSTANCE encoder[RUNS];
    MATRIX_DECODER decoder[RUNS];
};

// Copies input channel c (STREAM_CHANNEL order) of count frames from mix into
// alone, whose every other channel is zero.
void copy_channel(const MIX_STORAGE& mix, int c, std::int32_t count, MIX_STORAGE& alone) {
    // Both tables are indexed by channel number and name the buffer that holds it. Pairs share an
    // interleaved buffer, so frame 3 of channel 5 is at 2 * 3 + 1 = 7 in back, while the back
    // centre has a buffer to itself and a stride of 1.
    const std::vector<std::int32_t>* from[] = {&mix.front,      &mix.front, &mix.center_lfe,
                                               &mix.center_lfe, &mix.back,  &mix.back,
                                               &mix.back_center};
    std::vector<std::int32_t>* to[] = {&alone.front,      &alone.front, &alone.center_lfe,
                                       &alone.center_lfe, &alone.back,  &alone.back,
                                       &alone.back_center};
    const int stride = c == STREAM_BACK_CENTER ? 1 : 2;
    const int lane = c == STREAM_BACK_CENTER ? 0 : c % 2;
    for (std::int32_t i = 0; i < count; ++i)
        (*to[c])[static_cast<std::size_t>(stride * i + lane)] =
            (*from[c])[static_cast<std::size_t>(stride * i + lane)];
}

// Zeroes one channel for count frames and leaves its interleaved neighbour as it is. It undoes
// copy_channel after a stem's run, and silences the mix channel by channel once the input has
// ended. Its tables must match those of copy_channel.
void clear_channel(int c, std::int32_t count, MIX_STORAGE& alone) {
    std::vector<std::int32_t>* to[] = {&alone.front,      &alone.front, &alone.center_lfe,
                                       &alone.center_lfe, &alone.back,  &alone.back,
                                       &alone.back_center};
    const int stride = c == STREAM_BACK_CENTER ? 1 : 2;
    const int lane = c == STREAM_BACK_CENTER ? 0 : c % 2;
    for (std::int32_t i = 0; i < count; ++i)
        (*to[c])[static_cast<std::size_t>(stride * i + lane)] = 0;
}

// An input sample on the ±1.0 scale: 33554432, which is 2^25, gives 0.5. Taking 2 or 4 from the
// channel number leaves the lane within the pair, so channel 3 reads lane 1 of center_lfe; this
// holds only while the channels are numbered in those pairs.
double channel_sample(const MIX_STORAGE& mix, int c, std::int32_t i) {
    constexpr double scale = 1.0 / 67108864.0; // 2^26
    switch (c) {
    case STREAM_FRONT_LEFT:
    case STREAM_FRONT_RIGHT:
        return mix.front[static_cast<std::size_t>(2 * i + c)] * scale;
    case STREAM_CENTER:
    case STREAM_LFE:
        return mix.center_lfe[static_cast<std::size_t>(2 * i + c - 2)] * scale;
    case STREAM_BACK_LEFT:
    case STREAM_BACK_RIGHT:
        return mix.back[static_cast<std::size_t>(2 * i + c - 4)] * scale;
    default:
        return mix.back_center[static_cast<std::size_t>(i)] * scale;
    }
}

} // namespace

// Needs at least one gathered frame, since the mean divides by filled. Every call appends one
// entry to each of angle, focus and level, which keeps the three the same length and lets an index
// stand for a time.
void close_window(DOMINANCE& d, STEM_MAP& map) {
    double x = 0.0, y = 0.0, total = 0.0;
    for (int k = 0; k < DECODED_CHANNELS; ++k) {
        if (k == DECODED_LFE)
            continue;
        // The sine goes to x and the cosine to y, so 0 degrees is ahead and positive angles are to
        // the right. Equal power in front left and front right cancels in x and gives direction 0
        // with focus cos 30° = 0.87.
        const double a = SPEAKER_ANGLE[k] * std::numbers::pi / 180.0;
        x += d.power[k] * std::sin(a);
        y += d.power[k] * std::cos(a);
        total += d.power[k];
    }
    const double mean = total / d.filled;
    if (mean < 1e-12) { // below -120 dB: silence has no direction
        map.angle.push_back(NAN);
        map.focus.push_back(NAN);
    } else {
        map.angle.push_back(std::atan2(x, y) * 180.0 / std::numbers::pi);
        map.focus.push_back(std::hypot(x, y) / total);
    }
    // The level is kept for silent windows too; only a mean of exactly zero has no logarithm and
    // becomes minus infinity.
    map.level.push_back(mean > 0.0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
    // add_decoded counts filled up from zero, so the window has to be emptied here before the next
    // frame is added.
    d = DOMINANCE{};
}

namespace {

// Adds run r's decoded block of n frames to the map: the whole mix's
// powers to the dominance windows, a channel alone's to its row. Output frame
// j of the stream is input frame j - DECODER_LATENCY's.
void add_decoded(const float* decoded, std::int32_t n, int r, std::int64_t decoded_frames,
                 DOMINANCE& window, STEM_MAP& map) {
    for (std::int32_t i = 0; i < n; ++i) {
        // Drops the output that comes before the first input frame. decoded_frames is the stream
        // position of the block's first frame, so a block that straddles the latency is used from
        // the matching frame on.
        if (decoded_frames + i < DECODER_LATENCY)
            continue;
        const float* d = decoded + static_cast<std::size_t>(i) * DECODED_CHANNELS;
        if (r == WHOLE) {
            for (int k = 0; k < DECODED_CHANNELS; ++k)
                window.power[k] += static_cast<double>(d[k]) * d[k];
            // A window can end in the middle of a block and the next one starts with the following
            // frame, so the window lives in the caller and carries over between calls.
            if (++window.filled == DOMINANCE_WINDOW)
                close_window(window, map);
        } else {
            for (int k = 0; k < DECODED_CHANNELS; ++k)
                map.power[r][k] += static_cast<double>(d[k]) * d[k];
        }
    }
}

// The summed powers as means over the input's frames.
void average_powers(STEM_MAP& map) {
    // Without input frames the sums are all zero already, and dividing would turn them into NaN.
    if (map.frames <= 0)
        return;
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        map.input_power[c] /= static_cast<double>(map.frames);
        // Frames counted in map.frames are the right divisor here as well: the skipped latency at
        // the start is made up by as many frames of silence at the end, so each row has summed
        // exactly that many output frames.
        for (double& p : map.power[c])
            p /= static_cast<double>(map.frames);
    }
}

} // namespace

bool measure_stem_map(AUDIO_INPUT& input, std::int32_t mode, STEM_MAP& map, std::string& error) {
    map = STEM_MAP{};
    map.mode = mode;
    // Kept on the heap, as eight encoders and eight decoders together may be large for a stack.
    auto run = std::make_unique<STEM_RUN>();
    init_instance(run->encoder[0]);
    for (int r = 0; r < RUNS; ++r) {
        // The copies are taken before anything is encoded, so all runs begin from the same encoder
        // state and differ only in what they are fed.
        if (r > 0)
            copy_instance(run->encoder[0], run->encoder[r]);
        init_decoder(run->decoder[r], mode);
    }
    const std::int32_t capacity = input.block_frames;
    MIX_STORAGE mix, alone;
    init_mix_storage(mix, capacity);
    init_mix_storage(alone, capacity);
    std::vector<std::int16_t> encoded(static_cast<std::size_t>(capacity) * 2);
    std::vector<float> stereo(static_cast<std::size_t>(capacity) * 2);
    std::vector<float> decoded(static_cast<std::size_t>(capacity) * DECODED_CHANNELS);
    DOMINANCE window;
    std::int64_t decoded_frames = 0; // of the stream, latency included
    // Frames of silence still to be fed after the input, just enough to push its last frame out of
    // the decoder.
    std::int64_t flush = DECODER_LATENCY;
    bool input_done = false;
    for (;;) {
        std::int32_t n = 0;
        if (!input_done) {
            n = read_input_block(input, mix, error);
            // map holds sums up to this point, not means, so its contents are of no use after a
            // failure.
            if (n < 0)
                return false;
            if (n == 0)
                input_done = true;
        }
        if (input_done) { // silence after the input brings the decode of its end out
            // The silence is fed in blocks that fit the buffers: a latency of 1000 with a capacity
            // of 400 would give 400, 400, 200 and then 0, which ends the loop.
            n = static_cast<std::int32_t>(flush < capacity ? flush : capacity);
            flush -= n;
            if (n == 0)
                break;
            for (int c = 0; c < DECODED_CHANNELS; ++c)
                clear_channel(c, n, mix);
        } else {
            // Only real input is counted and measured here; the silence of the flush must not
            // lower the means.
            map.frames += n;
            for (int c = 0; c < DECODED_CHANNELS; ++c)
                for (std::int32_t i = 0; i < n; ++i) {
                    const double v = channel_sample(mix, c, i);
                    map.input_power[c] += v * v;
                }
        }
        for (int r = 0; r < RUNS; ++r) {
            if (r == WHOLE) {
                encode_mix_block(run->encoder[r].context, mix_buffers(mix), n, encoded.data());
            } else {
                // alone has to be zero in all other channels at this point. Clearing the same n
                // frames after the encode restores that for the next run, at the cost of one
                // channel instead of seven.
                copy_channel(mix, r, n, alone);
                encode_mix_block(run->encoder[r].context, mix_buffers(alone), n, encoded.data());
                clear_channel(r, n, alone);
            }
            // The decoder takes floats on the ±1.0 scale: an encoded 16384 becomes 0.5.
            for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(n); ++i)
                stereo[i] = static_cast<float>(encoded[i] / 32768.0);
            decode_block(run->decoder[r], stereo.data(), decoded.data(), n);
            add_decoded(decoded.data(), n, r, decoded_frames, window, map);
        }
        // Advanced once per block, after all runs, because each of them decodes the same stretch
        // of the stream.
        decoded_frames += n;
    }
    // The last window is usually short; its mean is still right, as close_window divides by the
    // frames it really holds.
    if (window.filled > 0)
        close_window(window, map);
    average_powers(map);
    return true;
}

double stem_share_db(const STEM_MAP& map, int in, int out) {
    double total = 0.0;
    for (const double p : map.power[in])
        total += p;
    // The total includes the LFE. An output with 0.08 out of a total of 0.10 has a share of 0.8,
    // which is -1.0 dB.
    if (total <= 0.0 || map.power[in][out] <= 0.0)
        return -HUGE_VAL;
    return 10.0 * std::log10(map.power[in][out] / total);
}

namespace {

// Used for inputs and outputs alike, and as the tick labels of the plot, so the order must follow
// the channel numbers.
const char* const CHANNEL_NAME[DECODED_CHANNELS] = {"FL", "FR", "C", "LFE", "BL", "BR", "BC"};
const char* const CHANNEL_COLOUR[DECODED_CHANNELS] = {"#1f5fbf", "#ff7f0e", "#1e8c1e", "#8c564b",
                                                      "#d62728", "#5a1f9a", "#17becf"};
// Compared with input_power after averaging. The plot and the table both use it, so they leave out
// the same inputs.
constexpr double SILENT_INPUT = 1e-12; // mean power below -120 dB

// Not every result is a number: the CSV writers use it too, so a reader of their columns has to
// accept -inf and <-120 beside values such as -3.0.
std::string decibel_text(double db) {
    if (!std::isfinite(db))
        return "-inf";
    if (db < -120.0) // below what a float decode resolves
        return "<-120";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

const char* mode_name(const STEM_MAP& map) {
    return map.mode == DECODE_PASSIVE ? "passive" : "active";
}

// The loudest full-range output other than the input's own, in dB of the
// input's decoded power; own output is in's for a full-range input.
double loudest_other(const STEM_MAP& map, int in) {
    // Starting from minus infinity lets the first real share win, and leaves minus infinity when
    // no other full-range output has any power.
    double loudest = -HUGE_VAL;
    for (int k = 0; k < DECODED_CHANNELS; ++k)
        if (k != in && k != DECODED_LFE)
            loudest = std::fmax(loudest, stem_share_db(map, in, k));
    return loudest;
}

} // namespace

PLOT_FIGURE stem_plot(const STEM_MAP& map, const std::string& label) {
    constexpr double floor_db = -80.0;
    PLOT_FIGURE figure;
    figure.title = "Where each input channel lands in the decode";
    PLOT_PANEL panel;
    panel.title = std::string("Share of each decoded output (") + mode_name(map) + " decoder)";
    panel.x = linear_axis(0.0, DECODED_CHANNELS - 1, 1.0, "Decoded output");
    panel.x.tick_labels.assign(CHANNEL_NAME, CHANNEL_NAME + DECODED_CHANNELS);
    panel.y = linear_axis(floor_db, 0.0, 10.0, "Share of the input's decoded power (dB)");
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        if (map.input_power[c] < SILENT_INPUT)
            continue;
        PLOT_SERIES s;
        s.label = std::string(CHANNEL_NAME[c]) + " in";
        // Other minus own, so -40.0 means the loudest wrong speaker is 40 dB below the right one.
        // The LFE gets no such figure, as its own output is not among the full-range ones.
        if (c != DECODED_LFE)
            s.label += ": others " +
                       decibel_text(loudest_other(map, c) - stem_share_db(map, c, c)) + " dB";
        s.color = CHANNEL_COLOUR[c];
        for (int k = 0; k < DECODED_CHANNELS; ++k) {
            s.x.push_back(k);
            // Also turns a share of minus infinity into a point on the floor, so the curve stays
            // unbroken.
            s.y.push_back(std::fmax(floor_db, stem_share_db(map, c, k)));
        }
        panel.series.push_back(s);
    }
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        if (map.input_power[c] < SILENT_INPUT)
            panel.notes.push_back(std::string(CHANNEL_NAME[c]) + " in: silent");
    figure.panels.push_back(panel);
    figure.caption.push_back(label + ": each input channel encoded alone from the encoder's "
                                     "starting state, then decoded;");
    figure.caption.push_back("others: the loudest other full-range output against the input's "
                             "own.");
    return figure;
}

PLOT_FIGURE dominance_plot(const STEM_MAP& map, double rate, const std::string& label) {
    PLOT_FIGURE figure;
    figure.title = "Steering direction of the decode over time";
    const double seconds = static_cast<double>(map.frames) / rate;
    // Tick spacing grows with the length: 250 s gives ceil(2.5) * 10 = 30 s, 15 s gives 1 s, and 2
    // s or less gives 0.1 s.
    const double step =
        seconds > 20.0 ? std::ceil(seconds / 100.0) * 10.0 : (seconds > 2.0 ? 1.0 : 0.1);
    PLOT_SERIES angle, focus;
    angle.label = "direction";
    angle.color = "#1f5fbf";
    // Drawn as separate points because the direction wraps: a line from 179 to -179 degrees would
    // cross the whole panel for a turn of 2 degrees.
    angle.markers = true;
    focus.label = "focus";
    focus.color = "#e06c00";
    for (std::size_t i = 0; i < map.angle.size(); ++i) {
        // A point sits in the middle of its window: at 48 kHz the first is at 0.025 s and the next
        // at 0.075 s.
        const double t = (static_cast<double>(i) + 0.5) * DOMINANCE_WINDOW / rate;
        angle.x.push_back(t);
        angle.y.push_back(map.angle[i]);
        focus.x.push_back(t);
        focus.y.push_back(map.focus[i]);
    }
    // The time axis is at least one step long, so that an empty input does not give it zero width.
    // The even ticks of the direction axis are replaced by the speakers' own angles, with the back
    // centre at both ends.
    PLOT_PANEL where;
    where.title = std::string("Direction of the decoded power (") + mode_name(map) + " decoder)";
    where.x = linear_axis(0.0, std::fmax(seconds, step), step, "Time (s)");
    where.y = linear_axis(-180.0, 180.0, 30.0, "Direction (degrees)");
    where.y.ticks = {-180.0, -110.0, -30.0, 0.0, 30.0, 110.0, 180.0};
    where.y.tick_labels = {"BC", "BL", "FL", "C", "FR", "BR", "BC"};
    where.series.push_back(angle);
    PLOT_PANEL how;
    how.title = "Focus: 1 when one speaker has all of it, 0 when it is spread evenly around";
    // The same time axis as above, so that a moment lines up in both panels.
    how.x = where.x;
    how.y = linear_axis(0.0, 1.0, 0.25, "Focus");
    how.series.push_back(focus);
    figure.panels.push_back(where);
    figure.panels.push_back(how);
    figure.caption.push_back(label +
                             ": the power-weighted sum of the six full-range outputs' "
                             "directions in windows of " +
                             std::to_string(DOMINANCE_WINDOW) + " frames;");
    figure.caption.push_back("no point where the window is silent.");
    return figure;
}

std::string stem_table(const STEM_MAP& map, const std::string& label) {
    std::string text = "Where each input channel lands: " + label + ", " + mode_name(map) +
                       " decoder, " + std::to_string(map.frames) + " frames\n";
    text += "share of each decoded output in dB of the input's decoded power\n\n";
    text += "input ";
    for (const char* name : CHANNEL_NAME) {
        char cell[16];
        // The cells are seven wide here and in the rows below, after a first column of six; the
        // widths have to change together or the columns drift apart.
        std::snprintf(cell, sizeof cell, "%7s", name);
        text += cell;
    }
    text += "  others\n";
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        char head[16];
        std::snprintf(head, sizeof head, "%-6s", CHANNEL_NAME[c]);
        text += head;
        // Shares of a silent input would only describe what the coder does with silence, so the
        // row ends here.
        if (map.input_power[c] < SILENT_INPUT) {
            text += "  silent\n";
            continue;
        }
        for (int k = 0; k < DECODED_CHANNELS; ++k) {
            char cell[16];
            std::snprintf(cell, sizeof cell, "%7s", decibel_text(stem_share_db(map, c, k)).c_str());
            text += cell;
        }
        if (c != DECODED_LFE) {
            char cell[16];
            std::snprintf(cell, sizeof cell, "%8s",
                          decibel_text(loudest_other(map, c) - stem_share_db(map, c, c)).c_str());
            text += cell;
        }
        text += "\n";
    }
    text += "\nothers: the loudest other full-range output against the input's own\n";
    return text;
}

std::string stem_csv(const STEM_MAP& map) {
    std::string csv = "input,output,power,share_db\n";
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        for (int k = 0; k < DECODED_CHANNELS; ++k) {
            // Silent inputs are written as well, so there is a row for every pair of input and
            // output; filter on power if they are not wanted.
            char line[96];
            std::snprintf(line, sizeof line, "%s,%s,%.6e,%s\n", CHANNEL_NAME[c], CHANNEL_NAME[k],
                          map.power[c][k], decibel_text(stem_share_db(map, c, k)).c_str());
            csv += line;
        }
    return csv;
}

std::string dominance_csv(const STEM_MAP& map, double rate) {
    std::string csv = "window_start_s,direction_deg,focus,level_db\n";
    for (std::size_t i = 0; i < map.angle.size(); ++i) {
        char line[96];
        // The time is the window's start, where dominance_plot uses its middle. A silent window
        // keeps its row, with its direction and focus printed as NaN.
        std::snprintf(line, sizeof line, "%.4f,%.2f,%.4f,%s\n",
                      static_cast<double>(i) * DOMINANCE_WINDOW / rate, map.angle[i], map.focus[i],
                      decibel_text(map.level[i]).c_str());
        csv += line;
    }
    return csv;
}
