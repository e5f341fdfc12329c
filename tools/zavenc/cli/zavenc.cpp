// SPDX-License-Identifier: Zlib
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
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "block_pipeline.h"
#include "block_source.h"
#include "console.h"
#include "demo_mix.h"
#include "info.h"
#include "instance.h"
#include "jobserver.h"
#include "library_messages.h"
#include "loop_range.h"
#include "metadata.h"
#include "metadata_bounds.h"
#include "mix_block.h"
#include "options.h"
#include "output_check.h"
#include "parallel_blocks.h"
#include "pipeline.h"
#include "plan.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "riff_markers.h"
#include "safe_output.h"
#include "test_hook.h"

namespace {

// Says what an input above the usual mix rates does to the encoder's filters.
void note_high_rate(const std::string& file, int rate) {
    report(display_name(file, false),
           "note: " + std::to_string(rate) + " Hz, so " + high_rate_note(rate));
}

// The items, comma-separated.
std::string list_text(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "" : ", ") + item;
    return list;
}

void note_dropped(const std::string& output, const std::vector<std::string>& dropped) {
    if (!dropped.empty())
        report(output, "note: this container does not hold the input's " + list_text(dropped) +
                           "; left out");
}

// What one job works with, from its input to its output, and the choices
// made on the way. close_job closes what is open, whichever way the job ends.
struct JOB_WORK {
    JOB& job;
    const OPTIONS& options;
    AUDIO_INPUT input{};
    bool source_open = false;
    BLOCK_SOURCE source{};
    OUTPUT_FILE output{};
    FILE_METADATA metadata{};
    int input_rate = DEMO_RATE; // of the input (the demo's own)
    int rate = DEMO_RATE;       // of the encoding
    std::int64_t frames = DEMO_FRAMES;
};

void close_job(JOB_WORK& w) {
    if (w.source_open)
        close_block_source(w.source);
    w.source_open = false;
    close_input(w.input);
}

// The job's name in a message about its input (the demo has none: its
// output's).
std::string input_name(const JOB_WORK& w) {
    return w.job.demo ? display_name(w.job.output, true) : display_name(w.job.input, false);
}

// Opens the input with what it says of itself: layout, metadata, frames and
// rate. Returns false (reported) when it cannot.
bool open_job_input(JOB_WORK& w) {
    const OPTIONS& options = w.options;
    const std::string name = display_name(w.job.input, false);
    std::string problem;
    if (!open_input(w.job.input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                    w.input, problem, options.mix_input)) {
        report(name, problem);
        return false;
    }
    if (const std::string note = assumed_layout_note(w.input, true);
        !note.empty() && !options.quiet)
        report(name, "note: " + note);
    set_input_gain(w.input, options.gain);
    read_metadata(w.input.file, w.metadata);
    BYTE_SOURCE bytes{};
    if (regular_file_source(w.input.fd, bytes))
        read_riff_markers(bytes, w.metadata);
    w.input_rate = w.input.info.samplerate;
    w.frames = input_frames(w.input);
    std::vector<std::string> notes;
    drop_invalid_positions(w.metadata, w.frames, notes);
    for (const std::string& note : notes)
        if (options.verbose)
            report(name, "note: " + note);
    return true;
}

// The stream of blocks at the encoding's rate, with the loop's pre-roll, and
// the output that takes it. Returns the exit status (failures reported).
int open_stream_and_output(JOB_WORK& w, int slot, int rate_threads, bool spin) {
    const OPTIONS& options = w.options;
    JOB& job = w.job;
    std::string problem;
    w.rate = options.rate > 0 ? options.rate : w.input_rate;
    if (options.rate <= 0 && w.rate > 48000 && !options.quiet)
        note_high_rate(job.input, w.rate);
    const LOOP_RANGE loop =
        choose_loop(options.have_loop_range ? &options.loop_range : nullptr, w.input_rate,
                    w.metadata.has_instrument ? &w.metadata.instrument : nullptr, w.frames);
    w.source_open = open_block_source(w.source, job.demo ? nullptr : &w.input, w.rate,
                                      options.loop ? &loop : nullptr, problem, rate_threads, spin);
    if (!w.source_open) {
        report(input_name(w), problem);
        return EXIT_INPUT;
    }
    if (w.source.frames == 0) {
        report(display_name(job.input, false), "would give an output without frames at " +
                                                   std::to_string(w.rate) +
                                                   " Hz; nothing is written");
        return EXIT_INPUT;
    }
    job.total = w.source.frames;
    job.rate = w.rate;
    if (w.source.looped)
        job.preroll =
            w.source.preroll_passes * (w.source.output_loop.end - w.source.output_loop.start);
    if (!format_takes_rate(job.format, w.rate, problem)) {
        report(display_name(job.output, true),
               "cannot be written at " + std::to_string(w.rate) + " Hz: " + problem);
        return EXIT_OUTPUT;
    }
    if (!open_output(job.output, w.rate, job.format, job.total, job.replace, slot, w.output,
                     problem)) {
        report(display_name(job.output, true), problem);
        return EXIT_OUTPUT;
    }
    return EXIT_DONE;
}

// The metadata at the output's rate, fitted into its header and written
// before the first frame; expected gets what the finished file must hold.
void write_job_metadata(JOB_WORK& w, const MARKER_FINISH& finish, EXPECTED_OUTPUT& expected) {
    const OPTIONS& options = w.options;
    const JOB& job = w.job;
    rescale_positions(w.metadata, w.input_rate, w.rate, w.source.frames);
    w.metadata.strings[SF_STR_SOFTWARE - SF_STR_FIRST] = "zavenc " ZAV_VERSION;
    std::vector<std::string> left_out;
    if (!test_hook("no-header-budget"))
        fit_header_budget(job.format, w.metadata, left_out);
    if (!left_out.empty() && !options.quiet)
        report(display_name(job.output, true), std::string("note: left out, since ") +
                                                   header_limit_text(job.format) + ": " +
                                                   list_text(left_out));
    if (options.verbose && !w.metadata.riff.unread.empty())
        report(display_name(job.output, true),
               "note: left out, since zavenc reads at most 1 MiB of a LIST: " +
                   list_text(w.metadata.riff.unread));
    std::vector<std::string> dropped;
    write_metadata(w.output.file, job.format, w.metadata, dropped);
    expected = EXPECTED_OUTPUT{job.format, w.rate, &w.metadata, {}, &finish};
    predict_dropped_metadata(job.format, w.rate, w.metadata, expected.absent);
    if (w.output.temp_path.empty()) // written directly: not finished by zavenc
        name_unfinished_markers(job.format, w.metadata, expected.absent);
    // a raw output loses every marker and tag: said without -v, once
    // (but for the software tag, which is zavenc's own)
    const bool raw = (job.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW;
    std::vector<std::string> inputs_own;
    for (const std::string& item : expected.absent)
        if (item != string_kind_name(SF_STR_SOFTWARE))
            inputs_own.push_back(item);
    if (raw && !options.quiet) {
        if (!inputs_own.empty())
            report(display_name(job.output, true),
                   "note: a raw file holds no markers or tags; left out: the input's " +
                       list_text(inputs_own));
    } else if (options.verbose)
        note_dropped(job.output, expected.absent);
}

// What encoding the blocks leaves to say.
struct ENCODED {
    int status;
    std::string read_problem;  // with EXIT_INPUT
    std::string write_problem; // with EXIT_OUTPUT
    std::int64_t full_scale;   // output samples at full scale
};

// How one long file is encoded on several cores (parallel_blocks.h), or
// threads 0 where it is streamed: files of known length of 15 s or more, read
// from a file (not a pipe), neither resampled nor looped, whose job has at
// least eight cores to itself, so that a batch whose jobs share the cores
// keeps one file a job (with --all-cores, three cores will do). Three
// speculating threads at most (five more cores go to the two readers, the
// true encoder and the writer's two threads), warm-ups of 4 s and chunks of
// 8 s: on the shared machine this measured as fast as six threads and chunks
// of 4 s on noise, and faster on a tone (docs/performance.md). The test hook parallel-encoding
// takes the path for any file, in chunks and warm-ups of two blocks that the tests' short files
// cross many times; parallel-long-warmup lengthens the warm-up to twelve
// blocks, so that noise merges.
PARALLEL_SETTINGS parallel_settings(const JOB_WORK& w, int job_cores) {
    const PARALLEL_SETTINGS streamed{0, 0, 0, 0};
    if (w.job.demo || w.input.spooled || w.source.resampled || w.source.looped ||
        w.source.frames <= 0)
        return streamed;
    if (test_hook("parallel-encoding"))
        return PARALLEL_SETTINGS{3, test_hook("parallel-long-warmup") ? 12 : 2, 2, 2};
    if (job_cores < (w.options.all_cores ? 3 : 8) ||
        w.source.frames < 15 * static_cast<std::int64_t>(w.rate))
        return streamed;
    const std::int64_t block = w.source.block;
    const auto seconds = [&](int n) {
        return static_cast<std::int32_t>((n * std::int64_t{w.rate} + block - 1) / block);
    };
    return PARALLEL_SETTINGS{std::max(1, std::min(3, job_cores - 5)), seconds(4), seconds(8), 2};
}

// Further handles on the job's input file, for reading it on readers
// threads in segments: only where the header's frame count is exact and a
// seek costs nothing (PCM and float samples in an uncompressed container: a
// FLAC file's are PCM too, but it seeks by decoding), and none at all where one
// cannot be opened (the job's own handle then reads alone).
void open_reading_handles(const JOB_WORK& w, int readers,
                          std::vector<std::unique_ptr<AUDIO_INPUT>>& handles,
                          std::vector<AUDIO_INPUT*>& inputs) {
    const int sub = w.input.info.format & SF_FORMAT_SUBMASK;
    const bool plain = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ||
                       sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 ||
                       sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const int type = w.input.info.format & SF_FORMAT_TYPEMASK;
    const bool uncompressed = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX ||
                              type == SF_FORMAT_AIFF || type == SF_FORMAT_W64 ||
                              type == SF_FORMAT_RF64 || type == SF_FORMAT_CAF ||
                              type == SF_FORMAT_AU || type == SF_FORMAT_RAW;
    if (!plain || !uncompressed)
        return;
    const OPTIONS& options = w.options;
    for (int k = 1; k < readers; ++k) {
        auto handle = std::make_unique<AUDIO_INPUT>();
        handle->fd = -1;
        std::string problem;
        if (!open_input(w.job.input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        *handle, problem, options.mix_input) ||
            handle->info.frames != w.input.info.frames ||
            handle->block_frames != w.input.block_frames) {
            close_input(*handle);
            break;
        }
        set_input_gain(*handle, options.gain);
        inputs.push_back(handle.get());
        handles.push_back(std::move(handle));
    }
    if (inputs.size() < static_cast<std::size_t>(readers)) {
        for (const auto& handle : handles)
            close_input(*handle);
        handles.clear();
        inputs.resize(1);
    }
}

// Encodes the stream block by block into the output: the source read a block
// ahead on a thread of its own, the output written a block behind (with
// write_behind, on another thread; with split, the back half of the encoding
// there too; with own_writer, the writes on a fourth). With parallel.threads,
// on several cores instead (parallel_blocks.h).
ENCODED encode_blocks(JOB_WORK& w, bool write_behind, bool spin, bool own_writer,
                      const PARALLEL_SETTINGS& parallel) {
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    if (parallel.threads > 0) {
        // the true encoder's blocks in two halves, the back half on the writer
        BLOCK_WRITER writer;
        start_writer(writer, w.output, w.job, w.source.block, true, spin,
                     block_kernel_applies(encoder.context) ? &encoder.context : nullptr,
                     own_writer);
        ENCODED result{EXIT_DONE, {}, {}, 0};
        std::vector<std::unique_ptr<AUDIO_INPUT>> handles;
        std::vector<AUDIO_INPUT*> inputs{&w.input};
        open_reading_handles(w, parallel.readers, handles, inputs);
        PARALLEL_REPORT done{};
        if (!encode_parallel(w.source, encoder.context, writer, w.output, w.job, parallel,
                             inputs.data(), static_cast<int>(inputs.size()), result.read_problem,
                             &done))
            result.status = EXIT_INPUT;
        for (const auto& handle : handles) {
            w.input.clipped += handle->clipped;
            close_input(*handle);
        }
        if (test_hook("parallel-encoding"))
            std::fprintf(stderr, "zavenc: parallel: %lld chunks, %lld merged, %lld true blocks\n",
                         static_cast<long long>(done.chunks),
                         static_cast<long long>(done.merged_chunks),
                         static_cast<long long>(done.true_blocks));
        if (!stop_writer(writer, result.write_problem))
            result.status = EXIT_OUTPUT;
        result.full_scale = writer.full_scale;
        return result;
    }
    // split the encoding with the writing thread where it has a core of its own
    const bool split = write_behind && block_kernel_applies(encoder.context);
    BLOCK_READER reader;
    start_reader(reader, w.source.block, spin && write_behind,
                 [&](MIX_STORAGE& mix, std::string& error, bool& preroll) {
                     return next_source_block(w.source, mix, preroll, error);
                 });
    BLOCK_WRITER writer;
    start_writer(writer, w.output, w.job, w.source.block, write_behind, spin,
                 split ? &encoder.context : nullptr, own_writer);
    ENCODED result{EXIT_DONE, {}, {}, 0};
    for (;;) {
        WRITE_SLOT into;
        if (!free_slot(writer, into))
            break; // a write failed: stop_writer says why
        const FILLED_BLOCK filled = next_block(reader);
        if (filled.frames < 0) {
            result.read_problem = filled.error;
            result.status = EXIT_INPUT;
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
        hand_over(writer, filled.frames, filled.preroll, w.output, w.job);
    }
    stop_reader(reader);
    // The blocks before a failed read are written first, so a write failure
    // among them is what ends the job, as it would have in order.
    if (!stop_writer(writer, result.write_problem))
        result.status = EXIT_OUTPUT;
    result.full_scale = writer.full_scale;
    return result;
}

// Says what the encoding met (clipping, a failed read or write, full scale)
// and gives the job's status so far.
int report_encoding(const JOB_WORK& w, const ENCODED& encoded) {
    const OPTIONS& options = w.options;
    const JOB& job = w.job;
    if (w.input.clipped > 0 && !options.quiet)
        report(display_name(job.input, false),
               "warning: " + std::to_string(w.input.clipped) +
                   " input samples clipped at full scale (above 1.0" +
                   (options.gain != 1.0 ? " after the gain)" : ")"));
    if (encoded.status == EXIT_OUTPUT) {
        report(display_name(job.output, true), encoded.write_problem);
    } else if (encoded.status == EXIT_INPUT) {
        report(display_name(job.input, false), encoded.read_problem);
    } else if (encoded.full_scale > 0 && !options.quiet) {
        report(display_name(job.output, true),
               "warning: " + std::to_string(encoded.full_scale) +
                   " output samples at full scale (±32767): the encoding clipped there; "
                   "--gain lowers the input");
    }
    if (encoded.status == EXIT_DONE && w.output.written == 0) {
        // a stream that ended before its first frame, or one resampled to none
        report(display_name(job.input, false),
               "gives no frames at " + std::to_string(w.rate) + " Hz; nothing is written");
        return EXIT_INPUT;
    }
    return encoded.status;
}

// Finishes the output, checks it and puts it in place; returns the status.
int place_job_output(JOB_WORK& w, const EXPECTED_OUTPUT& expected) {
    std::string problem;
    if (complete_output(w.output, expected, problem))
        return EXIT_DONE;
    if (w.output.appeared && w.options.skip_existing) {
        // what -n asked to leave: another run wrote it meanwhile
        report(display_name(w.job.output, true),
               "note: appeared while it was being encoded; skipped (-n)");
        w.job.state = JOB_SKIPPED;
        return EXIT_DONE;
    }
    report(display_name(w.job.output, true), problem);
    return EXIT_OUTPUT;
}

// Encodes one job with its own encoder instance; returns its exit status.
//   write_behind: in, whether the output is written on a thread of its own
//   spin:         in, whether the job's threads poll before they sleep (block_pipeline.h)
//   own_writer:        in, with write_behind, whether the writes leave the back half's thread
//   rate_threads: in, the threads that may resample its channels, the reading thread included
//   job_cores:    in, the cores the job has to itself (1 where the jobs share them)
int encode_job(JOB& job, const OPTIONS& options, int slot, bool write_behind, bool spin,
               bool own_writer, int rate_threads, int job_cores) {
    JOB_WORK w{job, options};
    w.input.fd = -1;
    if (!job.demo && !open_job_input(w)) {
        close_job(w);
        return EXIT_INPUT;
    }
    const int opened = open_stream_and_output(w, slot, rate_threads, spin);
    if (opened != EXIT_DONE) {
        close_job(w);
        return opened;
    }
    const MARKER_FINISH finish{job.format,
                               &w.metadata,
                               {"zavenc " ZAV_VERSION " (" + std::string(sf_version_string()) + ")",
                                "zavenc-" ZAV_VERSION}};
    EXPECTED_OUTPUT expected{};
    write_job_metadata(w, finish, expected);
    const ENCODED encoded =
        encode_blocks(w, write_behind, spin, own_writer, parallel_settings(w, job_cores));
    close_block_source(w.source);
    w.source_open = false;
    const int status = report_encoding(w, encoded);
    job.frames = w.output.written;
    job.clipped_input = w.input.clipped;
    job.clipped_output = encoded.full_scale;
    close_input(w.input);
    if (status != EXIT_DONE) {
        discard_output(w.output);
        return status;
    }
    return place_job_output(w, expected);
}

// Writes the built-in example's 6.1 source, unencoded: 16-bit samples in a
// seven-channel WAVE_FORMAT_EXTENSIBLE file whose channel mask names FL FR FC
// LFE BL BR BC, through the same temporary file, read-back and rename as an
// encoding, so that encoding the file gives the bytes of --demo. Returns the
// exit status.
int write_demo_source(JOB& job, const OPTIONS& options) {
    if (job.state != JOB_READY)
        return job.status; // refused or skipped, and reported
    install_output_cleanup(1);
    OUTPUT_FILE output;
    std::string problem;
    if (!open_output(job.output, DEMO_RATE, job.format, DEMO_FRAMES, job.replace, 0, output,
                     problem, STREAM_CHANNELS)) {
        report(display_name(job.output, true), problem);
        return EXIT_OUTPUT;
    }
    int map[STREAM_CHANNELS] = {SF_CHANNEL_MAP_LEFT,       SF_CHANNEL_MAP_RIGHT,
                                SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,
                                SF_CHANNEL_MAP_REAR_LEFT,  SF_CHANNEL_MAP_REAR_RIGHT,
                                SF_CHANNEL_MAP_REAR_CENTER};
    sf_command(output.file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
    FILE_METADATA metadata{};
    metadata.strings[SF_STR_SOFTWARE - SF_STR_FIRST] = "zavenc " ZAV_VERSION;
    std::vector<std::string> dropped;
    write_metadata(output.file, job.format, metadata, dropped);
    const std::int32_t block = 4096;
    MIX_STORAGE mix;
    init_mix_storage(mix, block);
    std::vector<std::int16_t> frames(static_cast<std::size_t>(block) * STREAM_CHANNELS);
    DEMO_MIX demo{0};
    for (std::int32_t n; (n = demo_block(demo, mix, block)) > 0;) {
        // the mix buffers hold 16-bit values times 2^11 (demo_mix.h)
        for (std::int32_t i = 0; i < n; ++i) {
            std::int16_t* frame = &frames[static_cast<std::size_t>(i) * STREAM_CHANNELS];
            const std::int32_t samples[STREAM_CHANNELS] = {
                mix.front[2 * i],          mix.front[2 * i + 1], mix.center_lfe[2 * i],
                mix.center_lfe[2 * i + 1], mix.back[2 * i],      mix.back[2 * i + 1],
                mix.back_center[i]};
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                frame[c] = static_cast<std::int16_t>(samples[c] / 2048);
        }
        if (!write_output(output, frames.data(), n, problem)) {
            report(display_name(job.output, true), problem);
            discard_output(output);
            return EXIT_OUTPUT;
        }
    }
    EXPECTED_OUTPUT expected{job.format, DEMO_RATE, &metadata, dropped, nullptr, STREAM_CHANNELS};
    if (!complete_output(output, expected, problem)) {
        if (output.appeared && options.skip_existing) {
            report(display_name(job.output, true),
                   "note: appeared while it was being written; skipped (-n)");
            return EXIT_DONE;
        }
        report(display_name(job.output, true), problem);
        return EXIT_OUTPUT;
    }
    return EXIT_DONE;
}

// What became of a run's files, so far.
struct RUN_COUNTS {
    int encoded, skipped, failed, unfinished;
};

// Counts the jobs; it only reads, so the signal handler may call it too.
RUN_COUNTS count_jobs(const std::vector<std::unique_ptr<JOB>>& all) {
    RUN_COUNTS c{0, 0, 0, 0};
    for (const auto& job : all) {
        if (job->state == JOB_SKIPPED)
            ++c.skipped;
        else if (job->state == JOB_READY && !job->finished.load())
            ++c.unfinished;
        else if (job->status == EXIT_DONE)
            ++c.encoded;
        else
            ++c.failed;
    }
    return c;
}

// The run the interruption report describes.
const std::vector<std::unique_ptr<JOB>>* interrupted_run = nullptr;

// Appends text to line (of room bytes, kept terminated) as far as it fits;
// async-signal-safe.
void append_text(char* line, std::size_t room, const char* text) {
    std::size_t n = std::strlen(line);
    for (; *text != '\0' && n + 1 < room; ++text)
        line[n++] = *text;
    line[n] = '\0';
}

void append_count(char* line, std::size_t room, int value, const char* what) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 15);
    char text[16];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    append_text(line, room, text);
    append_text(line, room, what);
}

void write_line(const char* line) {
    const std::int64_t ignored = write_fd(console_error(), line, std::strlen(line));
    (void)ignored;
}

// After an interruption: each output finished before it, and the summary
// with the files left unfinished. Runs in the signal handler.
void report_interrupted_run() {
    static char line[PATH_MAX + 64];
    for (const auto& job : *interrupted_run)
        if (job->state == JOB_READY && job->finished.load() && job->status == EXIT_DONE) {
            line[0] = '\0';
            append_text(line, sizeof line, "zavenc: ");
            append_text(line, sizeof line, job->output.c_str());
            append_text(line, sizeof line, ": finished before the interruption\n");
            write_line(line);
        }
    const RUN_COUNTS c = count_jobs(*interrupted_run);
    line[0] = '\0';
    append_text(line, sizeof line, "zavenc: ");
    append_count(line, sizeof line, c.encoded, " encoded, ");
    append_count(line, sizeof line, c.skipped, " skipped, ");
    append_count(line, sizeof line, c.failed, " failed, ");
    append_count(line, sizeof line, c.unfinished, " interrupted\n");
    write_line(line);
}

// On an interruption: make's tokens back, the report in place, then the
// summary. Runs in the signal handler.
void on_interruption() {
    give_all_tokens();
    close_report_on_interruption();
    if (interrupted_run != nullptr)
        report_interrupted_run();
}

// Whether jobs remain for a worker waiting for a token.
struct WAITING {
    const std::atomic<std::size_t>* next;
    std::size_t count;
};

bool jobs_remain(void* context) {
    const WAITING& w = *static_cast<const WAITING*>(context);
    return w.next->load() < w.count;
}

// How a run's jobs share the cores.
struct RUN_THREADS {
    int workers;       // jobs at once
    bool write_behind; // each job writes on a thread of its own
    bool spin;         // a job's threads spin on free cores
    bool own_writer;   // and its writing thread does nothing else
    int rate_threads;  // threads a job's --rate resampling has
    int job_cores;     // the cores a job has to itself
};

RUN_THREADS share_cores(JOBSERVER_FOUND found, std::size_t jobs, const OPTIONS& options) {
    RUN_THREADS t{};
    const int cores = found == JOBSERVER_NONE ? available_cores() : 1;
    // with tokens, up to a file a core: each of them waits in a poll
    const int workers = options.jobs > 0                 ? options.jobs
                        : found == JOBSERVER_JOINED      ? available_cores()
                        : found == JOBSERVER_UNREACHABLE ? 1
                                                         : cores;
    t.workers = std::max(1, std::min(workers, static_cast<int>(jobs)));
    // Each job reads on a thread of its own; a third for writing pays only
    // while every job's threads have a core.
    t.write_behind = 3 * t.workers <= cores;
    // one job's threads spin on free cores; jobs that share the cores sleep
    t.spin = t.write_behind && t.workers == 1;
    // and such a job writes on a fourth thread, so that the thread of the
    // back half, the slower stage of its encoding, runs only that
    t.own_writer = t.spin && cores >= 4;
    // --rate resamples a job's channels on threads of its own too where the
    // cores left over give each job some; jobs that share the cores resample
    // on the reading thread alone.
    const int job_threads = t.own_writer ? 4 : 3;
    t.rate_threads = t.write_behind ? (cores - job_threads * t.workers) / t.workers + 1 : 1;
    // a long file's encoding may take the cores a job has to itself
    t.job_cores = cores / t.workers;
    return t;
}

// The summary line of a run of several files, the failed ones by the names
// they were given, in the run's order.
void report_run_summary(const std::vector<std::unique_ptr<JOB>>& all) {
    const RUN_COUNTS c = count_jobs(all);
    std::vector<std::string> failed;
    for (const auto& job : all)
        if (job->state != JOB_SKIPPED && job->status != EXIT_DONE)
            failed.push_back(job->demo ? display_name(job->output, true)
                                       : display_name(job->input, false));
    report_summary(c.encoded, c.skipped, failed);
}

int run_jobs(std::vector<std::unique_ptr<JOB>>& all, const OPTIONS& options) {
    std::vector<JOB*> jobs;
    for (const auto& job : all)
        if (job->state == JOB_READY)
            jobs.push_back(job.get());
    // Under make -j, make's jobserver hands out the cores: a job a token,
    // each job on one core's worth of threads.
    JOBSERVER server;
    std::string note;
    const JOBSERVER_FOUND found = join_jobserver(server, std::getenv("MAKEFLAGS"), note);
    if (found == JOBSERVER_UNREACHABLE && !options.quiet && jobs.size() > 1 && options.jobs == 0)
        report("make", "note: " + note);
    const RUN_THREADS sharing = share_cores(found, jobs.size(), options);
    const int workers = sharing.workers;
    // with several files, a summary line at the end, or after an interruption
    const bool summary = !options.quiet && all.size() > 1;
    if (summary)
        interrupted_run = &all;
    set_interruption_report(on_interruption);
    install_output_cleanup(workers);
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{jobs.empty() ? 0 : workers};
    std::mutex done_lock;
    std::condition_variable done_signal;
    std::vector<std::thread> threads;
    WAITING waiting{&next, jobs.size()};
    for (int w = 0; w < workers && !jobs.empty(); ++w)
        threads.emplace_back([&, w] {
            // worker 0 runs on the recipe's own token; the others take one a job
            const bool tokens = server.active && w > 0;
            for (;;) {
                if (tokens && !take_token(server, w, jobs_remain, &waiting))
                    break;
                const std::size_t i = next.fetch_add(1);
                if (i < jobs.size()) {
                    JOB& job = *jobs[i];
                    job.status = run_recorded(job, options, w, [&] {
                        return encode_job(job, options, w, sharing.write_behind, sharing.spin,
                                          sharing.own_writer, sharing.rate_threads,
                                          sharing.job_cores);
                    });
                    jobs[i]->finished = true;
                }
                if (tokens)
                    give_token(server, w);
                if (i >= jobs.size())
                    break;
            }
            const std::lock_guard<std::mutex> hold(done_lock);
            --running;
            done_signal.notify_all();
        });
    const bool terminal = !options.quiet && terminal_draws(console_error());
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
    for (std::thread& thread : threads)
        thread.join();
    leave_jobserver(server);
    clear_progress();
    int status = EXIT_DONE;
    for (const auto& job : all)
        status = std::max(status, job->status.load());
    if (summary)
        report_run_summary(all);
    return status;
}

// Whether the input named name may be an MPEG stream, whose decoder
// (libmpg123) prints what it meets on standard error itself.
bool may_be_mpeg(const std::string& name) {
    if (name == "-")
        return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "mp3" || extension == "mp2" || extension == "mp1" || extension == "mpa" ||
           extension == "mpga";
}

// A line of the decoder's as zavenc's own message, without the decoder's
// "[source:function():line] " in front.
void show_decoder_line(const std::string& line) {
    std::string text = line;
    const std::size_t closed = text.find("] ");
    if (!text.empty() && text[0] == '[' && closed != std::string::npos)
        text.erase(0, closed + 2);
    if (!text.empty())
        report("MPEG decoder", "warning: " + text);
}

// -q and --json: the decoder's lines are not shown.
void drop_decoder_line(const std::string&) {}

} // namespace

int main(int argc, char** system_argv) {
    // while the process is one thread: the maker of the child processes that
    // try libsndfile's opens (audio_input.cpp)
    start_trial_maker();
    std::vector<char*> arguments = program_arguments(argc, system_argv);
    char** argv = arguments.data();
    OPTIONS options;
    const int parsed = parse_arguments(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    if (!options.report_path.empty())
        keep_messages(); // the planning's problems too, for the report's lines
    std::vector<std::unique_ptr<JOB>> jobs;
    const int planned = plan_jobs(options, jobs);
    if (planned >= 0) {
        remove_empty_made_folders();
        return planned;
    }
    if (options.dry_run)
        return dry_run(jobs, options);
    if (options.demo_source)
        return write_demo_source(*jobs[0], options);
    LIBRARY_MESSAGES decoder;
    if (!options.info) {
        const int started = start_report(jobs, options, false);
        if (started >= 0)
            return started;
    }
    if (std::any_of(jobs.begin(), jobs.end(),
                    [](const auto& job) { return may_be_mpeg(job->input); }))
        start_library_messages(decoder, options.quiet || options.json ? drop_decoder_line
                                                                      : show_decoder_line);
    if (options.info) {
        const int status = describe_inputs(jobs, options);
        end_library_messages(decoder);
        return status;
    }
    int status = run_jobs(jobs, options);
    remove_empty_made_folders();
    end_library_messages(decoder);
    return finish_report(status);
}
