// SPDX-License-Identifier: Zlib
#include "rate_stage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// libsoxr's input callback: the next block of the file, 0 frames at its end
// (with data set) or on a failure (with data null).
// In a circle, the loop's frames from next on, wrapping at its end.
std::int32_t read_circle(RATE_STAGE& stage, std::int32_t count) {
    const auto channels = static_cast<std::size_t>(stage.input->info.channels);
    std::int32_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::int32_t>(
            std::min<std::int64_t>(count - done, stage.loop_end - stage.next));
        const std::int32_t n = read_input_doubles(
            *stage.input, stage.in.data() + static_cast<std::size_t>(done) * channels, want,
            stage.error);
        if (n <= 0) {
            if (n == 0)
                stage.error = "the file ends inside its loop";
            return -1;
        }
        done += n;
        stage.next += n;
        if (stage.next == stage.loop_end) {
            stage.next = stage.loop_start;
            if (!select_segment(*stage.input, stage.loop_start, stage.loop_end, stage.error))
                return -1;
        }
    }
    return done;
}

std::size_t supply(void* state, soxr_in_t* data, std::size_t requested) {
    RATE_STAGE& stage = *static_cast<RATE_STAGE*>(state);
    const auto count = static_cast<std::int32_t>(
        std::min<std::size_t>(requested, static_cast<std::size_t>(stage.input->block_frames)));
    const std::int32_t n =
        stage.circle ? read_circle(stage, count)
                     : read_input_doubles(*stage.input, stage.in.data(), count, stage.error);
    if (n < 0) {
        stage.failed = true;
        *data = nullptr;
        return 0;
    }
    *data = stage.in.data();
    if (n == 0 && stage.total >= 0) {
        // Past the end, silence in pieces (the stream's length ends it):
        // libsoxr's own flush gives the same frames, but makes the whole of
        // its filter's delay at once, hundreds of MiB at a large ratio.
        std::fill(stage.in.begin(), stage.in.end(), 0.0);
        return static_cast<std::size_t>(count);
    }
    return static_cast<std::size_t>(n);
}

void attach_input(RATE_STAGE& stage) {
    soxr_set_input_fn(stage.resampler, supply, &stage,
                      static_cast<std::size_t>(stage.input->block_frames));
}

soxr_t new_resampler(double from, double to, int channels, soxr_error_t& failure) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    return soxr_create(from, to, static_cast<unsigned>(channels), &failure, &io, &quality,
                       &runtime);
}

} // namespace

bool open_rate_stage(RATE_STAGE& stage, AUDIO_INPUT& input, int rate, std::string& error) {
    stage.input = &input;
    stage.failed = false;
    stage.circle = false;
    stage.rate = rate;
    const std::int64_t frames = input_frames(input);
    stage.total = frames >= 0 ? resampled_frames(frames, input.info.samplerate, rate) : -1;
    stage.delivered = 0;
    const auto samples = static_cast<std::size_t>(input.block_frames) *
                         static_cast<std::size_t>(input.info.channels);
    stage.in.assign(samples, 0.0);
    stage.out.assign(samples, 0.0);
    soxr_error_t failure = nullptr;
    stage.resampler = new_resampler(input.info.samplerate, rate, input.info.channels, failure);
    if (stage.resampler == nullptr || failure != nullptr) {
        error = std::string("cannot resample to ") + std::to_string(rate) +
                " Hz: " + soxr_strerror(failure);
        close_rate_stage(stage);
        return false;
    }
    attach_input(stage);
    return true;
}

void restart_rate_stage(RATE_STAGE& stage) {
    soxr_clear(stage.resampler);
    attach_input(stage);
    stage.failed = false;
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
    const int channels = stage.input->info.channels;
    const auto wanted = static_cast<std::size_t>(std::min(count, stage.input->block_frames));
    while (stage.circle && stage.skip > 0) {
        const std::size_t n = soxr_output(stage.resampler, stage.out.data(),
                                          static_cast<std::size_t>(std::min<std::int64_t>(
                                              stage.skip, stage.input->block_frames)));
        if (stage.failed || n == 0) {
            error = stage.failed ? stage.error : "resampling failed";
            return -1;
        }
        stage.skip -= static_cast<std::int64_t>(n);
    }
    std::size_t done = 0;
    std::size_t block = wanted;
    if (!stage.circle && stage.total >= 0)
        block = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block),
                                                                stage.total - stage.delivered));
    while (done < block) {
        const std::size_t n =
            soxr_output(stage.resampler,
                        stage.out.data() + done * static_cast<std::size_t>(channels), block - done);
        if (stage.failed) {
            error = stage.error;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    if (soxr_error(stage.resampler) != nullptr) {
        error = std::string("resampling failed: ") + soxr_error(stage.resampler);
        return -1;
    }
    const auto frames = static_cast<std::int32_t>(done);
    stage.delivered += frames;
    const AUDIO_INPUT& input = *stage.input;
    route_block_double(stage.out.data(), input.route, frames, input.gain, mix,
                       stage.input->clipped);
    return frames;
}

std::int64_t resampled_frames(std::int64_t frames, int input_rate, int rate) {
    return std::llround(static_cast<double>(frames) * rate / static_cast<double>(input_rate));
}

void close_rate_stage(RATE_STAGE& stage) {
    if (stage.resampler != nullptr)
        soxr_delete(stage.resampler);
    stage.resampler = nullptr;
}
