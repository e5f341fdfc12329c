// SPDX-License-Identifier: Zlib
#include "audio_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "chunk_check.h"
#include "chunk_reader.h"
#include "file_layout.h"
#include "fp_environment.h"
#include "library_messages.h"
#include "mix_sample_lanes.h"
#include "platform.h"
#include "sound_file.h"
#include "stdin_spool.h"
#include "terminal_text.h"
#include "test_hook.h"

namespace {

bool is_float_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// What libsndfile's log says of a file that its API does not. libsndfile
// shortens the audio of a file that ends inside its data to what is there and
// says so only in its log: a data length "N (should be M)" with N above M
// (WAV, RF64 "data", AIFF "SSND", AU "Data Size", W64 whole-file "riff"), or a
// frame count that disagrees with the header (RF64, AIFF). A data length of
// 0xFFFFFFFF is the "length unknown" mark of streaming writers (ffmpeg into a
// pipe), not a truncation; read from a pipe it leaves the length open.
struct FILE_LOG {
    bool truncated;
    bool length_unknown;
};

FILE_LOG read_file_log(SNDFILE* file) {
    FILE_LOG log{false, false};
    std::vector<char> buffer(16384);
    sf_command(file, SFC_GET_LOG_INFO, buffer.data(), static_cast<int>(buffer.size()));
    buffer.back() = '\0';
    const char* labels[] = {"data", "SSND", "Data Size", "riff"};
    for (char* line = buffer.data(); *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr)
            *end = '\0';
        const char* text = line;
        while (*text == ' ')
            ++text;
        if (std::strstr(text, "*** Calculated frame count") == text ||
            std::strstr(text, "*** Frame count read from") == text)
            log.truncated = true;
        for (const char* label : labels) {
            const std::size_t length = std::strlen(label);
            if (std::strncmp(text, label, length) != 0)
                continue;
            const char* value = text + length;
            while (*value == ' ')
                ++value;
            if (*value != ':')
                continue;
            const unsigned long long declared = std::strtoull(value + 1, nullptr, 10);
            const char* should = std::strstr(text, "(should be ");
            if (should == nullptr) {
                log.length_unknown = log.length_unknown || declared == 0xFFFFFFFFull;
                continue;
            }
            const unsigned long long present = std::strtoull(should + 11, nullptr, 10);
            if (declared > present && declared != 0xFFFFFFFFull)
                log.truncated = true;
        }
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return log;
}

// What to say to a user whose file gives no usable order for its channels.
std::string channels_hint(int channels) {
    std::vector<SPEAKER> example;
    std::string error;
    if (channels > STREAM_CHANNELS + 1)
        return ", more than the encoder's seven inputs (FL FR FC LFE BL BR BC); name each "
               "channel with --channels, - for those to leave out";
    if (CHANNEL_ROUTE route{}; default_speakers(ORDER_WAVE, channels, example) &&
                               route_speakers(example, true, route, error))
        return " to say which is which; name them with --channels, e.g. --channels " +
               speaker_list_text(example, ',') + " if they are in WAV order";
    return "; name each channel with --channels (FL FR FC LFE BL BR BC SL SR, - to leave one out)";
}

// The speakers of the file's channels: from --channels, else the layout the
// file states (read by zavenc where libsndfile does not report it, else
// libsndfile's channel map), else the container's default order for the
// channel count. A layout the file states but that gives no order is never
// replaced by a default.
bool choose_speakers(AUDIO_INPUT& input, const FILE_LAYOUT& stated,
                     const std::vector<SPEAKER>* forced, std::vector<SPEAKER>& speakers,
                     std::string& error) {
    const int channels = input.info.channels;
    input.layout_assumed = false;
    if (forced != nullptr) {
        if (static_cast<int>(forced->size()) != channels) {
            error = std::to_string(channels) + " channels, but --channels names " +
                    std::to_string(forced->size());
            return false;
        }
        speakers = *forced;
        input.layout_source = "--channels";
        return true;
    }
    const std::string count = std::to_string(channels) + " channels";
    if (stated.state == LAYOUT_KNOWN) {
        speakers = stated.speakers;
        input.layout_source = stated.source;
        return true;
    }
    if (stated.state == LAYOUT_UNRESOLVED) {
        error = count + " in a layout given as " + stated.what + ", so no order is known" +
                channels_hint(channels);
        return false;
    }
    const int major = input.info.format & SF_FORMAT_TYPEMASK;
    // zavenc reads FLAC, AIFF and CAF layouts itself; libsndfile's map
    // stands for the WAVE family's channel mask
    const bool own_reader = major == SF_FORMAT_FLAC || major == SF_FORMAT_AIFF ||
                            major == SF_FORMAT_CAF || major == SF_FORMAT_OGG;
    std::vector<int> map(static_cast<std::size_t>(channels));
    if (!own_reader && sf_command(input.file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                  static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        speakers = speakers_from_channel_map(map.data(), channels);
        input.layout_source = "the file's channel mask";
        return true;
    }
    const CHANNEL_ORDER order = channel_order_of(input.info.format);
    if (default_speakers(order, channels, speakers)) {
        static const char* const sources[] = {"the WAV default order", "FLAC's channel order",
                                              "the Vorbis channel order",
                                              "the default for its channel count"};
        input.layout_source = sources[order];
        // FLAC and Vorbis (Opus) fix the order for the count: nothing is assumed
        input.layout_assumed = order == ORDER_WAVE || order == ORDER_OTHER;
        return true;
    }
    error = count + " and no channel map" + channels_hint(channels);
    return false;
}

// libsndfile's virtual I/O over a DATA_WINDOW.
sf_count_t window_length(void* user) {
    return static_cast<DATA_WINDOW*>(user)->length;
}

sf_count_t window_seek(sf_count_t offset, int whence, void* user) {
    auto& w = *static_cast<DATA_WINDOW*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? w.position : w.length;
    w.position = std::clamp<sf_count_t>(base + offset, 0, w.length);
    return w.position;
}

sf_count_t window_read(void* ptr, sf_count_t count, void* user) {
    auto& w = *static_cast<DATA_WINDOW*>(user);
    const sf_count_t want = std::min<sf_count_t>(count, w.length - w.position);
    const auto done = static_cast<sf_count_t>(
        read_fully_at(w.fd, ptr, static_cast<std::size_t>(want), w.start + w.position));
    w.position += done;
    return done;
}

sf_count_t window_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t window_tell(void* user) {
    return static_cast<DATA_WINDOW*>(user)->position;
}

// A W64 file of floats or doubles, which libsndfile reads as integers (32
// bits) or not at all (64): its data chunk opened as raw data of the format
// that the fmt chunk (its WAVE_FORMAT_EXTENSIBLE subformat) names, with the
// channel mask as the stated layout. False (nothing opened) for any other
// file, which libsndfile then opens as it is.
bool open_w64_float(const CHUNK_FILE& chunks, AUDIO_INPUT& input, FILE_LAYOUT& stated,
                    std::string& error) {
    WAVE_FORMAT format;
    if (chunks.kind != CONTAINER_W64 || !read_wave_format(chunks, format) ||
        format.tag != WAVE_TAG_FLOAT || (format.bits != 32 && format.bits != 64) ||
        format.channels == 0 || format.rate == 0 || format.rate > 0x7FFFFFFF ||
        format.block_align != format.channels * format.bits / 8 || !format.has_data)
        return false;
    if (format.data.truncated) {
        error = "is truncated: it ends before the audio data its header announces";
        return true;
    }
    input.window = DATA_WINDOW{input.fd, format.data.data_offset,
                               format.data.size - format.data.size % format.block_align, 0};
    SF_VIRTUAL_IO& io = data_window_io();
    const int subtype = format.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
    input.info = SF_INFO{};
    input.info.samplerate = static_cast<int>(format.rate);
    input.info.channels = format.channels;
    input.info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
    std::string reason;
    input.file = open_sound_virtual(io, SFM_READ, input.info, &input.window, reason);
    if (input.file == nullptr) {
        error = "not an audio file that can be read: " + reason;
        return true;
    }
    // what it is, for the messages and --info
    input.info.format = SF_FORMAT_W64 | subtype;
    stated = FILE_LAYOUT{LAYOUT_ABSENT, {}, nullptr, {}};
    if (format.has_mask && format.mask != 0) {
        if (speakers_from_mask(format.mask, format.channels, stated.speakers)) {
            stated.state = LAYOUT_KNOWN;
            stated.source = "the file's channel mask";
        } else {
            stated.state = LAYOUT_UNRESOLVED;
            stated.what = "a channel mask that does not name one speaker per channel";
        }
    }
    return true;
}

// The layout that a file states where libsndfile does not report it.
void read_stated_layout(const AUDIO_INPUT& input, const CHUNK_FILE* chunks, FILE_LAYOUT& stated) {
    const int major = input.info.format & SF_FORMAT_TYPEMASK;
    const int channels = input.info.channels;
    if (major == SF_FORMAT_FLAC)
        read_flac_layout(input.fd, channels, stated);
    else if ((major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF) && chunks != nullptr)
        read_apple_layout(*chunks, channels, stated);
}

// libsndfile's open of a regular file reads its header, in milliseconds; one
// that takes longer than OPEN_SECONDS loops on bytes it misreads (the chunk
// walk before it refuses the loops known). A library call cannot be stopped
// from inside, so the open is tried first in a child process (run_trial),
// which is ended when it overruns: the file then fails alone, as an input
// that cannot be read, and the run goes on. Where there are no child
// processes (Windows), a watchdog ends the process as terminated (SIGTERM),
// which removes every unfinished output, after saying which file it was.
// The test hook "stalled-open" makes the limit 1 s and the open of a file
// whose name holds "stall" stall for 5.
constexpr int OPEN_SECONDS = 30;

struct OPEN_WATCHDOG {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    std::thread thread;
};

void start_watchdog(OPEN_WATCHDOG& w, const char* path, int seconds) {
    const std::string message = "zavenc: " + escape_text(path) +
                                ": libsndfile has not opened it in " + std::to_string(seconds) +
                                " s; a damaged file, given up\n";
    w.thread = std::thread([&w, message, seconds] {
        std::unique_lock<std::mutex> hold(w.lock);
        if (w.done_signal.wait_for(hold, std::chrono::seconds(seconds), [&] { return w.done; }))
            return;
        const std::int64_t ignored = write_fd(console_error(), message.data(), message.size());
        (void)ignored;
        end_as_terminated();
    });
}

void stop_watchdog(OPEN_WATCHDOG& w) {
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.done = true;
    }
    w.done_signal.notify_all();
    w.thread.join();
}

} // namespace

SF_VIRTUAL_IO& data_window_io() {
    static SF_VIRTUAL_IO io{window_length, window_seek, window_read, window_write, window_tell};
    return io;
}

void init_mix_storage(MIX_STORAGE& mix, std::int32_t capacity) {
    const auto n = static_cast<std::size_t>(capacity);
    mix.front.assign(2 * n, 0);
    mix.center_lfe.assign(2 * n, 0);
    mix.back.assign(2 * n, 0);
    mix.back_center.assign(n, 0);
    mix.capacity = capacity;
}

MIX_BUFFERS mix_buffers(const MIX_STORAGE& mix) {
    return {mix.front.data(), mix.center_lfe.data(), mix.back.data(), mix.back_center.data()};
}

MIX_PLANES mix_planes(MIX_STORAGE& mix) {
    return {mix.front.data(), mix.center_lfe.data(), mix.back.data(), mix.back_center.data()};
}

namespace {

// Routes count interleaved frames into mix through the encoder's scatter,
// each sample brought onto the 2^26 scale by scaled(sample).
template <typename SAMPLE, typename SCALE>
void route_frames(const SAMPLE* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                  const MIX_PLANES& mix, SCALE scaled) {
    SCATTER_MAP map{route.file_channels, {}};
    std::copy(route.source, route.source + STREAM_CHANNELS, map.source);
    scatter_frames(frames, map, count, mix, scaled);
}

} // namespace

void route_block(const std::int32_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                 const MIX_PLANES& mix) {
    route_frames(frames, route, count, mix, [](std::int32_t s) { return mix_sample_pcm32(s); });
}

namespace {

// A file sample on the ±1.0 scale, as libsndfile's double read gives it: a
// double as it is, a 16-bit sample s as s / 32768 (exact).
inline double unit_sample(double x) {
    return x;
}
inline double unit_sample(std::int16_t s) {
    return static_cast<double>(s) * (1.0 / 32768.0);
}

// Routes count frames into mix as route_frames does, each sample on the ±1.0
// scale times gain and converted by mix_sample, counting the products beyond
// ±1.0 in clipped; two frames at a time through mix_samples2, the same
// integers. An input that no channel feeds is written as 0, which it holds.
// ALL_FED: every input has a file channel (the usual 6.1 file), and the
// sample is read without a test.
template <bool ALL_FED, typename SAMPLE>
void route_with_gain(const SAMPLE* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                     double gain, const MIX_PLANES& mix, std::int64_t& clipped) {
    const int channels = route.file_channels;
    int source[STREAM_CHANNELS];
    std::copy(route.source, route.source + STREAM_CHANNELS, source);
    const auto at = [&](const SAMPLE* f, int channel) {
        const int c = source[channel];
        if (ALL_FED)
            return unit_sample(f[c]);
        return c >= 0 ? unit_sample(f[c]) : 0.0;
    };
    std::int32_t* front = mix.front;
    std::int32_t* center_lfe = mix.center_lfe;
    std::int32_t* back = mix.back;
    std::int32_t* back_center = mix.back_center;
    const __m128d g = _mm_set1_pd(gain);
    std::int64_t overs = 0;
    // mix_samples2 on (a, b) times the gain, the overs counted
    const auto convert = [&](double a, double b) {
        const __m128d v = _mm_mul_pd(_mm_setr_pd(a, b), g);
        const __m128d beyond =
            _mm_or_pd(_mm_cmpgt_pd(v, _mm_set1_pd(1.0)), _mm_cmplt_pd(v, _mm_set1_pd(-1.0)));
        const int lanes = _mm_movemask_pd(beyond);
        overs += (lanes & 1) + (lanes >> 1);
        return mix_samples2(v);
    };
    const auto store_pair = [](std::int32_t* p, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    };
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const SAMPLE* f = frames + static_cast<std::ptrdiff_t>(channels) * i;
        const SAMPLE* h = f + channels;
        store_pair(front + 2 * i, convert(at(f, STREAM_FRONT_LEFT), at(f, STREAM_FRONT_RIGHT)));
        store_pair(front + 2 * i + 2, convert(at(h, STREAM_FRONT_LEFT), at(h, STREAM_FRONT_RIGHT)));
        store_pair(center_lfe + 2 * i, convert(at(f, STREAM_CENTER), at(f, STREAM_LFE)));
        store_pair(center_lfe + 2 * i + 2, convert(at(h, STREAM_CENTER), at(h, STREAM_LFE)));
        store_pair(back + 2 * i, convert(at(f, STREAM_BACK_LEFT), at(f, STREAM_BACK_RIGHT)));
        store_pair(back + 2 * i + 2, convert(at(h, STREAM_BACK_LEFT), at(h, STREAM_BACK_RIGHT)));
        store_pair(back_center + i, convert(at(f, STREAM_BACK_CENTER), at(h, STREAM_BACK_CENTER)));
    }
    clipped += overs;
    if (i < count) {
        // the last odd frame, one sample at a time
        const SAMPLE* f = frames + static_cast<std::ptrdiff_t>(channels) * i;
        std::int32_t* targets[STREAM_CHANNELS] = {
            front + 2 * i, front + 2 * i + 1, center_lfe + 2 * i, center_lfe + 2 * i + 1,
            back + 2 * i,  back + 2 * i + 1,  back_center + i};
        for (int k = 0; k < STREAM_CHANNELS; ++k) {
            const double v = at(f, k) * gain;
            clipped += v > 1.0 || v < -1.0;
            *targets[k] = mix_sample(v);
        }
    }
}

// Out of line, so that none of it can move outside the caller's
// floating-point scope (fp_environment.h).
template <typename SAMPLE>
[[gnu::noinline]] void route_any_with_gain(const SAMPLE* frames, const CHANNEL_ROUTE& route,
                                           std::int32_t count, double gain, const MIX_PLANES& mix,
                                           std::int64_t& clipped) {
    if (std::all_of(route.source, route.source + STREAM_CHANNELS, [](int c) { return c >= 0; }))
        route_with_gain<true>(frames, route, count, gain, mix, clipped);
    else
        route_with_gain<false>(frames, route, count, gain, mix, clipped);
}

} // namespace

// Both run in the encoder's floating-point environment, where mix_samples2
// rounds as mix_sample does.
void route_block_double(const double* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                        double gain, const MIX_PLANES& mix, std::int64_t& clipped) {
    ENCODER_FP_SCOPE fp;
    route_any_with_gain(frames, route, count, gain, mix, clipped);
}

void route_block_16_gain(const std::int16_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                         double gain, const MIX_PLANES& mix, std::int64_t& clipped) {
    ENCODER_FP_SCOPE fp;
    route_any_with_gain(frames, route, count, gain, mix, clipped);
}

// The scalar definition both are tested against.
void route_block_double_reference(const double* frames, const CHANNEL_ROUTE& route,
                                  std::int32_t count, double gain, const MIX_PLANES& mix,
                                  std::int64_t& clipped) {
    std::int64_t overs = 0;
    route_frames(frames, route, count, mix, [gain, &overs](double x) {
        const double v = x * gain;
        overs += v > 1.0 || v < -1.0;
        return mix_sample(v);
    });
    clipped += overs;
}

void route_block_16(const std::int16_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                    const MIX_PLANES& mix) {
    // s * 2^16 >> 5, what the 32-bit read gives, is exactly s * 2^11
    SCATTER_MAP map{route.file_channels, {}};
    std::copy(route.source, route.source + STREAM_CHANNELS, map.source);
    scatter_pcm16(frames, map, count, mix);
}

namespace {

// The seven mix channels of the host, in its order.
const std::vector<SPEAKER> HOST_MIX_SPEAKERS = {SPEAKER_FL, SPEAKER_FR, SPEAKER_FC, SPEAKER_LFE,
                                                SPEAKER_BL, SPEAKER_BR, SPEAKER_BC};

// Opens the stream of input.fd (described by st) with libsndfile, reading
// what it does not report itself; stated receives the layout the file gives.
// Returns false with error set (input.file then null).
bool open_stream(AUDIO_INPUT& input, const FILE_STATUS& st, bool host_mix, FILE_LAYOUT& stated,
                 CHUNK_FILE& chunks, bool& have_chunks, std::string& error) {
    input.info = SF_INFO{};
    have_chunks = st.kind == FILE_REGULAR && open_chunk_file(input.fd, st.size, chunks);
    if (host_mix) {
        input.info.samplerate = 48000;
        input.info.channels = STREAM_CHANNELS;
        input.info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE;
    } else if (have_chunks && open_w64_float(chunks, input, stated, error)) {
        return input.file != nullptr;
    }
    std::string reason;
    input.file = open_sound_fd(input.fd, SFM_READ, input.info, reason);
    if (input.file == nullptr) {
        error = "not an audio file that can be read: " + reason;
        return false;
    }
    return true;
}

// The verdict on the chunks that a stream read as it comes begins with: the
// first 4 KiB seen, then as much as the pipe holds (64 KiB, as a rule).
HEAD_VERDICT check_stream_prefix(int fd, std::string& error) {
    std::vector<unsigned char> prefix;
    HEAD_VERDICT verdict = HEAD_UNSEEN;
    for (const std::size_t size : {std::size_t{4096}, std::size_t{65536}}) {
        prefix.resize(size);
        const std::int64_t seen = peek_pipe(fd, prefix.data(), size);
        if (seen <= 0)
            return HEAD_UNSEEN;
        verdict = check_stream_head(prefix.data(), seen, error);
        if (verdict != HEAD_UNSEEN || static_cast<std::size_t>(seen) < size)
            return verdict;
    }
    return verdict;
}

// The open of a descriptor that open_stream makes, tried in a child process:
// what it is given besides the descriptor.
struct OPEN_TRIAL {
    FILE_STATUS status;
    bool stalled; // the test hook: the open stalls
};

void trial_open(int fd, const void* bytes, std::size_t length) {
    OPEN_TRIAL trial;
    if (length != sizeof trial)
        return;
    std::memcpy(&trial, bytes, sizeof trial);
    if (trial.stalled)
        std::this_thread::sleep_for(std::chrono::seconds(5));
    AUDIO_INPUT input;
    input.fd = fd;
    input.file = nullptr;
    FILE_LAYOUT stated{LAYOUT_ABSENT, {}, nullptr, {}};
    CHUNK_FILE chunks;
    bool have_chunks = false;
    std::string error;
    (void)open_stream(input, trial.status, false, stated, chunks, have_chunks, error);
    // the child ends without closing: its descriptors go with it
}

// Whether libsndfile's open of input.fd ends within seconds, asked of a child
// process; the descriptor's offset, which the child moves, is put back.
TRIAL_RESULT try_open(const AUDIO_INPUT& input, const FILE_STATUS& st, bool stalled, int seconds) {
    const std::int64_t offset = fd_offset(input.fd);
    const OPEN_TRIAL trial{st, stalled};
    const TRIAL_RESULT result =
        run_sound_trial(trial_open, input.fd, &trial, sizeof trial, seconds);
    if (offset >= 0)
        (void)seek_to(input.fd, offset);
    return result;
}

// The container whose header the first bytes of a file are, or nullptr. Each
// of these magic words, read as a sample of the host's mixes, is far beyond
// their 2^26 scale, so no mix begins with one.
const char* container_header(const unsigned char* bytes, std::size_t length) {
    struct MAGIC {
        const char word[5];
        const char* name;
    };
    static const MAGIC MAGICS[] = {
        {"RIFF", "a WAV (RIFF)"}, {"RF64", "an RF64"}, {"FORM", "an AIFF (FORM)"},
        {"fLaC", "a FLAC"},       {"OggS", "an Ogg"},  {"caff", "a CAF"},
    };
    if (length >= sizeof W64_RIFF_GUID &&
        std::memcmp(bytes, W64_RIFF_GUID, sizeof W64_RIFF_GUID) == 0)
        return "a W64";
    for (const MAGIC& m : MAGICS)
        if (length >= 4 && std::memcmp(bytes, m.word, 4) == 0)
            return m.name;
    return nullptr;
}

// -t mix: refuses a file or pipe that starts with a container's header, whose
// bytes would be encoded as mixes. A terminal is not looked into.
bool check_mix_head(int fd, const FILE_STATUS& st, std::string& error) {
    unsigned char head[16];
    std::int64_t seen = -1;
    if (st.kind == FILE_STREAM)
        seen = peek_pipe(fd, head, sizeof head);
    else if (st.kind == FILE_REGULAR)
        seen = static_cast<std::int64_t>(read_fully_at(fd, head, sizeof head, 0));
    const char* container =
        seen > 0 ? container_header(head, static_cast<std::size_t>(seen)) : nullptr;
    if (container == nullptr)
        return true;
    error = std::string("starts with ") + container +
            " header, not the host's raw mixes that -t mix reads; encode it without -t mix";
    return false;
}

} // namespace

namespace {

// Opens path ("-": standard input, on a descriptor of its own so that closing
// the input leaves descriptor 0 alone) into input.fd, with st its status: a
// pipe whose format libsndfile cannot read as it comes replaced by a copy,
// and a file's chunk tree checked before libsndfile reads it. False with
// error set; input.fd is then closed or -1.
bool open_descriptor(const char* path, bool host_mix, AUDIO_INPUT& input, FILE_STATUS& st,
                     std::string& error) {
    const int fd = std::strcmp(path, "-") == 0 ? duplicate_fd(STANDARD_INPUT) : open_to_read(path);
    input.fd = fd;
    if (fd < 0 || !fd_status(fd, st)) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (st.kind == FILE_FOLDER || (st.kind == FILE_REGULAR && st.size == 0)) {
        error = st.kind == FILE_FOLDER ? "is a directory, not an audio file"
                                       : "is empty (0 bytes), not an audio file";
        return false;
    }
    if (host_mix && !check_mix_head(fd, st, error)) {
        close_input(input);
        return false;
    }
    if (st.kind == FILE_STREAM && !host_mix) {
        // a format that libsndfile cannot read as it comes is read from a copy
        unsigned char head[16];
        const std::int64_t seen = peek_pipe(fd, head, sizeof head);
        bool spool = seen == PEEK_UNSUPPORTED ||
                     (seen > 0 && !streams_as_it_comes(head, static_cast<std::size_t>(seen)));
        // a WAV stream's chunks before its audio, walked as a file's are; a
        // header longer than the pipe shows is walked in a copy
        if (!spool && seen > 0) {
            const HEAD_VERDICT verdict = check_stream_prefix(fd, error);
            if (verdict == HEAD_REFUSED)
                return false;
            spool = verdict == HEAD_UNSEEN;
        }
        if (spool && seen > 0 && !may_be_sound(head, static_cast<std::size_t>(seen))) {
            // junk is refused here, not copied whole first (an endless
            // stream of it would fill the temporary folder)
            error = "not an audio file that can be read: its first bytes mark no format that "
                    "libsndfile reads";
            return false;
        }
        if (spool) {
            const int copy = spool_pipe(fd, error);
            close_fd(fd);
            input.fd = copy;
            if (copy < 0)
                return false;
            input.spooled = true;
            if (!fd_status(copy, st) || st.size == 0) {
                error = "is empty (0 bytes), not an audio file";
                return false;
            }
        }
    }
    // the chunk tree of a file (a copy of standard input too) before
    // libsndfile reads it
    return st.kind != FILE_REGULAR || host_mix || check_chunk_tree(input.fd, st.size, error);
}

// libsndfile's stream on input.fd, tried first in a child process where the
// input is a file (a damaged one may keep an open busy for ever), or under
// the watchdog where there is no child; stated gets the layout the file
// gives.
bool open_watched(const char* path, AUDIO_INPUT& input, const FILE_STATUS& st, bool host_mix,
                  FILE_LAYOUT& stated, CHUNK_FILE& chunks, bool& have_chunks, std::string& error) {
    OPEN_WATCHDOG watchdog;
    const bool stalled = test_hook("stalled-open") && std::strstr(path, "stall") != nullptr;
    const int limit = stalled ? 1 : OPEN_SECONDS;
    bool watched = false;
    if (st.kind == FILE_REGULAR && !host_mix) {
        const TRIAL_RESULT tried = try_open(input, st, stalled, limit);
        if (tried == TRIAL_TIMED_OUT || tried == TRIAL_FAILED) {
            error = tried == TRIAL_TIMED_OUT
                        ? "libsndfile has not opened it in " + std::to_string(limit) +
                              " s; a damaged file, given up"
                        : std::string("libsndfile failed on it (its open ended the process "
                                      "that tried it); a damaged file, given up");
            return false;
        }
        watched = tried == TRIAL_UNAVAILABLE;
        if (watched)
            start_watchdog(watchdog, path, limit);
        if (watched && stalled)
            std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    const bool opened = open_stream(input, st, host_mix, stated, chunks, have_chunks, error);
    if (watched)
        stop_watchdog(watchdog);
    return opened;
}

// Whether an Ogg file's last page is whole and ends its stream, as a whole
// file's last page does. In one cut short it is cut or marks no end, and
// libsndfile then finds no length in it: 1.2.0 reads it as a stream of
// unknown length, 1.2.2 as 0 frames. A page is at most 65,307 bytes, so its
// header is in the tail.
bool ogg_stream_ended(int fd) {
    FILE_STATUS st;
    if (!fd_status(fd, st) || st.size < 27)
        return true; // nothing to tell
    const std::int64_t span = std::min<std::int64_t>(st.size, 65307 + 27);
    std::vector<unsigned char> tail(static_cast<std::size_t>(span));
    if (read_fully_at(fd, tail.data(), tail.size(), st.size - span) != tail.size())
        return true;
    for (std::size_t i = tail.size() - 27 + 1; i-- > 0;) {
        if (std::memcmp(&tail[i], "OggS", 4) != 0 || tail[i + 4] != 0)
            continue;
        // the page's length from its segment table, which must end the file
        const std::size_t segments = tail[i + 26];
        if (i + 27 + segments > tail.size())
            return false;
        std::size_t length = 27 + segments;
        for (std::size_t k = 0; k < segments; ++k)
            length += tail[i + 27 + k];
        return i + length == tail.size() && (tail[i + 5] & 0x04) != 0; // end of stream
    }
    return false;
}

// What the open stream says of itself, checked, and the speakers its
// channels feed. False with error set.
bool check_and_route(AUDIO_INPUT& input, const FILE_STATUS& st, bool host_mix,
                     const FILE_LAYOUT& stated, const std::vector<SPEAKER>* speakers,
                     std::string& error) {
    const FILE_LOG log = read_file_log(input.file);
    const bool stream = st.kind == FILE_STREAM;
    input.length_known = !(stream && log.length_unknown) && !(stream && host_mix);
    std::vector<SPEAKER> chosen;
    bool ok = false;
    if (input.info.channels < 1)
        error = "has no channels";
    else if (input.info.samplerate < MIN_INPUT_RATE || input.info.samplerate > MAX_INPUT_RATE)
        error = "says its rate is " + std::to_string(input.info.samplerate) +
                " Hz, which no recording has; zavenc takes " + std::to_string(MIN_INPUT_RATE) +
                " to " + std::to_string(MAX_INPUT_RATE) + " Hz";
    else if (log.truncated)
        error = "is truncated: it ends before the audio data its header announces";
    else if (input.info.frames == 0 && (input.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
             !ogg_stream_ended(input.fd))
        error = "is damaged or cut short: the Ogg page that ends its stream is cut or "
                "missing, and the library reads no frame of it";
    else if (input.info.frames == 0)
        error = "holds no audio (0 frames)";
    else
        ok = choose_speakers(input, stated, speakers, chosen, error) &&
             route_speakers(chosen, speakers != nullptr, input.route, error);
    input.speakers = chosen;
    return ok;
}

// The buffers one block of the file's samples is read into, in the type
// libsndfile delivers them in.
void make_read_buffers(AUDIO_INPUT& input, bool host_mix) {
    input.float_samples = host_mix || is_float_subtype(input.info.format);
    input.short_samples = (input.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    input.block_frames = INPUT_BLOCK_FRAMES;
    if (input.block_frames * input.info.channels > INPUT_BLOCK_SAMPLES)
        input.block_frames = INPUT_BLOCK_SAMPLES / input.info.channels;
    const auto samples = static_cast<std::size_t>(input.block_frames) *
                         static_cast<std::size_t>(input.info.channels);
    if (input.float_samples)
        input.raw_float.assign(samples, 0.0);
    else if (input.short_samples)
        input.raw_short.assign(samples, 0);
    else
        input.raw.assign(samples, 0);
}

} // namespace

bool open_input(const char* path, const std::vector<SPEAKER>* speakers, AUDIO_INPUT& input,
                std::string& error, bool host_mix) {
    input.file = nullptr;
    input.frames_read = 0;
    input.end_frame = -1;
    input.gain = 1.0;
    input.clipped = 0;
    input.spooled = false;
    input.layout_assumed = false;
    input.sample_scale = 1.0;
    input.window = DATA_WINDOW{-1, 0, 0, 0};
    input.cache_start = input.cache_end = 0;
    input.in_cache = false;
    FILE_STATUS st;
    FILE_LAYOUT stated{LAYOUT_ABSENT, {}, nullptr, {}};
    CHUNK_FILE chunks;
    bool have_chunks = false;
    if (!open_descriptor(path, host_mix, input, st, error) ||
        !open_watched(path, input, st, host_mix, stated, chunks, have_chunks, error)) {
        close_input(input);
        return false;
    }
    // a Wave64 file whose audio data runs past its end, which libsndfile
    // reads without saying so where the container's size is the file's
    CHUNK data;
    if (have_chunks && chunks.kind == CONTAINER_W64 && find_chunk(chunks, "data", data) &&
        data.truncated) {
        error = "is truncated: it ends before the audio data its header announces";
        close_input(input);
        return false;
    }
    if (host_mix) {
        input.sample_scale = 32.0; // read as s / 2^31, the samples are s / 2^26
        stated = FILE_LAYOUT{LAYOUT_KNOWN, HOST_MIX_SPEAKERS, "the host's mix order", {}};
    } else if (speakers == nullptr && stated.state == LAYOUT_ABSENT) {
        read_stated_layout(input, have_chunks ? &chunks : nullptr, stated);
    }
    if (!check_and_route(input, st, host_mix, stated, speakers, error)) {
        close_input(input);
        return false;
    }
    make_read_buffers(input, host_mix);
    return true;
}

std::int64_t input_frames(const AUDIO_INPUT& input) {
    return input.info.frames == SF_COUNT_MAX || !input.length_known ? -1 : input.info.frames;
}

namespace {

// libsndfile's text of a decoding error without its "Error : " and its
// full stop, to stand in parentheses.
std::string decoder_words(std::string text) {
    const std::string lead = "Error : ";
    if (text.compare(0, lead.size(), lead) == 0)
        text.erase(0, lead.size());
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What a read leaves: n frames, or the error of a failed or truncated read.
std::int32_t finish_read(AUDIO_INPUT& input, sf_count_t n, std::string& error) {
    if (sf_error(input.file) != SF_ERR_NO_ERROR) {
        const std::string said = library_text(sf_strerror(input.file));
        const int major = input.info.format & SF_FORMAT_TYPEMASK;
        if ((major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG) && input_frames(input) > 0) {
            // the decoder's own words ("lost sync") say little to a user
            error = "is damaged or cut short: it stops decoding after " +
                    std::to_string(input.frames_read) + " of the " +
                    count_text(input.info.frames, "frame") + " its header announces (" +
                    decoder_words(said) + ")";
            return -1;
        }
        error = "read failed: " + said;
        return -1;
    }
    if (n <= 0) {
        // MPEG frame counts are estimates; every other format's count is exact.
        const bool exact_count = (input.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
        if (exact_count && input_frames(input) > input.frames_read) {
            error = "is truncated: it ends after " + std::to_string(input.frames_read) +
                    " of the " + count_text(input.info.frames, "frame") + " its header announces";
            return -1;
        }
        // a segment (a loop) that a file of unknown length ends within
        if (input.end_frame >= 0 && input.frames_read < input.end_frame) {
            error = "ends at frame " + std::to_string(input.frames_read) +
                    ", within the loop, which ends at frame " + std::to_string(input.end_frame) +
                    ": the file states no length, and --loop=START:END runs past its end";
            return -1;
        }
        return 0;
    }
    input.frames_read += n;
    return static_cast<std::int32_t>(n);
}

// count frames of the cached segment from input.frames_read into frames,
// the cache first read from the file with read where it has not been; -1
// where that read fails (the reads then go to the file again).
template <typename SAMPLE, typename READ>
sf_count_t read_cached(AUDIO_INPUT& input, std::vector<SAMPLE>& cache, SAMPLE* frames,
                       std::int32_t count, READ read) {
    const auto channels = static_cast<std::size_t>(input.info.channels);
    const std::int64_t length = input.cache_end - input.cache_start;
    if (cache.empty()) {
        cache.assign(static_cast<std::size_t>(length) * channels, SAMPLE{});
        sf_count_t got = -1;
        if (sf_seek(input.file, input.cache_start, SEEK_SET) == input.cache_start)
            got = read(input.file, cache.data(), length);
        if (got != length) {
            cache.clear();
            input.cache_start = input.cache_end = 0;
            input.in_cache = false;
            return -1;
        }
    }
    // a segment of repeats (select_repeats) goes round the cache
    for (std::int32_t done = 0; done < count;) {
        const std::int64_t at = (input.frames_read + done - input.cache_start) % length;
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, length - at));
        std::copy_n(cache.begin() +
                        static_cast<std::ptrdiff_t>(at) * static_cast<std::ptrdiff_t>(channels),
                    static_cast<std::size_t>(n) * channels,
                    frames + static_cast<std::size_t>(done) * channels);
        done += n;
    }
    return count;
}

// A read of count frames into frames, from the cache while the segment lies
// in it, else from the file (where it goes on from frames_read).
template <typename SAMPLE, typename READ>
sf_count_t read_frames(AUDIO_INPUT& input, std::vector<SAMPLE>& cache, SAMPLE* frames,
                       std::int32_t count, READ read) {
    if (input.in_cache) {
        const sf_count_t n = read_cached(input, cache, frames, count, read);
        if (n >= 0)
            return n;
        if (sf_seek(input.file, input.frames_read, SEEK_SET) != input.frames_read)
            return -1;
    }
    return read(input.file, frames, count);
}

sf_count_t frames_double(AUDIO_INPUT& input, double* frames, std::int32_t count) {
    return read_frames(
        input, input.cache_double, frames, count,
        [](SNDFILE* f, double* to, sf_count_t n) { return sf_readf_double(f, to, n); });
}

sf_count_t frames_short(AUDIO_INPUT& input, std::int16_t* frames, std::int32_t count) {
    return read_frames(
        input, input.cache_short, frames, count,
        [](SNDFILE* f, std::int16_t* to, sf_count_t n) { return sf_readf_short(f, to, n); });
}

sf_count_t frames_int(AUDIO_INPUT& input, std::int32_t* frames, std::int32_t count) {
    return read_frames(
        input, input.cache_int, frames, count,
        [](SNDFILE* f, std::int32_t* to, sf_count_t n) { return sf_readf_int(f, to, n); });
}

// count, or fewer where the selected segment ends sooner.
std::int32_t segment_count(const AUDIO_INPUT& input, std::int32_t count) {
    if (input.end_frame < 0)
        return count;
    return static_cast<std::int32_t>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(count, input.end_frame - input.frames_read)));
}

} // namespace

void set_input_gain(AUDIO_INPUT& input, double gain) {
    input.gain = gain;
    // 16-bit samples keep their read (route_block_16_gain scales them as
    // libsndfile's double read would); other integer formats are read as
    // doubles
    if (gain == 1.0 || input.float_samples || input.short_samples)
        return;
    input.float_samples = true;
    input.short_samples = false;
    const auto samples = static_cast<std::size_t>(input.block_frames) *
                         static_cast<std::size_t>(input.info.channels);
    input.raw_short.clear();
    input.raw_float.assign(samples, 0.0);
}

std::int32_t read_input_doubles(AUDIO_INPUT& input, double* frames, std::int32_t count,
                                std::string& error) {
    count = segment_count(input, count);
    if (count == 0)
        return 0;
    const std::int32_t n = finish_read(input, frames_double(input, frames, count), error);
    if (input.sample_scale != 1.0) // exact: a power of two
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(n) * input.info.channels; ++i)
            frames[i] *= input.sample_scale;
    return n;
}

std::int32_t read_input_shorts(AUDIO_INPUT& input, std::int16_t* frames, std::int32_t count,
                               std::string& error) {
    count = segment_count(input, count);
    return count == 0 ? 0 : finish_read(input, frames_short(input, frames, count), error);
}

void cache_segment(AUDIO_INPUT& input, std::int64_t start, std::int64_t end) {
    if (end <= start || (end - start) * input.info.channels > MAX_CACHED_SAMPLES)
        return;
    input.cache_start = start;
    input.cache_end = end;
}

bool select_repeats(AUDIO_INPUT& input, std::int64_t passes) {
    if (input.cache_end <= input.cache_start || passes < 1)
        return false;
    input.in_cache = true;
    input.frames_read = input.cache_start;
    input.end_frame = input.cache_start + passes * (input.cache_end - input.cache_start);
    return true;
}

bool select_segment(AUDIO_INPUT& input, std::int64_t start, std::int64_t end, std::string& error) {
    input.in_cache = start >= input.cache_start && end > start && end <= input.cache_end;
    if (input.in_cache) {
        input.frames_read = start;
        input.end_frame = end;
        return true;
    }
    if (sf_seek(input.file, start, SEEK_SET) != start) {
        error = "cannot go back to frame " + std::to_string(start) +
                " (a file is read twice for a loop): " + library_text(sf_strerror(input.file));
        return false;
    }
    input.frames_read = start;
    input.end_frame = end;
    return true;
}

std::int32_t read_input_block(AUDIO_INPUT& input, MIX_STORAGE& mix, std::string& error) {
    return read_input_block(input, mix_planes(mix), error);
}

std::int32_t read_input_block(AUDIO_INPUT& input, const MIX_PLANES& mix, std::string& error) {
    const std::int32_t count = segment_count(input, input.block_frames);
    if (count == 0)
        return 0;
    std::int32_t n;
    if (input.float_samples) {
        n = read_input_doubles(input, input.raw_float.data(), count, error);
        if (n > 0)
            route_block_double(input.raw_float.data(), input.route, n, input.gain, mix,
                               input.clipped);
    } else if (input.short_samples) {
        n = finish_read(input, frames_short(input, input.raw_short.data(), count), error);
        if (n > 0 && input.gain != 1.0)
            route_block_16_gain(input.raw_short.data(), input.route, n, input.gain, mix,
                                input.clipped);
        else if (n > 0)
            route_block_16(input.raw_short.data(), input.route, n, mix);
    } else {
        n = finish_read(input, frames_int(input, input.raw.data(), count), error);
        if (n > 0)
            route_block(input.raw.data(), input.route, n, mix);
    }
    return n;
}

void close_input(AUDIO_INPUT& input) {
    close_sound_file(input.file, input.fd);
}
