// Writing an output file so that nothing half-written is ever seen under its
// name: the audio goes to a temporary file beside it, which is renamed into
// place only when complete and removed on any failure, including SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE. An existing file of that name is
// replaced only when asked, and stays untouched until the rename. A device or
// pipe (/dev/null, a FIFO, standard output) is written directly.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

// The libsndfile format for an output: the container that type names, or
// else the one path's extension names (.wav, .w64, .rf64, .aif/.aiff, .caf,
// .flac, .au, .raw, ...), holding 16-bit PCM; WAV for standard output ("-"),
// a device or a pipe without an extension. Raw output is little-endian.
//   path:   in, the output name
//   type:   in, the -t name, or empty
//   format: out, SF_FORMAT_* major | SF_FORMAT_PCM_16
//   error:  out, when no known container is named or it cannot hold 16-bit
//           PCM stereo
bool output_format(const std::string& path, const std::string& type, int& format,
                   std::string& error);

struct PIPE_SINK; // WAV and FLAC into a pipe, see safe_output.cpp

struct OUTPUT_FILE {
    std::string path;      // the name the finished file gets
    std::string temp_path; // where it is written; empty when writing path directly
    int fd;
    int lock_fd; // holds the lock on the temporary file, or -1
    SNDFILE* file;
    PIPE_SINK* sink;     // WAV into a pipe: libsndfile's virtual file, else nullptr
    bool replace;        // an existing file at path may be replaced
    std::int64_t frames; // the frames announced, -1 when not known
    int slot;            // this writer's entry in the signal-time cleanup list
};

// Sets up the cleanup list for writers slots 0 .. slots - 1 and installs the
// signal handlers that remove every unfinished temporary file and then end the
// process by the same signal. Call once, before any writer starts.
void install_output_cleanup(int slots);

// Sets what the signal handler reports after its own line ("interrupted;
// unfinished output removed") and before the process ends. It runs inside the
// handler, so it may only make async-signal-safe calls (write).
void set_interruption_report(void (*report)());

// Opens a temporary file in path's folder (or path itself when it is a device
// or pipe, standard output for "-") and starts a 16-bit stereo stream on it.
// Temporary files for the same name that killed runs left are removed first.
//   path:        in, the output name
//   sample_rate: in, frames per second
//   format:      in, from output_format
//   frames:      in, the frames that will be written, or -1 when not known
//                (for the header of WAV into a pipe)
//   replace:     in, whether an existing file at path may be replaced
//   slot:        in, the caller's cleanup slot; one writer per slot at a time
//   out:         out, open when it returns true
//   error:       out, the problem when it returns false
bool open_output(const std::string& path, int sample_rate, int format, std::int64_t frames,
                 bool replace, int slot, OUTPUT_FILE& out, std::string& error);

// Appends count interleaved stereo frames.
bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error);

// Completes the file and renames it into place. On failure the temporary file
// is removed.
bool commit_output(OUTPUT_FILE& out, std::string& error);

// Abandons the file: closes it and removes the temporary file.
void discard_output(OUTPUT_FILE& out);
