// SPDX-License-Identifier: Zlib
// --cache DIR: finished outputs kept by what made them. An output's key is
// the SHA-256 of its input's bytes, the options that change bytes (report.h's
// canonical form) and the versions that enter them; DIR holds
//   keys/AB/KEY          one line: the output's SHA-256, its size in bytes,
//                        its frames and its clip counts
//   objects/AB/SHA256    the output's bytes
// (AB: the name's first two hex digits). Every entry is written to a
// temporary file in its folder (".NAME.HEX.zavenc-cache") and renamed into
// place, the object before the
// key, so that a reader on any machine sharing DIR (over NFS too) sees a
// whole entry or none. An object whose size or SHA-256 differs from its key's
// line is removed with the key, and the input encoded again.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

struct JOB;

// The key of job's output: hex SHA-256 over its input's hex SHA-256, the
// canonical options and the versions.
std::string cache_key(const std::string& input_sha256, const OPTIONS& options, const JOB& job);

enum CACHE_RESULT {
    CACHE_MISS,   // not there (or corrupt, and removed): encode
    CACHE_PLACED, // the output is in place, from the cache
    CACHE_FAILED, // there, but the output cannot be written: status set
};

// Looks key up in dir and, on a hit, writes job's output from it by the
// output's own safe route (a temporary file beside it, renamed into place).
//   slot:          in, the worker's cleanup slot
//   output_sha256: out, on a hit, the output's digest
//   problem:       out, for CACHE_FAILED, or a note on a corrupt entry
CACHE_RESULT place_from_cache(const std::string& dir, const std::string& key, JOB& job, int slot,
                              std::string& output_sha256, std::string& problem);

// Stores job's finished output (at its final name, whose digest and size are
// given) under key in dir. False with problem set when it cannot; the output
// itself is not affected.
bool store_in_cache(const std::string& dir, const std::string& key, const JOB& job,
                    const std::string& output_sha256, std::int64_t size, std::string& problem);
