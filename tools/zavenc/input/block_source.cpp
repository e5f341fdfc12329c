// SPDX-License-Identifier: Zlib
#include "block_source.h"

#include <algorithm>

#include "thread_wait.h"

namespace {

enum SOURCE_PHASE : int {
    BEFORE_LOOP = 0,
    IN_PREROLL = 1,
    AFTER_PREROLL = 2,
    IN_LOOP = 3, // resampled: the circle's pass after the pre-roll, written
};

std::int32_t demo_segment(DEMO_MIX& demo, MIX_STORAGE& mix, std::int32_t count, std::int64_t end) {
    const std::int64_t left = std::max<std::int64_t>(0, end - demo.position);
    return demo_block(demo, mix, static_cast<std::int32_t>(std::min<std::int64_t>(count, left)));
}

bool start_preroll(BLOCK_SOURCE& s, std::string& error) {
    s.phase = IN_PREROLL;
    s.passes_left = s.preroll_passes;
    if (s.input == nullptr) {
        s.demo_loop.position = s.loop.start;
        return true;
    }
    // The stream stops reading where it has got to while the pre-roll reads
    // the loop from the same file; the clips counted are those of the stream.
    s.resume_at = s.input->frames_read;
    s.clipped_before_preroll = s.input->clipped;
    if (s.resampled) {
        s.circle_left = s.preroll_passes * (s.output_loop.end - s.output_loop.start);
        return start_circle(s.loop_rate, s.loop.start, s.loop.end, error);
    }
    // a loop held in memory: its passes read as one segment, in whole blocks
    if (s.input->cache_start == s.loop.start && s.input->cache_end == s.loop.end &&
        select_repeats(*s.input, s.preroll_passes)) {
        s.passes_left = 1;
        return true;
    }
    return select_segment(*s.input, s.loop.start, s.loop.end, error);
}

// The pre-roll's next pass over the loop, when one is left.
bool next_preroll_pass(BLOCK_SOURCE& s, std::string& error) {
    if (--s.passes_left <= 0)
        return false;
    if (s.input == nullptr)
        s.demo_loop.position = s.loop.start;
    else if (!select_segment(*s.input, s.loop.start, s.loop.end, error))
        s.passes_left = -1;
    return true;
}

// The circle's passes, resampled: the pre-roll, then the loop itself; then
// the stream goes on after the loop.
std::int32_t circle_block(BLOCK_SOURCE& s, MIX_STORAGE& mix, bool& preroll, std::string& error) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(s.block, s.circle_left));
    const std::int32_t n = read_resampled_block(s.loop_rate, mix, count, error);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    preroll = s.phase == IN_PREROLL;
    s.circle_left -= n;
    if (s.circle_left > 0)
        return n;
    if (s.phase == IN_PREROLL) {
        // The pass that is written starts a circle of its own, so that it
        // begins on the loop's first frame exactly even where a pass is not
        // a whole number of output frames; the clips counted are its own.
        s.input->clipped = s.clipped_before_preroll;
        s.phase = IN_LOOP;
        s.circle_left = s.output_loop.end - s.output_loop.start;
        return start_circle(s.loop_rate, s.loop.start, s.loop.end, error) ? n : -1;
    }
    s.phase = AFTER_PREROLL;
    s.position += s.output_loop.end - s.output_loop.start;
    s.clipped_after_loop = s.input->clipped;
    s.stream_skip = s.output_loop.end - s.output_loop.start;
    return select_segment(*s.input, s.resume_at, -1, error) ? n : -1;
}

// The stream's frames that the circle's loop replaced, read and dropped.
bool skip_stream(BLOCK_SOURCE& s, MIX_STORAGE& mix, std::string& error) {
    while (s.stream_skip > 0) {
        const auto count =
            static_cast<std::int32_t>(std::min<std::int64_t>(s.block, s.stream_skip));
        const std::int32_t n = read_resampled_block(s.rate, mix, count, error);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        s.stream_skip -= n;
    }
    s.input->clipped = s.clipped_after_loop;
    return true;
}

bool end_preroll(BLOCK_SOURCE& s, std::string& error) {
    s.phase = AFTER_PREROLL;
    if (s.input == nullptr)
        return true;
    s.input->clipped = s.clipped_before_preroll;
    return select_segment(*s.input, s.resume_at, -1, error);
}

std::int32_t preroll_block(BLOCK_SOURCE& s, MIX_STORAGE& mix, std::string& error) {
    if (s.input == nullptr)
        return demo_segment(s.demo_loop, mix, s.block, s.loop.end);
    return read_input_block(*s.input, mix, error);
}

// One of the crew's threads: in every round until the crew stops. It sleeps
// between rounds: its wake-up passes while the reading thread reads the
// next block, and a spin would keep a core busy all along.
void crew_member(RATE_CREW& crew) {
    for (std::uint64_t seen = 0;;) {
        RATE_STAGE* stage;
        {
            std::unique_lock<std::mutex> hold(crew.lock);
            crew.started.wait(hold,
                              [&] { return crew.round.load() != seen || crew.stopping.load(); });
            if (crew.stopping)
                return;
            seen = crew.round.load();
            stage = crew.stage;
        }
        take_channels(*stage);
        bool last;
        {
            const std::lock_guard<std::mutex> hold(crew.lock);
            last = --crew.busy == 0;
        }
        if (last)
            crew.finished.notify_one();
    }
}

// A stage's round on the crew's threads (RATE_FANOUT).
void start_round(void* context, RATE_STAGE& stage) {
    RATE_CREW& crew = *static_cast<RATE_CREW*>(context);
    {
        const std::lock_guard<std::mutex> hold(crew.lock);
        crew.stage = &stage;
        crew.busy = static_cast<int>(crew.threads.size());
        ++crew.round;
    }
    crew.started.notify_all();
}

void finish_round(void* context, RATE_STAGE&) {
    RATE_CREW& crew = *static_cast<RATE_CREW*>(context);
    std::unique_lock<std::mutex> hold(crew.lock);
    wait_until(hold, crew.finished, crew.spin, [&] { return crew.busy.load() == 0; });
}

void stop_crew(RATE_CREW& crew) {
    {
        const std::lock_guard<std::mutex> hold(crew.lock);
        crew.stopping = true;
    }
    crew.started.notify_all();
    for (std::thread& thread : crew.threads)
        thread.join();
    crew.threads.clear();
}

} // namespace

bool open_block_source(BLOCK_SOURCE& source, AUDIO_INPUT* input, int rate, const LOOP_RANGE* loop,
                       std::string& error, int threads, bool spin) {
    BLOCK_SOURCE& s = source;
    s.input = input;
    s.demo = {0};
    s.demo_loop = {0};
    s.block = input != nullptr ? input->block_frames : INPUT_BLOCK_FRAMES;
    const int input_rate = input != nullptr ? input->info.samplerate : DEMO_RATE;
    const std::int64_t input_length = input != nullptr ? input_frames(*input) : DEMO_FRAMES;
    s.resampled = input != nullptr && rate > 0 && rate != input_rate;
    s.frames = input_length;
    s.looped = loop != nullptr;
    s.phase = s.looped ? BEFORE_LOOP : AFTER_PREROLL;
    s.position = 0;
    s.resume_at = 0;
    s.clipped_before_preroll = 0;
    s.circle_left = 0;
    s.stream_skip = 0;
    s.preroll_passes = 1;
    s.passes_left = 0;
    s.clipped_after_loop = 0;
    if (s.looped) {
        s.loop = *loop;
        if (!check_loop_range(s.loop, input_length, error))
            return false;
        s.preroll_passes = preroll_passes(s.loop.end - s.loop.start, input_rate);
        if (input != nullptr && input->info.seekable == 0) {
            error = "--loop reads the loop twice, which a stream cannot give: save it to a file "
                    "first";
            return false;
        }
        s.output_loop = s.loop;
        // a loop shorter than a second is read many times over: from memory
        if (input != nullptr && s.preroll_passes > 1)
            cache_segment(*input, s.loop.start, s.loop.end);
    }
    if (s.resampled) {
        // as many threads as channels: the reading thread reads meanwhile
        const int crew = std::min(threads - 1, static_cast<int>(routed_channels(*input).size()));
        s.crew.spin = spin;
        const RATE_FANOUT fanout = crew > 0 ? RATE_FANOUT{start_round, finish_round, &s.crew}
                                            : RATE_FANOUT{nullptr, nullptr, nullptr};
        if (!open_rate_stage(s.rate, *input, rate, fanout, error) ||
            (s.looped && !open_rate_stage(s.loop_rate, *input, rate, fanout, error))) {
            close_block_source(s);
            return false;
        }
        for (int i = 0; i < crew; ++i)
            s.crew.threads.emplace_back(crew_member, std::ref(s.crew));
        if (input_length >= 0)
            s.frames = resampled_frames(input_length, input_rate, rate);
        if (s.looped) {
            s.output_loop = rescale_loop_range(s.loop, input_rate, rate, s.frames);
            // the pre-roll is a second at the output's rate too: a loop that
            // shrinks to a frame or so takes no more passes than that second
            // has frames (and one more, which the rounding of the loop's
            // length gives any loop), not as many as the input's
            const std::int64_t output_length = s.output_loop.end - s.output_loop.start;
            s.preroll_passes = std::min(s.preroll_passes, preroll_passes(output_length, rate) + 1);
        }
    }
    // Without resampling the stream's first part is the file up to the loop.
    if (s.looped && input != nullptr && !s.resampled)
        input->end_frame = s.loop.start;
    return true;
}

std::int32_t next_source_block(BLOCK_SOURCE& s, MIX_STORAGE& mix, bool& preroll,
                               std::string& error) {
    preroll = false;
    if (s.phase == BEFORE_LOOP && s.position == s.output_loop.start && !start_preroll(s, error))
        return -1;
    if (s.resampled && (s.phase == IN_PREROLL || s.phase == IN_LOOP))
        return circle_block(s, mix, preroll, error);
    if (s.stream_skip > 0) {
        if (s.position >= s.frames && s.frames >= 0)
            return 0; // the loop ran to the end: nothing follows it
        if (!skip_stream(s, mix, error))
            return -1;
    }
    if (s.phase == IN_PREROLL) {
        std::int32_t n = preroll_block(s, mix, error);
        while (n == 0 && next_preroll_pass(s, error))
            n = s.passes_left < 0 ? -1 : preroll_block(s, mix, error);
        if (n != 0) {
            preroll = n > 0;
            return n;
        }
        if (!end_preroll(s, error))
            return -1;
    }
    std::int32_t count = s.block;
    if (s.phase == BEFORE_LOOP)
        count = static_cast<std::int32_t>(
            std::min<std::int64_t>(count, s.output_loop.start - s.position));
    std::int32_t n;
    if (s.input == nullptr)
        n = demo_segment(s.demo, mix, count, DEMO_FRAMES);
    else if (s.resampled)
        n = read_resampled_block(s.rate, mix, count, error);
    else
        n = read_input_block(*s.input, mix, error);
    if (n > 0)
        s.position += n;
    return n;
}

void close_block_source(BLOCK_SOURCE& source) {
    stop_crew(source.crew);
    close_rate_stage(source.rate);
    close_rate_stage(source.loop_rate);
}
