// SPDX-License-Identifier: Zlib
#include "safe_output.h"

#include <cerrno>
#include <cstring>

#include "library_messages.h"
#include "pipe_sink.h"
#include "platform.h"
#include "sound_file.h"
#include "test_hook.h"

namespace {

// Frames written between two starts of the file's write-out: 4 MiB of
// 16-bit stereo.
constexpr std::int64_t WRITE_OUT_FRAMES = 1 << 20;

void (*interruption_report)() = nullptr; // see set_interruption_report

// The temporary file as platform.h takes it.
TEMPORARY_FILE temporary_of(const OUTPUT_FILE& out) {
    return TEMPORARY_FILE{out.fd, out.lock_fd, out.temp_path};
}

// libsndfile's text for a failed write or open, without its "System error : "
// frame.
std::string write_error_text(std::string text) {
    const std::string frame = "System error : ";
    if (text.compare(0, frame.size(), frame) == 0)
        text.erase(0, frame.size());
    // the system's texts end "\r\n" on Windows, libsndfile's own in a full stop
    while (!text.empty() && (text.back() == '.' || library_text(text).size() < text.size()))
        text = library_text(text.substr(0, text.size() - (text.back() == '.' ? 1 : 0)));
    return text;
}

void release_lock(OUTPUT_FILE& out) {
    TEMPORARY_FILE temp{-1, out.lock_fd, {}};
    release_temporary(temp);
    out.lock_fd = -1;
    delete out.sink;
    out.sink = nullptr;
}

} // namespace

std::string output_target(const std::string& path) {
    return link_target(path);
}

bool may_replace(const std::string& path, std::string& error) {
    return may_replace_file(path, error);
}

void set_interruption_report(void (*report)()) {
    interruption_report = report;
}

void install_output_cleanup(int slots) {
    install_interruption_cleanup(slots, interruption_report);
}

namespace {

// The most a header takes beside the audio (libsndfile's header buffer).
constexpr std::int64_t HEADER_ROOM = 1 << 16;

// Bytes of one sample in the format's encoding.
std::int64_t sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 2;
    }
}

// Whether the output fits its container: a file of 32-bit sizes cannot hold
// 4 GiB, known before the first frame where the length is (the header's
// budget counted in); a pipe's header says nothing of the length anyway.
bool fits_container(const std::string& path, int format, std::int64_t frames, int channels,
                    std::string& error) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const bool sizes_32 =
        major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF;
    if (sizes_32 && frames > 0 && path != "-" &&
        frames > (0xFFFFFFFFll - HEADER_ROOM - 8) / (sample_bytes(format) * channels)) {
        error = "would be larger than a " + std::string(major == SF_FORMAT_AIFF ? "AIFF" : "WAV") +
                " file can be (" + std::to_string(frames) +
                " frames, 4 GiB at most); an .rf64 or .w64 OUT holds it";
        return false;
    }
    return true;
}

// The descriptor the output is written through: standard output's, a
// device's or a pipe's at the path, else a new temporary file beside it.
bool open_destination(OUTPUT_FILE& out, const std::string& path, std::string& error) {
    FILE_STATUS st;
    if (path == "-") {
        out.fd = duplicate_fd(STANDARD_OUTPUT);
        if (out.fd < 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
    } else if (path_status(out.path, st)) {
        if (st.kind == FILE_FOLDER) {
            error = "is a folder; to write into a folder use -o DIR";
            return false;
        }
        if (st.kind == FILE_REGULAR && !out.replace) {
            error = "exists; -f (--force) replaces it, -n (--skip-existing) skips it";
            return false;
        }
        if (st.kind != FILE_REGULAR)
            out.fd = open_to_write(out.path); // device or pipe
        if (st.kind != FILE_REGULAR && out.fd < 0) {
            error = std::string("cannot open for writing: ") + std::strerror(errno);
            return false;
        }
    }
    if (out.fd < 0) {
        TEMPORARY_FILE temp;
        if (!create_temporary(folder_of(out.path), base_of(out.path), out.slot,
                              test_hook("named-temporary"), temp)) {
            error = "cannot create a file in folder " + folder_of(out.path) + ": " +
                    std::strerror(errno);
            return false;
        }
        out.fd = temp.fd;
        out.lock_fd = temp.hold_fd;
        out.temp_path = temp.path;
    }
    return true;
}

// libsndfile's writer over the destination: through a pipe sink where a WAV
// or FLAC goes into a pipe, else on the descriptor.
bool open_sound_output(OUTPUT_FILE& out, int sample_rate, int format, int channels,
                       std::string& error) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    const int major = format & SF_FORMAT_TYPEMASK;
    const bool stream = written_in_order(out.fd);
    std::string reason;
    if (stream && (!stream_takes(major) || channels != 2 ||
                   (format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16)) {
        error = "this container cannot go into a pipe";
        return false;
    }
    if (stream && (major == SF_FORMAT_WAV || major == SF_FORMAT_FLAC)) {
        // WAV's header goes out with the first frames, in write_output; FLAC
        // streams from the start, and only its closing rewrite is dropped
        out.sink = new PIPE_SINK{out.fd, {}, 0, 0, major == SF_FORMAT_FLAC, 0};
        out.file = open_sound_virtual(PIPE_SINK_IO, SFM_WRITE, info, out.sink, reason);
    } else {
        out.file = open_sound_fd(out.fd, SFM_WRITE, info, reason);
    }
    if (out.file == nullptr) {
        error = "cannot write: " + write_error_text(reason);
        return false;
    }
    return true;
}

} // namespace

bool open_output(const std::string& path, int sample_rate, int format, std::int64_t frames,
                 bool replace, int slot, OUTPUT_FILE& out, std::string& error, int channels) {
    out.path = path == "-" ? path : output_target(path);
    out.temp_path.clear();
    out.fd = -1;
    out.lock_fd = -1;
    out.file = nullptr;
    out.sink = nullptr;
    out.replace = replace;
    out.frames = frames;
    out.written = 0;
    if (!fits_container(path, format, frames, channels, error))
        return false;
    out.flushed = 0;
    out.slot = slot;
    out.appeared = false;
    if (!open_destination(out, path, error))
        return false;
    if (!open_sound_output(out, sample_rate, format, channels, error)) {
        discard_output(out);
        return false;
    }
    return true;
}

namespace {

// write_output for 16-bit or float frames, through libsndfile's writer of
// that sample type.
template <typename SAMPLE>
bool write_frames(OUTPUT_FILE& out, const SAMPLE* frames, std::int32_t count, std::string& error) {
    if (out.sink != nullptr && !out.sink->streaming) {
        // Everything for the header (the metadata too) has been given by now.
        sf_command(out.file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (!start_stream(*out.sink, out.frames, error))
            return false;
    }
    sf_count_t done = 0;
    if constexpr (sizeof(SAMPLE) == 2)
        done = sf_writef_short(out.file, frames, count);
    else
        done = sf_writef_float(out.file, frames, count);
    if (done == count) {
        out.written += count;
        // The file is synced before it is renamed (durability): start writing
        // it out every few MiB on the way, so that the final sync finds little
        // left and the disk works while the encoder does, not after it
        // (eight files at once took 1.19 times as long with the sync alone).
        if (!out.temp_path.empty() && out.written - out.flushed >= WRITE_OUT_FRAMES) {
            start_write_out(out.fd);
            out.flushed = out.written;
        }
        return true;
    }
    if (out.sink != nullptr && out.sink->error != 0)
        error = "cannot write: " + write_errno_text(out.sink->error);
    else
        error = "cannot write: " + write_error_text(sf_strerror(out.file));
    return false;
}

// What a failed sf_close says: libsndfile's error, or errno's where it
// returns -1 for a descriptor whose close failed.
std::string close_error_text(int closed, int close_error) {
    if (closed > 0)
        return sf_error_number(closed);
    return close_error != 0 ? std::strerror(close_error) : "the file cannot be closed";
}

} // namespace

bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error) {
    return write_frames(out, frames, count, error);
}

bool write_output(OUTPUT_FILE& out, const float* frames, std::int32_t count, std::string& error) {
    return write_frames(out, frames, count, error);
}

bool finish_output(OUTPUT_FILE& out, bool sync, std::string& error) {
    if (out.sink != nullptr && !out.sink->streaming &&
        !write_output(out, static_cast<const std::int16_t*>(nullptr), 0, error)) {
        discard_output(out);
        return false;
    }
    // sf_close writes the final header lengths and closes libsndfile's
    // descriptor; it returns -1, errno set, where that close fails.
    errno = 0;
    const int closed = sf_close(out.file);
    const int close_error = errno;
    out.file = nullptr;
    if (closed != SF_ERR_NO_ERROR || (out.sink != nullptr && out.sink->error != 0)) {
        error =
            "cannot write: " + (closed != SF_ERR_NO_ERROR ? close_error_text(closed, close_error)
                                                          : write_errno_text(out.sink->error));
        discard_output(out);
        return false;
    }
    // The data is on the disk before the rename gives it the name, so that a
    // crash leaves the old file or the whole new one.
    const int fd = out.fd;
    out.fd = -1;
    const bool synced = out.temp_path.empty() || !sync || flush_to_disk(fd);
    const int sync_error = errno;
    if (close_fd(fd) != 0 || !synced) {
        error = std::string("cannot write: ") + std::strerror(synced ? errno : sync_error);
        discard_output(out);
        return false;
    }
    TEMPORARY_FILE temp = temporary_of(out);
    if (!out.temp_path.empty() && !keep_temporary(temp)) {
        error = std::string("cannot write: ") + std::strerror(errno);
        discard_output(out);
        return false;
    }
    return true;
}

bool place_output(OUTPUT_FILE& out, std::string& error) {
    if (!out.temp_path.empty()) {
        // the final permissions after the last write (a read-only mode, a
        // umask of 0222, does not stop the writing before it)
        set_output_permissions(out.lock_fd, out.replace ? out.path : std::string());
        if (test_hook("stop-before-rename"))
            stop_for_test();
        if (!put_in_place(temporary_of(out), out.path, out.replace)) {
            out.appeared = errno == EEXIST && !out.replace;
            error = out.appeared ? std::string("appeared while it was being encoded; left as it "
                                               "is (-f replaces it)")
                                 : std::string("cannot rename the finished file into place: ") +
                                       std::strerror(errno);
            discard_output(out);
            return false;
        }
        disarm_slot(out.slot);
        out.temp_path.clear();
        if (!sync_folder(folder_of(out.path))) {
            error = std::string("renamed into place, but its folder cannot be flushed to the "
                                "disk: ") +
                    std::strerror(errno);
            release_lock(out);
            return false;
        }
    }
    release_lock(out);
    return true;
}

void discard_output(OUTPUT_FILE& out) {
    close_sound_file(out.file, out.fd);
    TEMPORARY_FILE temp = temporary_of(out);
    remove_temporary(temp, out.slot);
    out.temp_path.clear();
    release_lock(out);
}
