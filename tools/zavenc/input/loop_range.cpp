// SPDX-License-Identifier: Zlib
#include "loop_range.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "terminal_text.h"

namespace {

// At most 18 digits pass, so the number always fits an int64 and the strtoll in parse_position
// cannot overflow. Empty text fails, which rules out a range with a missing side such as ":5".
bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Seconds: digits with a point or an s ("1.5", ".5", "2s", "2.25s"); a point
// has digits after it ("1." is no number).
bool parse_seconds(std::string text, double& seconds) {
    const bool suffix = !text.empty() && text.back() == 's';
    if (suffix)
        text.pop_back();
    const std::size_t point = text.find('.');
    // Bare digits mean frames, and parse_position has already taken those of up to 18 digits; a
    // longer run ends here and is refused rather than read as seconds.
    if ((!suffix && point == std::string::npos) || text.size() > 24)
        return false;
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
    // Checking both sides of the point for plain digits before strtod keeps out signs, exponents,
    // hex and "inf", which strtod would accept. A lone "s" or "." fails too.
    if ((point != std::string::npos && part.empty()) || (whole.empty() && part.empty()) ||
        (!whole.empty() && !all_digits(whole)) || (!part.empty() && !all_digits(part)))
        return false;
    seconds = std::strtod(text.c_str(), nullptr);
    return std::isfinite(seconds);
}

// in_seconds tells which of frames and seconds counts; the other stays 0.
struct POSITION {
    bool in_seconds;
    std::int64_t frames;
    double seconds;
};

// One position: frames, seconds, or minutes:seconds with the seconds under 60.
bool parse_position(const std::string& text, POSITION& p) {
    p = {false, 0, 0.0};
    if (all_digits(text)) {
        p.frames = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        p.in_seconds = true;
        return parse_seconds(text, p.seconds);
    }
    // minutes, then seconds as SS or SS.fff
    const std::string minutes = text.substr(0, colon), rest = text.substr(colon + 1);
    // Bounds-checked, so a short rest fails instead of being read past its end. Two digits are
    // required after the colon: "1:02" is a time, "1:2" is not.
    const auto digit = [&](std::size_t i) {
        return i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) != 0;
    };
    if (!all_digits(minutes) || !digit(0) || !digit(1) ||
        (rest.size() > 2 && (rest[2] != '.' || !all_digits(rest.substr(3)))))
        return false;
    const double seconds = std::strtod(rest.c_str(), nullptr);
    if (!(seconds < 60.0))
        return false;
    p.in_seconds = true;
    // "1:02.5" gives 1 * 60 + 2.5 = 62.5 seconds.
    p.seconds = std::strtod(minutes.c_str(), nullptr) * 60.0 + seconds;
    return true;
}

// Saturates, because converting a double beyond the int64 range is undefined and a long minutes
// field can reach it.
std::int64_t frames_at(double seconds, int rate) {
    const double v = std::round(seconds * rate);
    return v >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(v);
}

} // namespace

bool parse_loop_range(const char* text, LOOP_RANGE& range, std::string& error) {
    const std::string t = text;
    int readings = 0;
    POSITION start{}, end{};
    // Tries every colon as the separator. "0:10:1:20" splits only in the middle, giving 10 s to 80
    // s; "1:02:03" reads as frame 1 to 2:03 or as 1:02 to frame 3, so it counts two readings.
    for (std::size_t at = t.find(':'); at != std::string::npos; at = t.find(':', at + 1)) {
        POSITION a, b;
        if (parse_position(t.substr(0, at), a) && parse_position(t.substr(at + 1), b)) {
            ++readings;
            start = a;
            end = b;
        }
    }
    if (readings != 1) {
        error = std::string("--loop '") + text +
                (readings == 0 ? "' is not START:END" : "' reads two ways") +
                ", the loop's first frame and one past its last, each in frames (48000), "
                "seconds (1.5 or 1.5s) or minutes and seconds (1:02.5)";
        return false;
    }
    range = LOOP_RANGE{start.frames,   end.frames,    start.in_seconds,
                       end.in_seconds, start.seconds, end.seconds};
    // Frames and seconds cannot be compared until the rate is known, so a mixed range passes here
    // and is left to check_loop_range after resolve_loop_range.
    const bool inverted =
        start.in_seconds == end.in_seconds &&
        (start.in_seconds ? end.seconds <= start.seconds : end.frames <= start.frames);
    if (inverted) {
        error = std::string("--loop ") + text + ": the end must come after the start";
        return false;
    }
    return true;
}

bool loop_value_follows(const char* next) {
    if (next == nullptr || next[0] == '\0' || next[0] == '-')
        return false;
    // a word with no point or folder in it is no file name zavenc could be
    // meant to read or write either (--loop abc): a value, to be refused
    const bool word = std::strpbrk(next, "./\\") == nullptr;
    if (!(std::isdigit(static_cast<unsigned char>(next[0])) || next[0] == '.' ||
          std::strchr(next, ':') != nullptr || word))
        return false;
    // An argument shaped like a range still counts as a file name when path_status finds it.
    FILE_STATUS st;
    return !path_status(next, st);
}

void resolve_loop_range(LOOP_RANGE& range, int rate) {
    if (range.start_in_seconds)
        range.start = frames_at(range.start_seconds, rate);
    if (range.end_in_seconds)
        range.end = frames_at(range.end_seconds, rate);
    // With the flags cleared, a second call changes nothing.
    range.start_in_seconds = range.end_in_seconds = false;
}

bool instrument_loop(const SF_INSTRUMENT& instrument, LOOP_RANGE& range) {
    // loop_count is held to 16, the size of the loops array in SF_INSTRUMENT.
    for (int i = 0; i < instrument.loop_count && i < 16; ++i) {
        const auto& loop = instrument.loops[i];
        if (loop.mode == SF_LOOP_NONE || loop.end <= loop.start)
            continue;
        range = frame_range(loop.start, loop.end);
        return true;
    }
    return false;
}

LOOP_RANGE choose_loop(const LOOP_RANGE* forced, int rate, const SF_INSTRUMENT* instrument,
                       std::int64_t frames) {
    // This default survives when instrument_loop finds nothing, since it writes range only on
    // success. With an unknown length of -1 the end is -1, which check_loop_range reports
    // separately.
    LOOP_RANGE range = frame_range(0, frames);
    if (forced != nullptr) {
        range = *forced;
        resolve_loop_range(range, rate);
    } else if (instrument != nullptr)
        instrument_loop(*instrument, range);
    return range;
}

bool check_loop_range(const LOOP_RANGE& range, std::int64_t frames, std::string& error) {
    if (frames < 0 && range.end < 0) {
        // the whole file's loop, of a file whose header gives no length
        error = "--loop: the file states no length (an Ogg file cut short?), so the loop's end "
                "is not known; give it as --loop=START:END";
        return false;
    }
    // With an unknown length the end has no upper bound to meet.
    if (range.start < 0 || range.end <= range.start || (frames >= 0 && range.end > frames)) {
        error = "the loop " + std::to_string(range.start) + ":" + std::to_string(range.end) +
                " does not lie within its " + count_text(frames, "frame");
        return false;
    }
    return true;
}

std::int64_t preroll_passes(std::int64_t loop_frames, int rate) {
    if (loop_frames <= 0)
        return 1;
    // Division rounded up: at 48000 Hz a loop of 20000 frames gives 67999 / 20000 = 3 passes.
    return std::max<std::int64_t>(1, (rate + loop_frames - 1) / loop_frames);
}

LOOP_RANGE rescale_loop_range(const LOOP_RANGE& range, int from_rate, int to_rate,
                              std::int64_t frames) {
    const auto scaled = [&](std::int64_t v) {
        return static_cast<std::int64_t>(
            std::llround(static_cast<double>(v) * to_rate / static_cast<double>(from_rate)));
    };
    const std::int64_t limit = frames > 0 ? frames : INT64_MAX;
    // Scaling the length apart from the start keeps a tiny loop alive: 600:602 from 48000 to 8000
    // Hz has length 0.33, rounded to 0 and raised to 1, giving 100:101.
    const std::int64_t length =
        std::max<std::int64_t>(1, scaled(std::max<std::int64_t>(0, range.end - range.start)));
    // Stopping at limit - 1 leaves room for one frame: in a stream of 100 frames that loop becomes
    // 99:100.
    std::int64_t start = std::min(scaled(range.start), limit - 1);
    const std::int64_t end = std::min(start + length, limit);
    start = std::min(start, end - 1);
    return frame_range(start, end);
}
