// SPDX-License-Identifier: Zlib
// WAV and FLAC into a pipe, which libsndfile's writers cannot seek in.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

// WAV and FLAC into a pipe. libsndfile writes WAV only where it can seek back
// to fill in the lengths when the file is complete, so a pipe gets a virtual
// file:
// the header is held back until its lengths are final, then the audio flows
// straight through, and the header rewrite at the end, on bytes already sent,
// is dropped. The held header gets the lengths of the finished file when the
// length is known ahead; when not, both lengths carry 0xFFFFFFFF, the mark
// ffmpeg writes into a pipe and sox and ffmpeg read as "until the end of the
// stream". FLAC streams from its first byte; the encoder's closing rewrite of
// its STREAMINFO (length, checksum), which a plain pipe would receive as 34
// stray bytes after the last frame, is dropped the same way.
struct PIPE_SINK {
    int fd;
    std::vector<unsigned char> held; // the header, while not yet sent
    sf_count_t position;             // where libsndfile writes next
    sf_count_t sent;                 // bytes written to fd
    bool streaming;                  // the header is sent
    int error;                       // errno of a failed write, else 0
};

// The virtual I/O over a PIPE_SINK, given as sf_open_virtual's user data.
extern SF_VIRTUAL_IO PIPE_SINK_IO;

// The problem of a write that failed with errno error, in words: EPIPE (a
// pipe whose reader has gone, on Windows, where no SIGPIPE ends the process
// first as it does on Linux) as what happened to the pipe.
std::string write_errno_text(int error);

// Puts the held WAV header's two lengths in place and sends it. libsndfile
// has written the header alone so far (RIFF, its length, the fmt chunk,
// "data" and its length last), with the lengths of an empty file.
//   frames: in, the frames the file will hold, or -1 when unknown
//   error:  out, when it returns false
bool start_stream(PIPE_SINK& sink, std::int64_t frames, std::string& error);
