/*
 * Turns a channel order, given as a list of names, a libsndfile channel map or a bare channel
 * count, into a table saying which file channel feeds each encoder input. All three sources
 * produce the same form, a vector with one speaker per file channel, and route_speakers works on
 * that vector alone. Position in the vector is the channel index throughout, so a channel that is
 * left out or not recognised still holds its place. When routing fails, the same vector is used to
 * name the layout and to build replacement --channels lists for the error text.
 */
#include "channel_layout.h"

#include <sndfile.h>
#include <strings.h>

namespace {

// Indexed by the SPEAKER value itself, so the order here must follow the enum. The same strings
// are printed in messages and matched when a list is parsed.
const char* const SPEAKER_NAMES[SPEAKER_NAMED_COUNT] = {
    "FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
    "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR",
};

// The encoder input a speaker feeds, or -1 when it has none.
int input_of(SPEAKER speaker) {
    switch (speaker) {
    case SPEAKER_FL:
        return STREAM_FRONT_LEFT;
    case SPEAKER_FR:
        return STREAM_FRONT_RIGHT;
    case SPEAKER_FC:
        return STREAM_CENTER;
    case SPEAKER_LFE:
        return STREAM_LFE;
    // Back and side speakers share one input per side, since the encoder has a single surround
    // pair. A file with both therefore collides in route_speakers.
    case SPEAKER_BL:
    case SPEAKER_SL:
        return STREAM_BACK_LEFT;
    case SPEAKER_BR:
    case SPEAKER_SR:
        return STREAM_BACK_RIGHT;
    case SPEAKER_BC:
        return STREAM_BACK_CENTER;
    // Covers the height and front-of-center speakers, but SPEAKER_SKIP and SPEAKER_UNKNOWN end up
    // here too, so a caller must tell those apart itself.
    default:
        return -1;
    }
}

bool is_side(SPEAKER speaker) {
    return speaker == SPEAKER_SL || speaker == SPEAKER_SR;
}

// Order is lost and a repeated speaker collapses into one bit, which layout_name relies on to
// detect repeats. Values past the named speakers share bit 31, which no named layout contains.
unsigned speaker_set(const std::vector<SPEAKER>& speakers) {
    unsigned set = 0;
    for (SPEAKER s : speakers)
        set |= s < SPEAKER_NAMED_COUNT ? 1u << s : 1u << 31;
    return set;
}

constexpr unsigned bit(SPEAKER s) {
    return 1u << s;
}

struct NAMED_LAYOUT {
    unsigned set;
    const char* name;
};

constexpr unsigned FRONT = bit(SPEAKER_FL) | bit(SPEAKER_FR);
constexpr unsigned BACK = bit(SPEAKER_BL) | bit(SPEAKER_BR);
constexpr unsigned SIDE = bit(SPEAKER_SL) | bit(SPEAKER_SR);
constexpr unsigned C = bit(SPEAKER_FC);
constexpr unsigned LFE = bit(SPEAKER_LFE);
constexpr unsigned BC = bit(SPEAKER_BC);

// Matched by exact set, so a layout with one speaker more or less than an entry gets no name, and
// channel order plays no part.
const NAMED_LAYOUT NAMED_LAYOUTS[] = {
    {C, "mono"},
    {FRONT, "stereo"},
    {FRONT | C, "3.0"},
    {FRONT | BACK, "quad"},
    {FRONT | SIDE, "quad (side)"},
    {FRONT | C | BACK, "5.0"},
    {FRONT | C | SIDE, "5.0 (side)"},
    {FRONT | C | LFE | BACK, "5.1"},
    {FRONT | C | LFE | SIDE, "5.1 (side)"},
    {FRONT | C | BACK | BC, "6.0"},
    {FRONT | C | SIDE | BC, "6.0 (side)"},
    {FRONT | C | LFE | BACK | BC, "6.1"},
    {FRONT | C | LFE | SIDE | BC, "6.1 (side)"},
    {FRONT | C | BACK | SIDE, "7.0"},
    {FRONT | C | LFE | BACK | SIDE, "7.1"},
    {FRONT | C | LFE | BACK | bit(SPEAKER_FLC) | bit(SPEAKER_FRC), "7.1 (wide)"},
};

// One --channels suggestion: the speakers with those at the given channel
// indices replaced by "-".
std::string suggestion(const std::vector<SPEAKER>& speakers, const std::vector<bool>& drop) {
    std::vector<SPEAKER> kept = speakers;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (drop[i])
            kept[i] = SPEAKER_SKIP;
    return "--channels " + speaker_list_text(kept, ',');
}

} // namespace

// Never returns null or an empty string. "-" is also what parse_speaker_list accepts for a skipped
// channel, whereas "?" cannot be parsed back.
const char* speaker_name(SPEAKER speaker) {
    if (speaker >= 0 && speaker < SPEAKER_NAMED_COUNT)
        return SPEAKER_NAMES[speaker];
    return speaker == SPEAKER_SKIP ? "-" : "?";
}

// Splits at commas and compares names without regard to case, but trims nothing: "fl,FR,-" gives
// FL, FR and a skip, while "FL, FR" fails on " FR". On failure, speakers holds the names read
// before the bad one.
bool parse_speaker_list(const char* text, std::vector<SPEAKER>& speakers, std::string& error) {
    speakers.clear();
    const char* p = text;
    for (;;) {
        const char* end = p;
        while (*end != '\0' && *end != ',')
            ++end;
        const std::string name(p, end);
        SPEAKER found = SPEAKER_UNKNOWN;
        if (name == "-")
            found = SPEAKER_SKIP;
        for (int s = 0; s < SPEAKER_NAMED_COUNT; ++s)
            if (strcasecmp(name.c_str(), SPEAKER_NAMES[s]) == 0)
                found = static_cast<SPEAKER>(s);
        if (found == SPEAKER_UNKNOWN) {
            error = name.empty() ? "an empty name" : "\"" + name + "\"";
            return false;
        }
        speakers.push_back(found);
        // The end is tested only after a name has been accepted, so a trailing comma as in "FL,"
        // leads to one more pass that fails on an empty name, as does an empty text.
        if (*end == '\0')
            return true;
        p = end + 1;
    }
}

std::vector<SPEAKER> speakers_from_channel_map(const int* map, int count) {
    std::vector<SPEAKER> speakers;
    for (int i = 0; i < count; ++i) {
        SPEAKER s = SPEAKER_UNKNOWN;
        switch (map[i]) {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            s = SPEAKER_FC;
            break;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            s = SPEAKER_FL;
            break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            s = SPEAKER_FR;
            break;
        case SF_CHANNEL_MAP_REAR_CENTER:
            s = SPEAKER_BC;
            break;
        case SF_CHANNEL_MAP_REAR_LEFT:
            s = SPEAKER_BL;
            break;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            s = SPEAKER_BR;
            break;
        case SF_CHANNEL_MAP_LFE:
            s = SPEAKER_LFE;
            break;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            s = SPEAKER_FLC;
            break;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            s = SPEAKER_FRC;
            break;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            s = SPEAKER_SL;
            break;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            s = SPEAKER_SR;
            break;
        case SF_CHANNEL_MAP_TOP_CENTER:
            s = SPEAKER_TC;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            s = SPEAKER_TFL;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            s = SPEAKER_TFR;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            s = SPEAKER_TFC;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            s = SPEAKER_TBL;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            s = SPEAKER_TBR;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            s = SPEAKER_TBC;
            break;
        default: // invalid, ambisonic components
            break;
        }
        // Pushed even when unknown, so that entry i still describes file channel i and
        // route_speakers can report the right channel number.
        speakers.push_back(s);
    }
    return speakers;
}

// Only for counts given an assumed order here; for any other count it returns false and leaves
// speakers untouched.
bool default_speakers(int channels, std::vector<SPEAKER>& speakers) {
    switch (channels) {
    case 1:
        speakers = {SPEAKER_FC};
        return true;
    case 2:
        speakers = {SPEAKER_FL, SPEAKER_FR};
        return true;
    case 7:
        speakers = {SPEAKER_FL, SPEAKER_FR, SPEAKER_FC, SPEAKER_LFE,
                    SPEAKER_BL, SPEAKER_BR, SPEAKER_BC};
        return true;
    default:
        return false;
    }
}

const char* layout_name(const std::vector<SPEAKER>& speakers) {
    const unsigned set = speaker_set(speakers);
    // With FL, FR, FL the set has two bits for three channels, so no name is given. A single
    // unknown speaker passes this test, but its bit 31 then matches no entry.
    if (static_cast<std::size_t>(__builtin_popcount(set)) != speakers.size())
        return nullptr; // a speaker twice, or an unknown one
    for (const NAMED_LAYOUT& layout : NAMED_LAYOUTS)
        if (layout.set == set)
            return layout.name;
    return nullptr;
}

std::string speaker_list_text(const std::vector<SPEAKER>& speakers, char separator) {
    std::string text;
    for (SPEAKER s : speakers) {
        // Works as a "not the first" test because speaker_name never yields an empty string.
        if (!text.empty())
            text += separator;
        text += speaker_name(s);
    }
    return text;
}

// Fills route.source with the file channel for each input, -1 where nothing feeds it. The scan
// continues past a problem so that the suggestions cover all channels, while the message keeps the
// first problem found. On false, route is only partly meaningful and error is set.
bool route_speakers(const std::vector<SPEAKER>& speakers, CHANNEL_ROUTE& route,
                    std::string& error) {
    // Skipped channels count too, as they are still present in the file.
    route.file_channels = static_cast<int>(speakers.size());
    for (int& s : route.source)
        s = -1;
    const std::size_t n = speakers.size();
    // Two sets of channels to leave out: drop_sides builds the suggestion that keeps the back
    // pair, drop_backs the one that keeps the side pair.
    std::vector<bool> drop_sides(n, false), drop_backs(n, false);
    std::string problem;
    bool back_side_clash = false;
    for (std::size_t i = 0; i < n; ++i) {
        const SPEAKER s = speakers[i];
        // Must come before input_of, whose -1 for a skip would otherwise be reported as a problem.
        if (s == SPEAKER_SKIP)
            continue;
        const int input = input_of(s);
        if (input < 0) {
            drop_sides[i] = drop_backs[i] = true;
            if (problem.empty())
                problem = s == SPEAKER_UNKNOWN
                              ? "channel " + std::to_string(i + 1) +
                                    " has no speaker position in the file's channel map"
                              : "channel " + std::to_string(i + 1) + " (" + speaker_name(s) +
                                    ") has no place among the encoder's seven inputs";
            continue;
        }
        const int taken = route.source[input];
        if (taken < 0) {
            route.source[input] = static_cast<int>(i);
            continue;
        }
        const SPEAKER first = speakers[static_cast<std::size_t>(taken)];
        // Two speakers on one input are either a back and a side or the same speaker twice. In
        // FL,FR,FC,LFE,BL,BR,SL,SR, channel index 6 (SL) finds index 4 (BL) in place, so 6 is
        // dropped from one suggestion and 4 from the other.
        if (is_side(first) != is_side(s)) {
            back_side_clash = true;
            const std::size_t side = is_side(s) ? i : static_cast<std::size_t>(taken);
            const std::size_t back = is_side(s) ? static_cast<std::size_t>(taken) : i;
            drop_sides[side] = drop_backs[back] = true;
        } else {
            drop_sides[i] = drop_backs[i] = true;
            if (problem.empty())
                problem = "channels " + std::to_string(taken + 1) + " and " +
                          std::to_string(i + 1) + " are both " + speaker_name(s);
        }
    }
    if (problem.empty() && !back_side_clash)
        return true;
    if (problem.empty())
        problem = "back and side pairs would have to be mixed into the encoder's one back pair";
    const char* name = layout_name(speakers);
    error = (name != nullptr ? std::string(name) + " layout (" : std::string("layout (")) +
            speaker_list_text(speakers) + "): " + problem +
            "; choose the channels with --channels, one name per channel and - to leave one "
            "out, e.g. " +
            suggestion(speakers, drop_sides);
    // For that eight-channel order the suggestions are FL,FR,FC,LFE,BL,BR,-,- and
    // FL,FR,FC,LFE,-,-,SL,SR.
    if (back_side_clash)
        error += " (back pair) or " + suggestion(speakers, drop_backs) + " (side pair)";
    return false;
}
