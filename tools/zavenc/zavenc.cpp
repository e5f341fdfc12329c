// zavenc: encodes multichannel audio files into matrix-encoded 16-bit stereo
// through the encoder library's frame loop, so its output is byte for byte
// what the plug-in gives for the same mix.
//
// Each file runs on one worker thread with its own encoder instance, a second
// thread that reads the file a block ahead and a third that writes the output
// a block behind. Where every job's threads have a core, the encoding itself
// is split between the worker and the writing thread: the worker runs the
// front half of each block and the writer the back half, a block later. The
// main thread waits and draws the progress bar.
#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "block_source.h"
#include "console.h"
#include "demo_mix.h"
#include "info.h"
#include "instance.h"
#include "loop_range.h"
#include "metadata.h"
#include "mix_block.h"
#include "options.h"
#include "plan.h"
#include "safe_output.h"

namespace {

// Reading a file ahead of its encoding: a thread of its own fills one block
// while the job's thread encodes and writes the other, so that decoding,
// routing and encoding overlap. Two blocks, used in turn.
struct BLOCK_READER {
    MIX_STORAGE blocks[2];
    std::int32_t frames[2] = {0, 0}; // what a filled block holds; < 0: read error
    std::string error[2];
    bool preroll[2] = {false, false}; // a block of a loop's pre-roll: encoded, not written
    bool filled[2] = {false, false};
    bool stopping = false; // the job's thread wants no more blocks
    int next = 0;          // the block the job's thread takes next
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

struct FILLED_BLOCK {
    std::int32_t frames; // 0: end of input; < 0: read error
    MIX_BUFFERS buffers;
    std::string error;
    bool preroll;
};

// Starts the reading thread. fill(mix, error, preroll) reads the next block
// into mix and returns its frames, 0 at the end or -1 with error set, and says
// whether the block belongs to a pre-roll; it is called on the reading thread
// only, in order, until it returns 0 or less.
template <typename FILL> void start_reader(BLOCK_READER& r, std::int32_t block, FILL fill) {
    for (MIX_STORAGE& m : r.blocks)
        init_mix_storage(m, block);
    r.thread = std::thread([&r, fill]() mutable {
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock<std::mutex> hold(r.lock);
                r.changed.wait(hold, [&] { return !r.filled[i] || r.stopping; });
                if (r.stopping)
                    return;
            }
            std::string error;
            bool preroll = false;
            const std::int32_t n = fill(r.blocks[i], error, preroll);
            {
                const std::lock_guard<std::mutex> hold(r.lock);
                r.frames[i] = n;
                r.error[i] = error;
                r.preroll[i] = preroll;
                r.filled[i] = true;
            }
            r.changed.notify_all();
            if (n <= 0)
                return;
        }
    });
}

// Waits for the next block in order. Its buffers stay valid until
// release_block.
FILLED_BLOCK next_block(BLOCK_READER& r) {
    std::unique_lock<std::mutex> hold(r.lock);
    r.changed.wait(hold, [&] { return r.filled[r.next]; });
    return {r.frames[r.next], mix_buffers(r.blocks[r.next]), r.error[r.next], r.preroll[r.next]};
}

// Hands the block next_block returned back to the reading thread.
void release_block(BLOCK_READER& r) {
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.filled[r.next] = false;
        r.next ^= 1;
    }
    r.changed.notify_all();
}

// Stops the reading thread (wherever it is) and waits for it.
void stop_reader(BLOCK_READER& r) {
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.stopping = true;
    }
    r.changed.notify_all();
    r.thread.join();
}

// Writing an output behind its encoding: a thread of its own writes one
// block while the job's thread encodes the next, two buffers used in turn;
// or, where the cores are taken already, the job's thread writes each block
// itself when it hands it over. A threaded writer may also finish the
// encoding: given the instance, it runs the back half of each block it is
// handed (the job's thread having run the front half) and writes the result.
struct BLOCK_WRITER {
    bool threaded;
    ENCODER_CONTEXT* back_half; // the instance whose back half this thread runs, or nullptr
    BLOCK_KERNEL kernel;        // both halves run it
    std::vector<std::int16_t> pcm[2];
    std::vector<float> mixes[2], envelopes[2]; // with back_half: what the front half left
    std::int32_t frames[2] = {0, 0};
    bool discard[2] = {false, false}; // a pre-roll block: its encoding finished, not written
    bool full[2] = {false, false};    // handed to the writing thread, not yet written
    bool stopping = false;            // no more blocks come
    bool failed = false;              // a write failed (error says why); nothing more is written
    std::int64_t full_scale = 0;      // output samples written at ±32767
    std::string error;
    int next = 0; // the buffer the job's thread fills next
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

// Output samples at full scale, ±32767: what every result that the encoder
// clamps at ±1.0 gives. A pass over each 16-bit block on the writing thread,
// eight samples an instruction, so that it stays within the noise of the
// encoding it follows.
std::int64_t full_scale_samples(const std::int16_t* pcm, std::int32_t frames) {
    const std::int32_t count = 2 * frames;
    std::int32_t i = 0;
    std::int64_t n = 0;
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi16(32767);
    const __m128i bottom = _mm_set1_epi16(-32767);
    const __m128i minus_one = _mm_set1_epi16(-1);
    __m128i sums = _mm_setzero_si128(); // four 32-bit counts
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v, top), _mm_cmpeq_epi16(v, bottom));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(hit, minus_one)); // -1 * -1 per hit
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    n = static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < count; ++i)
        n += static_cast<int>(pcm[i] == 32767) + static_cast<int>(pcm[i] == -32767);
    return n;
}

MIX_HALFWAY halfway_of(BLOCK_WRITER& w, int i) {
    return {w.mixes[i].data(), w.envelopes[i].data()};
}

// Appends one handed-over block to output (after its back half, where this
// writer runs it) and counts it in job.done, unless it is a pre-roll block;
// returns false with error set when the write fails.
bool write_block(BLOCK_WRITER& w, int i, OUTPUT_FILE& output, JOB& job, std::string& error) {
    if (w.back_half != nullptr)
        encode_back_half(w.kernel, *w.back_half, halfway_of(w, i), w.frames[i], w.pcm[i].data());
    if (w.discard[i])
        return true;
    if (!write_output(output, w.pcm[i].data(), w.frames[i], error))
        return false;
    w.full_scale += full_scale_samples(w.pcm[i].data(), w.frames[i]);
    job.done += w.frames[i];
    return true;
}

// Prepares writing output, on a thread of its own when threaded: it appends
// the blocks handed to it in order, counting them in job.done, and output
// belongs to it until stop_writer. With back_half (threaded only) it also
// runs their back halves on that instance, which the job's thread then
// advances with encode_front_half only.
void start_writer(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job, std::int32_t block, bool threaded,
                  ENCODER_CONTEXT* back_half) {
    w.threaded = threaded;
    w.back_half = threaded ? back_half : nullptr;
    w.kernel = preferred_block_kernel();
    const auto samples = 2 * static_cast<std::size_t>(block);
    w.pcm[0].assign(samples, 0);
    if (!threaded)
        return;
    w.pcm[1].assign(samples, 0);
    if (w.back_half != nullptr)
        for (int i = 0; i < 2; ++i) {
            w.mixes[i].resize(4 * static_cast<std::size_t>(block));
            w.envelopes[i].resize(2 * static_cast<std::size_t>(block));
        }
    w.thread = std::thread([&w, &output, &job] {
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock<std::mutex> hold(w.lock);
                w.changed.wait(hold, [&] { return w.full[i] || w.stopping; });
                if (!w.full[i])
                    return; // stopping, and every block handed over is written
            }
            std::string error;
            const bool written = write_block(w, i, output, job, error);
            {
                const std::lock_guard<std::mutex> hold(w.lock);
                w.full[i] = false;
                w.failed = !written;
                w.error = error;
            }
            w.changed.notify_all();
            if (!written)
                return;
        }
    });
}

// Waits until the next buffer is free, or a write has failed (false). The job
// encodes its next block into it: the whole encoding into pcm (2 * block
// samples), or with a back-half writer the front half into halfway.
struct WRITE_SLOT {
    std::int16_t* pcm;
    MIX_HALFWAY halfway;
};
bool free_slot(BLOCK_WRITER& w, WRITE_SLOT& slot) {
    std::unique_lock<std::mutex> hold(w.lock);
    w.changed.wait(hold, [&] { return !w.full[w.next] || w.failed; });
    if (w.failed)
        return false;
    slot.pcm = w.pcm[w.next].data();
    slot.halfway = w.back_half != nullptr ? halfway_of(w, w.next) : MIX_HALFWAY{nullptr, nullptr};
    return true;
}

// Hands the buffer free_slot returned, now holding frames frames, to the
// writing thread, or writes it; a discarded block is only encoded.
void hand_over(BLOCK_WRITER& w, std::int32_t frames, bool discard, OUTPUT_FILE& output, JOB& job) {
    if (!w.threaded) {
        w.frames[0] = frames;
        w.discard[0] = discard;
        w.failed = !write_block(w, 0, output, job, w.error);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.frames[w.next] = frames;
        w.discard[w.next] = discard;
        w.full[w.next] = true;
        w.next ^= 1;
    }
    w.changed.notify_all();
}

// Lets the writing thread write what it was handed and waits for it. Returns
// false with error set when a write failed.
bool stop_writer(BLOCK_WRITER& w, std::string& error) {
    if (w.threaded) {
        {
            const std::lock_guard<std::mutex> hold(w.lock);
            w.stopping = true;
        }
        w.changed.notify_all();
        w.thread.join();
    }
    error = w.error;
    return !w.failed;
}

// Says what an input above the usual mix rates does to the encoder's filters.
void note_high_rate(const std::string& file, int rate) {
    char corner[32];
    std::snprintf(corner, sizeof corner, "%.0f", 0.0018 * rate);
    report(file, "note: " + std::to_string(rate) +
                     " Hz, so the encoder's 80 Hz filters (at 44.1 kHz) sit at " + corner +
                     " Hz; --rate 48000 encodes at the game's mix rate");
}

void note_dropped(const std::string& output, const std::vector<std::string>& dropped) {
    if (dropped.empty())
        return;
    std::string list;
    for (const std::string& item : dropped)
        list += (list.empty() ? "" : ", ") + item;
    report(output, "note: this container does not hold the input's " + list + "; left out");
}

// Encodes one job with its own encoder instance; returns its exit status.
//   write_behind: in, whether the output is written on a thread of its own
int encode_job(JOB& job, const OPTIONS& options, int slot, bool write_behind) {
    std::string problem;
    AUDIO_INPUT input{};
    input.fd = -1;
    FILE_METADATA metadata{};
    const bool is_demo = job.demo;
    int rate = DEMO_RATE;
    std::int64_t frames = DEMO_FRAMES;
    if (!is_demo) {
        if (!open_input(job.input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        input, problem, options.mix_input)) {
            report(display_name(job.input, false), problem);
            return EXIT_INPUT;
        }
        if (input.layout_assumed && input.info.channels >= 3 && !options.quiet)
            report(display_name(job.input, false),
                   std::string("note: no channel map in the file; ") + input.layout_source + " (" +
                       speaker_list_text(input.speakers) + ") is assumed");
        set_input_gain(input, options.gain);
        read_metadata(input.file, metadata);
        rate = input.info.samplerate;
        frames = input_frames(input);
    }
    const int input_rate = rate;
    if (options.rate > 0)
        rate = options.rate;
    else if (rate > 48000 && !options.quiet)
        note_high_rate(job.input, rate);
    const LOOP_RANGE loop =
        choose_loop(options.have_loop_range ? &options.loop_range : nullptr,
                    metadata.has_instrument ? &metadata.instrument : nullptr, frames);
    BLOCK_SOURCE source;
    if (!open_block_source(source, is_demo ? nullptr : &input, rate, options.loop ? &loop : nullptr,
                           problem)) {
        report(is_demo ? display_name(job.output, true) : display_name(job.input, false), problem);
        close_input(input);
        return EXIT_INPUT;
    }
    job.total = source.frames;
    const std::int32_t block = source.block;
    OUTPUT_FILE output;
    if (!open_output(job.output, rate, job.format, job.total, job.replace, slot, output, problem)) {
        report(display_name(job.output, true), problem);
        close_block_source(source);
        close_input(input);
        return EXIT_OUTPUT;
    }
    rescale_positions(metadata, input_rate, rate);
    std::vector<std::string> dropped;
    write_metadata(output.file, job.format, metadata, dropped);
    if (options.verbose) {
        predict_dropped_metadata(job.format, rate, metadata, dropped);
        note_dropped(job.output, dropped);
    }
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    // split the encoding with the writing thread where it has a core of its own
    const bool split = write_behind && block_kernel_applies(encoder.context);
    BLOCK_READER reader;
    start_reader(reader, block, [&](MIX_STORAGE& mix, std::string& error, bool& preroll) {
        return next_source_block(source, mix, preroll, error);
    });
    BLOCK_WRITER writer;
    start_writer(writer, output, job, block, write_behind, split ? &encoder.context : nullptr);
    int status = EXIT_DONE;
    std::string read_problem;
    for (;;) {
        WRITE_SLOT into;
        if (!free_slot(writer, into))
            break; // a write failed: stop_writer says why
        const FILLED_BLOCK filled = next_block(reader);
        if (filled.frames < 0) {
            read_problem = filled.error;
            status = EXIT_INPUT;
            break;
        }
        if (filled.frames == 0)
            break;
        if (split)
            encode_front_half(writer.kernel, encoder.context, filled.buffers, filled.frames,
                              into.halfway);
        else
            encode_mix_block(encoder.context, filled.buffers, filled.frames, into.pcm);
        release_block(reader);
        hand_over(writer, filled.frames, filled.preroll, output, job);
    }
    stop_reader(reader);
    close_block_source(source);
    if (input.clipped > 0 && !options.quiet)
        report(display_name(job.input, false),
               std::to_string(input.clipped) + " input samples clipped at full scale (above 1.0" +
                   (options.gain != 1.0 ? " after the gain)" : ")"));
    // The blocks before a failed read are written first, so a write failure
    // among them is what ends the job, as it would have in order.
    if (!stop_writer(writer, problem)) {
        report(display_name(job.output, true), problem);
        status = EXIT_OUTPUT;
    } else if (status == EXIT_INPUT) {
        report(display_name(job.input, false), read_problem);
    } else if (writer.full_scale > 0 && !options.quiet) {
        report(display_name(job.output, true),
               std::to_string(writer.full_scale) +
                   " output samples at full scale (±32767): the encoding clipped there; "
                   "--gain lowers the input");
    }
    close_input(input);
    if (status != EXIT_DONE) {
        discard_output(output);
        return status;
    }
    if (!commit_output(output, problem)) {
        report(display_name(job.output, true), problem);
        return EXIT_OUTPUT;
    }
    return EXIT_DONE;
}

// The cores this process may run on: its affinity mask (taskset, a
// container's CPU set), else every core the system has.
int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int run_jobs(std::vector<std::unique_ptr<JOB>>& all, const OPTIONS& options) {
    std::vector<JOB*> jobs;
    for (const auto& job : all)
        if (job->state == JOB_READY)
            jobs.push_back(job.get());
    const int cores = available_cores();
    int workers = options.jobs > 0 ? options.jobs : cores;
    workers = std::max(1, std::min(workers, static_cast<int>(jobs.size())));
    install_output_cleanup(workers);
    // Each job reads on a thread of its own; a third for writing pays only
    // while every job's threads have a core.
    const bool write_behind = 3 * workers <= cores;
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{jobs.empty() ? 0 : workers};
    std::mutex done_lock;
    std::condition_variable done_signal;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers && !jobs.empty(); ++w)
        threads.emplace_back([&, w] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                jobs[i]->status = encode_job(*jobs[i], options, w, write_behind);
                jobs[i]->finished = true;
            }
            const std::lock_guard<std::mutex> hold(done_lock);
            --running;
            done_signal.notify_all();
        });
    const bool terminal = !options.quiet && isatty(STDERR_FILENO) != 0;
    {
        std::unique_lock<std::mutex> hold(done_lock);
        while (running > 0) {
            done_signal.wait_for(hold, std::chrono::milliseconds(100));
            if (terminal && running > 0) {
                hold.unlock();
                draw_progress(jobs);
                hold.lock();
            }
        }
    }
    for (std::thread& t : threads)
        t.join();
    clear_progress();
    int status = EXIT_DONE;
    int encoded = 0, skipped = 0, failed = 0;
    for (const auto& job : all) {
        status = std::max(status, job->status);
        if (job->state == JOB_SKIPPED)
            ++skipped;
        else if (job->status == EXIT_DONE)
            ++encoded;
        else
            ++failed;
    }
    if (terminal && all.size() > 1)
        report_summary(encoded, skipped, failed);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    OPTIONS options;
    const int parsed = parse_arguments(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    if (options.type == "mix") { // names the inputs' format; the outputs' comes from their names
        options.mix_input = true;
        options.type.clear();
    }
    std::vector<std::unique_ptr<JOB>> jobs;
    const int planned = plan_jobs(options, jobs);
    if (planned >= 0)
        return planned;
    if (options.info)
        return describe_inputs(jobs, options);
    return run_jobs(jobs, options);
}
