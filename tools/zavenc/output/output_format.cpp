// SPDX-License-Identifier: Zlib
#include "output_format.h"

#include <sndfile.h>
#include <strings.h>

#include <cstdint>

#include "library_messages.h"
#include "memory_file.h"
#include "platform.h"

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The libsndfile major format an extension or -t name stands for, or 0.
int major_format_of(const std::string& extension) {
    if (extension.empty())
        return 0;
    struct ALIAS {
        const char* extension;
        int major;
    };
    static const ALIAS aliases[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"snd", SF_FORMAT_AU},
        {"mp3", SF_FORMAT_MPEG},  {"ogg", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG},
    };
    for (const ALIAS& alias : aliases)
        if (extension == alias.extension)
            return alias.major;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.extension != nullptr && strcasecmp(info.extension, extension.c_str()) == 0)
            return info.format & SF_FORMAT_TYPEMASK;
    }
    return 0;
}

// Whether the output is a pipe or socket, which cannot seek: standard output
// ("-") or a named FIFO.
bool writes_into_stream(const std::string& path) {
    FILE_STATUS st;
    const bool found = path == "-" ? fd_status(STANDARD_OUTPUT, st) : path_status(path, st);
    return found && st.kind == FILE_STREAM;
}

} // namespace

// The containers whose stream is complete without a rewrite of its start: AU
// and raw as libsndfile writes them; WAV and FLAC through PIPE_SINK, which
// sends WAV's lengths ahead and drops FLAC's closing rewrite of its
// STREAMINFO (left with zero length and checksum, as ffmpeg writes into a
// pipe). The others (AIFF, CAF, W64, RF64) would carry wrong lengths.
bool stream_takes(int major) {
    return major == SF_FORMAT_WAV || major == SF_FORMAT_FLAC || major == SF_FORMAT_AU ||
           major == SF_FORMAT_RAW;
}

bool output_format(const std::string& path, const std::string& type, int& format,
                   std::string& error) {
    std::string extension = type;
    if (type.empty() && path != "-") {
        const std::string base = base_of(path);
        const std::size_t dot = base.rfind('.');
        extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
    }
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int major = major_format_of(extension);
    if (major == 0 && extension.empty() && type.empty()) {
        // standard output, a device or a pipe: WAV, as sox and ffmpeg write
        FILE_STATUS st;
        if (path == "-" ||
            (path_status(path, st) && st.kind != FILE_REGULAR && st.kind != FILE_FOLDER))
            major = SF_FORMAT_WAV;
    }
    if (major == 0) {
        error = !type.empty() ? "-t " + type + " names no container zavenc knows"
                : extension.empty()
                    ? std::string("has no extension to name its container; add one (.wav, "
                                  ".flac, ...) or give -t TYPE")
                    : "the extension ." + extension +
                          " names no container zavenc knows; give -t TYPE (wav, flac, aiff, caf, "
                          "w64, rf64, raw, ...)";
        return false;
    }
    format = major | SF_FORMAT_PCM_16 | (major == SF_FORMAT_RAW ? SF_ENDIAN_LITTLE : 0);
    if (writes_into_stream(path) && !stream_takes(major)) {
        std::string name = extension;
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        error = name + " cannot go into a pipe: its header is completed only at the end; write "
                       "WAV, FLAC, AU or raw into a pipe, or give a file name";
        return false;
    }
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 2;
    probe.format = format;
    if (sf_format_check(&probe) != SF_TRUE) {
        error = "a ." + extension +
                " file cannot hold 16-bit PCM; use .wav, .flac, .aiff, .caf, .w64, .rf64 or .raw";
        return false;
    }
    return true;
}

bool format_takes_rate(int format, int rate, std::string& error) {
    MEMORY_FILE memory;
    SNDFILE* file = open_memory_output(memory, format, rate, error);
    if (file == nullptr)
        return false;
    const std::int16_t silence[2 * 16] = {};
    const bool written = sf_writef_short(file, silence, 16) == 16;
    if (!written)
        error = library_text(sf_strerror(file));
    const int closed = sf_close(file);
    if (written && closed != SF_ERR_NO_ERROR)
        error = sf_error_number(closed);
    return written && closed == SF_ERR_NO_ERROR;
}
