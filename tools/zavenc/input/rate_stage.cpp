// SPDX-License-Identifier: Zlib
#include "rate_stage.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

namespace {

constexpr std::int32_t NONE = -2; // nothing read ahead

std::size_t block_of(const RATE_STAGE& stage) {
    return static_cast<std::size_t>(stage.input->block_frames);
}

// In a circle, the next count frames of the loop into frames, from next on,
// wrapping at its end; -1 with error set on a failed read.
template <typename SAMPLE, typename READ>
std::int32_t read_circle(RATE_STAGE& stage, SAMPLE* frames, std::int32_t count, READ read,
                         std::string& error) {
    const auto channels = static_cast<std::size_t>(stage.input->info.channels);
    std::int32_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::int32_t>(
            std::min<std::int64_t>(count - done, stage.loop_end - stage.next));
        const std::int32_t n =
            read(*stage.input, frames + static_cast<std::size_t>(done) * channels, want, error);
        if (n <= 0) {
            if (n == 0)
                error = "the file ends inside its loop";
            return -1;
        }
        done += n;
        stage.next += n;
        if (stage.next == stage.loop_end) {
            stage.next = stage.loop_start;
            if (!select_segment(*stage.input, stage.loop_start, stage.loop_end, error))
                return -1;
        }
    }
    return done;
}

template <typename SAMPLE, typename READ>
std::int32_t read_block(RATE_STAGE& stage, SAMPLE* frames, READ read, std::string& error) {
    const auto count = static_cast<std::int32_t>(block_of(stage));
    return stage.circle ? read_circle(stage, frames, count, read, error)
                        : read(*stage.input, frames, count, error);
}

// The block after in[current] (itself where there is one only).
int next_of(const RATE_STAGE& stage) {
    return (stage.current + 1) % stage.blocks;
}

// The next block of the input (the file's, or the loop's in a circle) into
// the block after in[current]: its frames, 0 at the end, -1 with error set.
std::int32_t read_next(RATE_STAGE& stage, std::string& error) {
    const int next = next_of(stage);
    return stage.shorts ? read_block(stage, stage.in_short[next].data(), read_input_shorts, error)
                        : read_block(stage, stage.in[next].data(), read_input_doubles, error);
}

// Copies count frames of one channel of interleaved frames into plane.
template <typename SAMPLE>
void unpack(const SAMPLE* frames, std::size_t channels, std::int32_t count, double* plane) {
    for (std::int32_t k = 0; k < count; ++k) {
        const SAMPLE s = frames[static_cast<std::size_t>(k) * channels];
        if constexpr (std::is_same_v<SAMPLE, std::int16_t>)
            plane[k] = static_cast<double>(s) * (1.0 / 32768.0);
        else
            plane[k] = s;
    }
}

// Makes the next block of input pending: the one read ahead, or one read now;
// past the end of a stream of known length, silence in blocks (its length
// ends it): libsoxr's own flush gives the same frames, but makes the whole of
// its filter's delay at once, hundreds of MiB at a large ratio. After the end
// of a stream of unknown length nothing is pending, and rounds flush.
// False with stage.error set on a failed read.
bool fill_input(RATE_STAGE& stage) {
    stage.pending_at = 0;
    if (stage.ended) {
        if (stage.total >= 0)
            stage.pending = static_cast<std::int32_t>(block_of(stage));
        return true; // in_planes holds silence since the end
    }
    std::int32_t n = stage.ahead;
    if (n == NONE)
        n = read_next(stage, stage.error);
    else if (n < 0)
        stage.error = stage.ahead_error;
    stage.ahead = NONE;
    if (n < 0)
        return false;
    stage.current = next_of(stage);
    stage.pending = n;
    stage.unpacked = false;
    if (n == 0) {
        stage.ended = true;
        std::fill(stage.in_planes.begin(), stage.in_planes.end(), 0.0);
        stage.unpacked = true;
        if (stage.total >= 0)
            stage.pending = static_cast<std::int32_t>(block_of(stage));
    }
    return true;
}

// One round over every channel, on the fanout's threads where it has them,
// the next block of the file read ahead meanwhile when this round takes the
// rest of the pending one.
void run_round(RATE_STAGE& stage) {
    stage.next_channel = 0;
    const RATE_FANOUT& fanout = stage.fanout;
    if (fanout.start != nullptr) {
        fanout.start(fanout.context, stage);
        if (!stage.ended && stage.ahead == NONE &&
            stage.round_in == static_cast<std::size_t>(stage.pending))
            stage.ahead = read_next(stage, stage.ahead_error);
    }
    take_channels(stage);
    if (fanout.finish != nullptr)
        fanout.finish(fanout.context, stage);
    stage.unpacked = true;
    stage.compact_from = 0;
}

// Makes out_planes hold at least wanted frames (fewer at the end of a stream
// of unknown length); false with error set on a failure.
bool produce(RATE_STAGE& stage, std::size_t wanted, std::string& error) {
    if (stage.out_have >= wanted)
        return true;
    stage.compact_from = stage.out_at; // the first round moves what is left to the start
    stage.out_at = 0;
    while (stage.out_have < wanted) {
        if (stage.pending == 0 && !fill_input(stage)) {
            error = stage.error;
            return false;
        }
        stage.round_flush = stage.pending == 0; // the end of a stream of unknown length
        stage.round_in = static_cast<std::size_t>(std::min(stage.pending, stage.chunk));
        stage.round_at = stage.out_have;
        stage.round_out = stage.out_size - stage.out_have;
        run_round(stage);
        for (std::size_t i = 0; i < stage.channels.size(); ++i)
            if (stage.failure[i] != nullptr || stage.took[i] != stage.took[0] ||
                stage.gave[i] != stage.gave[0]) {
                error = std::string("resampling failed: ") +
                        (stage.failure[i] != nullptr ? stage.failure[i]
                                                     : "the channels went out of step");
                return false;
            }
        stage.pending -= static_cast<std::int32_t>(stage.took[0]);
        stage.pending_at += static_cast<std::int32_t>(stage.took[0]);
        stage.out_have += stage.gave[0];
        if (stage.round_flush && stage.gave[0] == 0)
            break; // the flushed stream's last frame is out
    }
    return true;
}

void forget_input(RATE_STAGE& stage) {
    stage.ahead = NONE;
    stage.pending = 0;
    stage.pending_at = 0;
    stage.unpacked = true;
    stage.ended = false;
    stage.out_at = 0;
    stage.out_have = 0;
    stage.compact_from = 0;
}

// The frames delivered from out_planes: routed, and scaled by the gain, into
// mix (with mix null, dropped).
void deliver(RATE_STAGE& stage, std::size_t frames, MIX_STORAGE* mix) {
    if (mix != nullptr) {
        // The route reads the planes as frames of one channel whose channels
        // lie a plane apart: channel c of frame i at i + c.
        CHANNEL_ROUTE route{};
        route.file_channels = 1;
        const CHANNEL_ROUTE& by_file = stage.input->route;
        for (int k = 0; k < STREAM_CHANNELS; ++k) {
            const int c = by_file.source[k];
            const auto at = std::find(stage.channels.begin(), stage.channels.end(), c);
            route.source[k] =
                c < 0 ? -1
                      : static_cast<int>(static_cast<std::size_t>(at - stage.channels.begin()) *
                                         stage.out_size);
        }
        AUDIO_INPUT& input = *stage.input;
        route_block_double(stage.out_planes.data() + stage.out_at, route,
                           static_cast<std::int32_t>(frames), input.gain, mix_planes(*mix),
                           input.clipped);
    }
    stage.out_at += frames;
    stage.out_have -= frames;
}

soxr_t new_resampler(double from, double to, soxr_error_t& failure) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    return soxr_create(from, to, 1, &failure, &io, &quality, &runtime);
}

} // namespace

std::vector<int> routed_channels(const AUDIO_INPUT& input) {
    std::vector<int> channels;
    for (const int c : input.route.source)
        if (c >= 0 && std::find(channels.begin(), channels.end(), c) == channels.end())
            channels.push_back(c);
    std::sort(channels.begin(), channels.end());
    if (channels.empty())
        channels.push_back(0); // a route without sources still has a stream's length
    return channels;
}

void take_channels(RATE_STAGE& stage) {
    const std::size_t block = block_of(stage);
    const auto file_channels = static_cast<std::size_t>(stage.input->info.channels);
    for (std::size_t i; (i = stage.next_channel.fetch_add(1)) < stage.channels.size();) {
        double* in = stage.in_planes.data() + i * block;
        if (!stage.unpacked) {
            const auto c = static_cast<std::size_t>(stage.channels[i]);
            if (stage.shorts)
                unpack(stage.in_short[stage.current].data() + c, file_channels, stage.pending, in);
            else
                unpack(stage.in[stage.current].data() + c, file_channels, stage.pending, in);
        }
        double* out = stage.out_planes.data() + i * stage.out_size;
        if (stage.compact_from > 0)
            std::copy(out + stage.compact_from, out + stage.compact_from + stage.out_have, out);
        stage.took[i] = 0;
        stage.gave[i] = 0;
        stage.failure[i] = soxr_process(
            stage.resamplers[i], stage.round_flush ? nullptr : in + stage.pending_at,
            stage.round_in, &stage.took[i], out + stage.round_at, stage.round_out, &stage.gave[i]);
    }
}

bool open_rate_stage(RATE_STAGE& stage, AUDIO_INPUT& input, int rate, const RATE_FANOUT& fanout,
                     std::string& error) {
    stage.input = &input;
    stage.circle = false;
    stage.rate = rate;
    stage.fanout = fanout;
    stage.current = 0;
    forget_input(stage);
    const std::int64_t frames = input_frames(input);
    stage.total = frames >= 0 ? resampled_frames(frames, input.info.samplerate, rate) : -1;
    stage.delivered = 0;
    stage.channels = routed_channels(input);
    const std::size_t count = stage.channels.size();
    const std::size_t block = block_of(stage);
    // A round takes at most about a block's worth of output; the planes hold
    // what is left of one and the next.
    stage.chunk = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(block) * input.info.samplerate / rate, 1,
                                 static_cast<std::int64_t>(block)));
    stage.out_size = 2 * block;
    // the second block only where a fanout reads ahead into it
    const std::size_t samples = block * static_cast<std::size_t>(input.info.channels);
    stage.shorts = input.short_samples;
    stage.blocks = fanout.start != nullptr ? 2 : 1;
    for (int i = 0; i < 2; ++i) {
        const std::size_t size = i < stage.blocks ? samples : 0;
        stage.in[i].assign(stage.shorts ? 0 : size, 0.0);
        stage.in_short[i].assign(stage.shorts ? size : 0, 0);
    }
    stage.in_planes.assign(block * count, 0.0);
    stage.out_planes.assign(stage.out_size * count, 0.0);
    stage.took.assign(count, 0);
    stage.gave.assign(count, 0);
    stage.failure.assign(count, nullptr);
    stage.resamplers.clear();
    for (std::size_t i = 0; i < count; ++i) {
        soxr_error_t failure = nullptr;
        const soxr_t resampler = new_resampler(input.info.samplerate, rate, failure);
        if (resampler != nullptr)
            stage.resamplers.push_back(resampler);
        if (resampler == nullptr || failure != nullptr) {
            error = std::string("cannot resample to ") + std::to_string(rate) +
                    " Hz: " + soxr_strerror(failure);
            close_rate_stage(stage);
            return false;
        }
    }
    return true;
}

void restart_rate_stage(RATE_STAGE& stage) {
    for (const soxr_t resampler : stage.resamplers)
        soxr_clear(resampler);
    forget_input(stage);
    stage.circle = false;
}

bool start_circle(RATE_STAGE& stage, std::int64_t start, std::int64_t end, std::string& error) {
    restart_rate_stage(stage);
    // libsoxr's filters at its very high quality reach about 140 frames of
    // the slower rate to each side (measured with an impulse, to 1e-10 of
    // it): the context is more than twice that, in whole passes of the loop
    // where a pass is a whole number of output frames (the loop then starts
    // the stream, as when it is played from its start), else in whole steps
    // of the two rates' common period.
    const std::int64_t in = stage.input->info.samplerate, out = stage.rate;
    const std::int64_t length = end - start;
    const std::int64_t reach = 320 * std::max<std::int64_t>(1, (in + out - 1) / out);
    const std::int64_t step = length * out % in == 0 ? length : in / std::gcd(in, out);
    const std::int64_t context = (reach + step - 1) / step * step;
    stage.circle = true;
    stage.loop_start = start;
    stage.loop_end = end;
    stage.next = start + (length - context % length) % length;
    stage.skip = context * out / in;
    return select_segment(*stage.input, stage.next, end, error);
}

std::int32_t read_resampled_block(RATE_STAGE& stage, MIX_STORAGE& mix, std::int32_t count,
                                  std::string& error) {
    const auto block = block_of(stage);
    while (stage.circle && stage.skip > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(stage.skip, block));
        if (!produce(stage, n, error))
            return -1;
        if (stage.out_have == 0) {
            error = "resampling failed";
            return -1;
        }
        const std::size_t dropped = std::min(n, stage.out_have);
        deliver(stage, dropped, nullptr);
        stage.skip -= static_cast<std::int64_t>(dropped);
    }
    std::size_t wanted = std::min(static_cast<std::size_t>(count), block);
    if (!stage.circle && stage.total >= 0)
        wanted = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(wanted),
                                                                 stage.total - stage.delivered));
    if (!produce(stage, wanted, error))
        return -1;
    const std::size_t frames = std::min(wanted, stage.out_have);
    deliver(stage, frames, &mix);
    stage.delivered += static_cast<std::int64_t>(frames);
    return static_cast<std::int32_t>(frames);
}

std::int64_t resampled_frames(std::int64_t frames, int input_rate, int rate) {
    return std::llround(static_cast<double>(frames) * rate / static_cast<double>(input_rate));
}

void close_rate_stage(RATE_STAGE& stage) {
    for (const soxr_t resampler : stage.resamplers)
        soxr_delete(resampler);
    stage.resamplers.clear();
}
