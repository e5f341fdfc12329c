// SPDX-License-Identifier: Zlib
// Encoding a whole stream that is in memory on several threads, with exactly
// the bytes and the final state of encoding it on one.
//
// The stream is cut into chunks, one a thread. Each chunk but the first is
// encoded speculatively by an instance of its own, started from the zero
// state warmup frames before the chunk (or as far back as the frames go)
// with that stretch's output thrown away: an encoder started anywhere reaches, at some
// frame, bit for bit the state of the encoder that ran from the start (the
// states coalesce), and from there on its output is exact. The speculative
// instance keeps its state at every checkpoint of its chunk.
//
// A serial pass carries the true state across the boundaries, starting as
// soon as the first chunk is encoded, alongside the others. At each,
// it compares the true state with the speculative one (bit for bit, with the
// same coefficient tables: encoder_state.h). Where they are equal, the
// chunk's output is exact as it stands and the true state at its end is the
// speculative one's. Where they differ, the true encoder re-encodes the chunk
// from the boundary a checkpoint stretch at a time, comparing at each
// checkpoint, until the states meet; if they never do (a pure tone may never
// merge), it re-encodes the whole chunk and the next boundary is compared in
// turn: the chunk is finished serially, never re-speculated, since the later
// chunks' speculation already stands and starting it again from a later true
// state would only repeat it. The result leaves only after the pass, so every
// frame of it has a verified state behind it.
//
// The worst case (nothing ever merges) is one thread's time for the stream:
// the true encoder runs from start to end without waiting, and the other
// threads' work is thrown away.
//
// The threads and the checkpoint records are made before any encoding; the
// encoding itself allocates nothing. A thread that cannot be started ends
// the process (the library has no exceptions).
#pragma once

#include <cstdint>

#include "instance.h"
#include "mix_block.h"

struct OFFLINE_SETTINGS {
    std::int32_t threads;           // chunks run at once; 1 or less encodes serially
    std::int64_t warmup_frames;     // W: frames of speculation before each chunk
    std::int64_t min_chunk_frames;  // no chunk shorter: fewer chunks than threads if need be
    std::int32_t checkpoint_frames; // stretch between two comparisons while repairing
};

// W = 6 s, chunks of at least 3 s and checkpoints every 85 ms at 48 kHz:
// docs/performance.md gives the measurements behind them.
inline constexpr OFFLINE_SETTINGS OFFLINE_DEFAULTS{1, 288000, 144000, 4096};

// What a call did, for tests and benchmarks.
struct OFFLINE_REPORT {
    std::int32_t chunks;                   // chunks encoded (1: serially)
    std::int32_t boundaries_met;           // boundaries where the states were equal
    std::int32_t boundaries_repaired;      // where they met after re-encoding part of the chunk
    std::int32_t chunks_finished_serially; // where they never met within the chunk
    std::int64_t repaired_frames;          // frames the true encoder re-encoded
};

// Encodes count frames, continuing context (successive calls encode one
// stream, as encode_interleaved's do), into 2 * count interleaved 16-bit
// samples: exactly what encode_interleaved or encode_mix_block gives for the
// same frames, whatever the settings. context is left in the state encoding
// the frames on one thread leaves.
//   frames:  in, 7 * count interleaved samples (STREAM_CHANNEL order, 2^26 scale)
//   buffers: in, the four mix buffers, each holding count frames
//   report:  out, may be null
//   history: in, frames before the first that may be read too (the end of the
//            stretch a caller encoded before), for the chunks' warm-up: a
//            stream encoded in stretches then warms up across their joins
//            as it does within them
void encode_offline(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                    std::int16_t* out, const OFFLINE_SETTINGS& settings,
                    OFFLINE_REPORT* report = nullptr, std::int64_t history = 0);
void encode_offline(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers, std::int64_t count,
                    std::int16_t* out, const OFFLINE_SETTINGS& settings,
                    OFFLINE_REPORT* report = nullptr, std::int64_t history = 0);

// Prepares instance to speculate on the stream context encodes: the zero
// state, with context's settings and coefficient tables.
void init_speculation(ENCODER_INSTANCE& instance, const ENCODER_CONTEXT& context);
