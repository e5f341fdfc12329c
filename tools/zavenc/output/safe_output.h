// SPDX-License-Identifier: Zlib
// Writing an output file so that nothing half-written is ever seen under its
// name: the audio goes to a temporary file beside it, which is renamed into
// place only when complete and removed on any failure, including an
// interruption that zavenc can catch (platform.h's list of signals and
// console events); one that a killed run left is removed by the next run into
// that folder. An existing file of that name is replaced only when asked,
// and stays untouched until the rename. A device or pipe (/dev/null, a FIFO,
// standard output) is written directly. The container is chosen in
// output_format.h, and a pipe is fed through pipe_sink.h.
//
// Test hooks (test_hook.h): "named-temporary" takes the path of a file
// system without unnamed files; "stop-before-rename" stops the process
// (SIGSTOP) with its finished temporary file just before the rename.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "output_format.h"
#include "test_hook.h"

struct PIPE_SINK;

struct OUTPUT_FILE {
    std::string path;      // the name the finished file gets (a link's target)
    std::string temp_path; // where it is written; empty when writing path directly
    int fd;
    int lock_fd; // holds the lock on the temporary file, or -1
    SNDFILE* file;
    PIPE_SINK* sink;      // WAV or FLAC into a pipe: libsndfile's virtual file, else nullptr
    bool replace;         // an existing file at path may be replaced
    std::int64_t frames;  // the frames announced, -1 when not known
    std::int64_t written; // the frames written so far
    std::int64_t flushed; // written when the file's write-out was last started
    int slot;             // this writer's entry in the signal-time cleanup list
    bool appeared;        // place_output found a file at path that was not to be replaced
};

// Sets up the cleanup list for writers slots 0 .. slots - 1 and installs the
// handlers that remove every unfinished temporary file and then end the
// process as interrupted (install_interruption_cleanup, platform.h). Call
// once, before any writer starts.
void install_output_cleanup(int slots);

// Sets what the signal handler reports after its own line ("interrupted;
// unfinished output removed") and before the process ends. It runs inside the
// handler, so it may only make async-signal-safe calls (write).
void set_interruption_report(void (*report)());

// The file that writing to path writes: path itself, or for a symbolic link
// the name at the end of its chain of links (relative ones taken from the
// link's folder), whether that file exists or not, so that a dangling link
// is written through and kept. After 40 links, path itself.
std::string output_target(const std::string& path);

// Whether this process may put a new file in place of the existing file at
// path by a rename: in a folder with the sticky bit (/tmp, a shared folder)
// only the file's owner, the folder's or a privileged process may.
//   error: out, why not, when it returns false
bool may_replace(const std::string& path, std::string& error);

// Opens a temporary file in path's folder (or path itself when it is a device
// or pipe, standard output for "-") and starts a stream of format's samples
// (zavenc's: 16-bit) on it, stereo unless channels says otherwise (a pipe
// takes 16-bit stereo alone).
// Temporary files that killed runs left in that folder are removed first.
//   path:        in, the output name
//   sample_rate: in, frames per second
//   format:      in, from output_format
//   frames:      in, the frames that will be written, or -1 when not known
//                (for the header of WAV into a pipe)
//   replace:     in, whether an existing file at path may be replaced
//   slot:        in, the caller's cleanup slot; one writer per slot at a time
//   out:         out, open when it returns true
//   error:       out, the problem when it returns false
//   channels:    in, interleaved channels per frame
bool open_output(const std::string& path, int sample_rate, int format, std::int64_t frames,
                 bool replace, int slot, OUTPUT_FILE& out, std::string& error, int channels = 2);

// Appends count interleaved frames (stereo, or the channels open_output was given):
// 16-bit samples, or floats on ±1.0 (libsndfile converts them to the format's
// samples; zavdec writes so).
bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error);
bool write_output(OUTPUT_FILE& out, const float* frames, std::int32_t count, std::string& error);

// Completes the stream: libsndfile writes the header's final lengths, and a
// temporary file is closed, its lock kept, and flushed to the disk (fsync)
// unless more is to be written into it before the rename (sync false: then
// the last writer flushes it, once). It is not in place yet: it can be read
// back at temp_path. On failure the temporary file is removed.
bool finish_output(OUTPUT_FILE& out, bool sync, std::string& error);

// Renames a finished temporary file into place and flushes its folder, so
// that the new name survives a crash. Without replace, a file that appeared
// at path meanwhile is left alone and appeared is set. On failure the
// temporary file is removed. Nothing to do for a device or pipe.
bool place_output(OUTPUT_FILE& out, std::string& error);

// Abandons the file: closes it and removes the temporary file.
void discard_output(OUTPUT_FILE& out);
