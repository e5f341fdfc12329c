// SPDX-License-Identifier: Zlib
#include "output_check.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "sound_file.h"
#include "terminal_text.h"

bool check_output_file(int held_fd, const EXPECTED_OUTPUT& expected, std::int64_t frames,
                       std::string& error) {
    // libsndfile reads from the descriptor's offset, which the writer left at
    // the end
    int fd = reopen_to_read_and_write(held_fd);
    if (fd < 0 || !seek_to(fd, 0)) {
        error = std::string("cannot be read back: ") + std::strerror(errno);
        if (fd >= 0)
            close_fd(fd);
        return false;
    }
    SF_INFO info{};
    if ((expected.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        info.format = expected.format; // raw has no header to say
        info.channels = expected.channels;
        info.samplerate = expected.rate;
    }
    std::string reason;
    SNDFILE* file = open_sound_fd(fd, SFM_READ, info, reason);
    if (file == nullptr) {
        close_fd(fd);
        if (!reason.empty() && reason.back() == '.')
            reason.pop_back();
        error = "cannot be read back: " + reason;
        return false;
    }
    const auto mismatch = [&](const std::string& what) {
        error = "reads back with " + what;
        close_sound_file(file, fd);
        return false;
    };
    if ((info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK)) !=
        (expected.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK)))
        return mismatch("another format");
    if (info.channels != expected.channels)
        return mismatch(std::to_string(info.channels) + " channels");
    if (info.samplerate != expected.rate)
        return mismatch("a rate of " + std::to_string(info.samplerate) + " Hz");
    if (info.frames != frames)
        return mismatch(std::to_string(info.frames) + " of its " + count_text(frames, "frame"));
    if (expected.metadata != nullptr) {
        FILE_METADATA found{};
        read_metadata(file, found);
        BYTE_SOURCE bytes{};
        if (regular_file_source(fd, bytes))
            read_riff_markers(bytes, found); // what libsndfile does not read of RF64 and W64
        std::vector<std::string> missing;
        check_written_metadata(*expected.metadata, found, missing);
        // an absent item may carry its reason: "title (not UTF-8)"
        const auto left_out = [&](const std::string& item) {
            return std::any_of(
                expected.absent.begin(), expected.absent.end(), [&](const std::string& a) {
                    return a == item || a.compare(0, item.size() + 2, item + " (") == 0;
                });
        };
        for (const std::string& item : missing)
            if (!left_out(item))
                return mismatch("its " + item + " missing or changed");
    }
    close_sound_file(file, fd);
    return true;
}

bool complete_output(OUTPUT_FILE& out, const EXPECTED_OUTPUT& expected, std::string& error) {
    // the markers' step flushes the file when it follows, so that it is
    // flushed once
    const bool markers = !out.temp_path.empty() && expected.markers != nullptr;
    if (!finish_output(out, !markers, error))
        return false;
    // (steps that change the finished file come here, see output_check.h)
    if (markers && !finish_markers_on_fd(out.lock_fd, expected.markers, error)) {
        discard_output(out);
        return false;
    }
    if (!out.temp_path.empty()) {
        // through the descriptor that holds the lock, so that the file read is
        // the one written, wherever its name has gone
        if (!check_output_file(out.lock_fd, expected, out.written, error)) {
            error = "the finished file " + error + "; not put in place";
            discard_output(out);
            return false;
        }
    }
    return place_output(out, error);
}
