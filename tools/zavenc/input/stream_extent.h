// SPDX-License-Identifier: Zlib
// Whether a compressed stream (FLAC, Ogg) holds the frames its header
// announces. A FLAC file cut short keeps its STREAMINFO total, so it opens
// as whole; only decoding finds the cut. The check seeks instead of decoding
// through: a seek to the last announced frame, and where that fails, a
// bisection for where decoding stops, each probe on a stream of its own (a
// failed seek leaves a decoder that seeks no more). Each seek is itself a
// bisection of the file, so the work grows with the logarithm of its length.
#pragma once

#include <cstdint>

#include "audio_input.h"

// The frame near which input's stream stops, within a tenth of a second,
// or -1 where it reaches the frames its header announces (or the format is
// not one the check reads: uncompressed containers are checked on opening,
// an MPEG length is an estimate).
//   input: in, open (its own stream is not moved)
std::int64_t stream_cut_at(const AUDIO_INPUT& input);
