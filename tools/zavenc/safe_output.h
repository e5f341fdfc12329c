// Writing an output file so that nothing half-written is ever seen under its
// name: the audio goes to a temporary file beside it, which is renamed into
// place only when complete and removed on any failure, including SIGINT,
// SIGTERM, SIGHUP and SIGPIPE. An existing file of that name stays untouched
// until the rename. A device or pipe (/dev/null, a FIFO) is written directly.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

// The libsndfile format for an output name: the container its extension names
// (.wav, .w64, .rf64, .aif/.aiff, .caf, .flac, .au, .raw, ...; WAV when the
// extension names none), holding 16-bit PCM. Raw output is little-endian.
//   path:   in
//   format: out, SF_FORMAT_* major | SF_FORMAT_PCM_16
//   error:  out, when the container cannot hold 16-bit PCM stereo
bool output_format(const std::string& path, int& format, std::string& error);

struct OUTPUT_FILE {
    std::string path;      // the name the finished file gets
    std::string temp_path; // where it is written; empty when writing path directly
    int fd;
    SNDFILE* file;
    int slot; // this writer's entry in the signal-time cleanup list
};

// Sets up the cleanup list for writers slots 0 .. slots - 1 and installs the
// signal handlers that remove every unfinished temporary file and then end the
// process by the same signal. Call once, before any writer starts.
void install_output_cleanup(int slots);

// Opens a temporary file in path's folder (or path itself when it is a device
// or pipe) and starts a 16-bit stereo stream on it.
//   path:        in, the output name
//   sample_rate: in, frames per second
//   format:      in, from output_format
//   slot:        in, the caller's cleanup slot; one writer per slot at a time
//   out:         out, open when it returns true
//   error:       out, the problem when it returns false
bool open_output(const std::string& path, int sample_rate, int format, int slot, OUTPUT_FILE& out,
                 std::string& error);

// Appends count interleaved stereo frames.
bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error);

// Completes the file and renames it into place. On failure the temporary file
// is removed.
bool commit_output(OUTPUT_FILE& out, std::string& error);

// Abandons the file: closes it and removes the temporary file.
void discard_output(OUTPUT_FILE& out);
