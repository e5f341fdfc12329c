/*
 * Settles which frames of a file are looped, as a range whose end is one past the last frame, and
 * how many passes to play before it. The range comes from a START:END text, else from an
 * instrument's first usable loop, else it is the whole file. Parsing knows nothing of the file's
 * length and choosing checks nothing, so the chosen range has to go through check_loop_range
 * before it is used.
 */
#include "loop_range.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

bool parse_frame(const char* text, const char* stop, std::int64_t& value) {
    // strtoll would skip leading spaces and take a sign, so the first character must be a digit.
    if (text == stop || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // Text left over before stop, as in "12x", fails here, and so does a number too large for long
    // long, which sets errno.
    if (end != stop || errno != 0)
        return false;
    value = v;
    return true;
}

} // namespace

bool parse_loop_range(const char* text, LOOP_RANGE& range, std::string& error) {
    const char* colon = text;
    while (*colon != '\0' && *colon != ':')
        ++colon;
    const char* finish = colon;
    while (*finish != '\0')
        ++finish;
    // In "1:2:3" the second number stops at a colon instead of the end, so it is refused.
    // range.start may already be changed when this fails.
    if (*colon != ':' || !parse_frame(text, colon, range.start) ||
        !parse_frame(colon + 1, finish, range.end)) {
        error = std::string("--loop '") + text +
                "' is not START:END, the loop's first frame and one past its last";
        return false;
    }
    if (range.end <= range.start) {
        error = std::string("--loop ") + text + ": the end must come after the start";
        return false;
    }
    return true;
}

bool instrument_loop(const SF_INSTRUMENT& instrument, LOOP_RANGE& range) {
    // SF_INSTRUMENT has room for 16 loops, whatever loop_count claims.
    for (int i = 0; i < instrument.loop_count && i < 16; ++i) {
        const auto& loop = instrument.loops[i];
        if (loop.mode == SF_LOOP_NONE || loop.end <= loop.start)
            continue;
        range = {loop.start, loop.end};
        return true;
    }
    return false;
}

LOOP_RANGE choose_loop(const LOOP_RANGE* forced, const SF_INSTRUMENT* instrument,
                       std::int64_t frames) {
    // Stays in force when the instrument has no usable loop, since instrument_loop then leaves
    // range alone.
    LOOP_RANGE range{0, frames};
    if (forced != nullptr)
        range = *forced;
    else if (instrument != nullptr)
        instrument_loop(*instrument, range);
    return range;
}

bool check_loop_range(const LOOP_RANGE& range, std::int64_t frames, std::string& error) {
    // Negative frames means the length is unknown, so the end goes unchecked.
    if (range.start < 0 || range.end <= range.start || (frames >= 0 && range.end > frames)) {
        error = "the loop " + std::to_string(range.start) + ":" + std::to_string(range.end) +
                " does not lie within its " + std::to_string(frames) + " frames";
        return false;
    }
    return true;
}

std::int64_t preroll_passes(std::int64_t loop_frames, int rate) {
    if (loop_frames <= 0)
        return 1;
    // Rounds up to cover at least one second: 20000 frames at 48000 Hz give 67999 / 20000 = 3
    // passes.
    return std::max<std::int64_t>(1, (rate + loop_frames - 1) / loop_frames);
}
