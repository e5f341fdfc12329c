// SPDX-License-Identifier: Zlib
// Hooks for the end-to-end tests, which reach paths that no input file can
// (a file system without unnamed files, a stop at a chosen instant, a library
// call that stalls). The environment variable ZAVENC_TEST_HOOK, set by the
// tests only, holds a comma-separated list of them:
//   named-temporary     the temporary output is named from the start, as on a
//                       file system that refuses O_TMPFILE (safe_output.h)
//   stop-before-rename  the process stops itself (SIGSTOP; on Windows it pauses
//                       for 10 s) with its finished temporary file just before
//                       the rename
//   no-header-budget    the writer gets metadata of any size, so that the check
//                       of the finished file has a file to refuse (zavenc.cpp)
//   stalled-open        the open of an input file whose name holds "stall"
//                       stalls past a time limit of 1 s, so that the file
//                       fails alone (on Windows: the limit ends the process;
//                       audio_input.cpp)
//   parallel-encoding   every file that could be encoded on several cores is,
//                       however short, in chunks and warm-ups of two blocks,
//                       and the encoding's counts go to stderr (zavenc.cpp)
//   parallel-long-warmup  with parallel-encoding, warm-ups of twelve blocks
#pragma once

// Whether ZAVENC_TEST_HOOK holds the hook name.
bool test_hook(const char* name);
