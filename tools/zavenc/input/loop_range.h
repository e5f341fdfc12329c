// SPDX-License-Identifier: Zlib
// The loop of a looping asset: which frames the game repeats, from the file's
// instrument chunk or the command line, and the pre-roll that brings an
// encoder instance to the state that playing the loop leaves.
//
// A game plays a file with a loop as its frames up to the loop's end and then
// the loop, again and again. A plain encoding starts from silence, so the
// encoded loop's first frames differ from what follows its last frame in play
// and the loop clicks at its seam. With the pre-roll, the encoder runs over
// the loop (its output discarded) just before it encodes the loop's first
// frame, as many times as make up a second (once for a loop of a second or
// more), the time the steering envelopes take to settle: the loop's start is
// then encoded with the filter histories and envelopes that play leaves at
// the loop's end, as at every wrap-around. For a loop that spans the file the
// pre-roll comes first, and the output is exactly the last pass of encoding
// the file that many times and once more, in a row.
//
// For a loop after an intro, the intro is encoded from silence as the game
// starts it, and the pre-roll follows it: the loop's start is encoded with the
// state that the intro and one pass over the loop leave, and its end leaves
// the state of the intro and two passes, which differs from it only by what
// remains of the intro after a whole pass. So every wrap-around plays as in
// the game; only the first entry from the intro, once per play, meets a loop
// start encoded for the wrap-around. The other choice, the intro flowing into
// an unprepared loop, gets the first entry right and the same step wrong at
// every wrap.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

struct LOOP_RANGE {
    std::int64_t start; // first frame of the loop
    std::int64_t end;   // one past its last frame
    // A position given in seconds (parse_loop_range) is made frames at the
    // file's rate by resolve_loop_range; until then start or end is 0.
    bool start_in_seconds, end_in_seconds;
    double start_seconds, end_seconds;
};

// A range of frames.
inline LOOP_RANGE frame_range(std::int64_t start, std::int64_t end) {
    return LOOP_RANGE{start, end, false, false, 0.0, 0.0};
}

// Parses "START:END", END one past the loop's last frame (START:END loops
// frames START to END - 1), each position in frames (48000), in seconds
// (1.5, 1.5s) or in minutes and seconds (1:02.5). The colons of mm:ss are
// told from the one between START and END by the one reading in which both
// sides are positions; a value with two readings is refused.
//   text:  in
//   range: out
//   error: out, when it returns false
bool parse_loop_range(const char* text, LOOP_RANGE& range, std::string& error);

// Whether the command-line argument after --loop (whose value is optional)
// is its value: it starts with a digit or a point, holds a colon, or is a
// word without a point or a folder (so that --loop abc is refused as a bad
// value), and names no file.
bool loop_value_follows(const char* next);

// Makes the positions given in seconds frames at rate frames per second
// (rounded to the nearest frame).
void resolve_loop_range(LOOP_RANGE& range, int rate);

// The first sustain loop of an instrument chunk (libsndfile gives each loop's
// end as one past its last frame). Returns false when it has none.
bool instrument_loop(const SF_INSTRUMENT& instrument, LOOP_RANGE& range);

// The loop --loop prepares: forced (the --loop range, resolved at rate) when
// not null, else the instrument chunk's first sustain loop, else the whole
// stream of frames.
LOOP_RANGE choose_loop(const LOOP_RANGE* forced, int rate, const SF_INSTRUMENT* instrument,
                       std::int64_t frames);

// The passes over a loop of loop_frames frames at rate frames per second
// that the pre-roll makes: as many as make up a second, at least one.
std::int64_t preroll_passes(std::int64_t loop_frames, int rate);

// A loop moved from a stream at from_rate to one of frames frames at to_rate,
// as a range: its start and its length each scaled (rounded to the nearest
// frame), the length at least one frame, the whole inside the stream (frames
// -1 or 0: no limit), so that it never comes out inverted or empty.
LOOP_RANGE rescale_loop_range(const LOOP_RANGE& range, int from_rate, int to_rate,
                              std::int64_t frames);

// Checks that range lies within a stream of frames frames and is not empty;
// the error names it as START:END, as every message and --info does.
bool check_loop_range(const LOOP_RANGE& range, std::int64_t frames, std::string& error);
