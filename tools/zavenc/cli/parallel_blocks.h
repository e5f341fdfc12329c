// SPDX-License-Identifier: Zlib
// One long file on several cores, with exactly the bytes of one encoder.
//
// The stream's blocks are grouped into chunks of chunk_blocks blocks. A
// reading thread fills a ring of blocks, allocated once, as far ahead as the
// slowest of its readers allows. Each speculating thread takes every
// threads-th chunk in turn and encodes it with an instance of its own,
// started from the zero state warmup_blocks blocks before the chunk (its
// output there thrown away), straight from the ring, keeping its state after
// every block. The job's thread runs the true encoder: through the first
// chunk, then, at each block of every later chunk, it compares its state with
// the speculative one (encoder_state.h); once they are equal the speculation
// is exact from there, so its blocks are written as they are and the true
// state jumps to the speculation's at the chunk's end. Until they are equal
// (a pure tone may never merge) the true encoder encodes the blocks itself,
// in two halves where the writer runs the back half. It waits for a
// speculation that is just behind it (a true encoder that went on alone
// would stay ahead of it to the chunk's end), and encodes on where it is
// further behind, comparing at a later block. Every block leaves for the
// writer only after the true encoder has stood behind it, in order.
//
// The reading may run on several threads, each with a handle of its own on
// the file, so that reading the blocks is no longer one thread's. A 16-bit
// file read so (at its own level) stays in the ring as stored, 2 bytes a
// sample, and is routed by the threads that encode it; the true encoder's
// blocks a block ahead of it by a thread of their own.
//
// The ring holds the chunks in flight, and the warm-up beyond a chunk where it
// is longer: (threads * chunk_blocks + max(0, warmup_blocks - chunk_blocks) +
// 2) blocks.
#pragma once

#include <cstdint>
#include <string>

#include "block_pipeline.h"
#include "block_source.h"
#include "instance.h"

struct PARALLEL_SETTINGS {
    int threads;                // speculating threads, 1 or more
    std::int32_t warmup_blocks; // of speculation before each chunk
    std::int32_t chunk_blocks;  // blocks in one chunk, 1 or more
    int readers;                // reading threads wanted (each a handle on the file)
};

// What the parallel encoding did, for tests and benchmarks.
struct PARALLEL_REPORT {
    std::int64_t chunks;        // chunks after the first
    std::int64_t merged_chunks; // where the speculation was taken from some block on
    std::int64_t true_blocks;   // blocks the true encoder encoded itself
};

// Encodes source (not looped, not resampled) into writer (threaded; where it
// runs the back half, on context) with context as the true encoder; stops at the first failed read
// (read_error set, returns false) or failed write (returns true; stop_writer
// says why). With readers above 1, the blocks are read on that many threads,
// each from a handle of its own on the input file (inputs[0 .. readers - 1],
// the first of them the source's), in segments of the frames the header
// announces (source.frames), and not through the source.
bool encode_parallel(BLOCK_SOURCE& source, ENCODER_CONTEXT& context, BLOCK_WRITER& writer,
                     OUTPUT_FILE& output, JOB& job, const PARALLEL_SETTINGS& settings,
                     AUDIO_INPUT* const* inputs, int readers, std::string& read_error,
                     PARALLEL_REPORT* report = nullptr);
