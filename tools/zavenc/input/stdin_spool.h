// SPDX-License-Identifier: Zlib
// Standard input from a pipe, for formats that libsndfile reads only from a
// file it can seek in (FLAC, RF64, W64, CAF, AIFF, ...): the pipe's first
// bytes are seen without being taken from it, and a stream that is not WAV or
// AU is copied into an unnamed temporary file, which is then read as a file.
// A streaming writer (ffmpeg into a pipe) leaves the lengths of such a
// container open, marked as unknown; in the copy, which then holds the whole
// stream, those marks become the lengths that arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether a stream that starts with these bytes is one that libsndfile reads
// as it comes: WAV and AU.
bool streams_as_it_comes(const unsigned char* bytes, std::size_t length);

// Whether a stream that starts with these bytes (at least 12 of them) may be
// a format that libsndfile reads: its container's mark (RIFF, FORM, caff,
// fLaC, OggS, ...), an ID3 tag or an MPEG frame's sync. A stream that is none
// is refused after its first bytes, before any is copied.
bool may_be_sound(const unsigned char* bytes, std::size_t length);

// Copies the rest of the pipe fd into an unnamed temporary file in the
// temporary folder (TMPDIR, else /tmp, on Linux; the user's on Windows), so
// that nothing is left behind however the process ends (see unnamed_file in
// platform.h). The streaming writers' unknown-length marks in the copy's header are
// replaced by the lengths that arrived (see above).
// Returns its descriptor, at offset 0, or -1 with error set.
int spool_pipe(int fd, std::string& error);
