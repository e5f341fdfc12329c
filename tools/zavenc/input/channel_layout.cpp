// SPDX-License-Identifier: Zlib
#include "channel_layout.h"

#include <sndfile.h>
#include <strings.h>

#include <algorithm>

namespace {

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
    case SPEAKER_BL:
    case SPEAKER_SL:
        return STREAM_BACK_LEFT;
    case SPEAKER_BR:
    case SPEAKER_SR:
        return STREAM_BACK_RIGHT;
    case SPEAKER_BC:
        return STREAM_BACK_CENTER;
    default:
        return -1;
    }
}

bool is_side(SPEAKER speaker) {
    return speaker == SPEAKER_SL || speaker == SPEAKER_SR;
}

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

const char* speaker_name(SPEAKER speaker) {
    if (speaker >= 0 && speaker < SPEAKER_NAMED_COUNT)
        return SPEAKER_NAMES[speaker];
    return speaker == SPEAKER_SKIP ? "-" : "?";
}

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
        speakers.push_back(s);
    }
    return speakers;
}

namespace {

constexpr SPEAKER FL_ = SPEAKER_FL, FR_ = SPEAKER_FR, FC_ = SPEAKER_FC, LFE_ = SPEAKER_LFE,
                  BL_ = SPEAKER_BL, BR_ = SPEAKER_BR, BC_ = SPEAKER_BC, SL_ = SPEAKER_SL,
                  SR_ = SPEAKER_SR, FLC_ = SPEAKER_FLC, FRC_ = SPEAKER_FRC;

struct SPEAKER_ROW {
    int channels;
    SPEAKER speakers[8];
};

// Each container's order for a file without a channel map, by channel count.
// WAVE: the defaults of WAVE_FORMAT_EXTENSIBLE's speaker configurations
// (mono, stereo, 3.0, quad, 5.0, 5.1, 7.1) and 6.1 in channel-mask order, the
// order of the host's own seven mix channels. FLAC: the format's fixed
// assignments for 1 to 8 channels. Vorbis: the Vorbis I channel mapping,
// which Opus's mapping family 1 shares and which libsndfile hands over as it
// is. Other containers: mono, stereo and 6.1 as for WAVE.
struct ORDER_ROW {
    CHANNEL_ORDER order;
    SPEAKER_ROW row;
};
const ORDER_ROW DEFAULT_ORDERS[] = {
    {ORDER_WAVE, {1, {FC_}}},
    {ORDER_WAVE, {2, {FL_, FR_}}},
    {ORDER_WAVE, {3, {FL_, FR_, FC_}}},
    {ORDER_WAVE, {4, {FL_, FR_, BL_, BR_}}},
    {ORDER_WAVE, {5, {FL_, FR_, FC_, BL_, BR_}}},
    {ORDER_WAVE, {6, {FL_, FR_, FC_, LFE_, BL_, BR_}}},
    {ORDER_WAVE, {7, {FL_, FR_, FC_, LFE_, BL_, BR_, BC_}}},
    {ORDER_WAVE, {8, {FL_, FR_, FC_, LFE_, BL_, BR_, SL_, SR_}}},
    {ORDER_FLAC, {1, {FC_}}},
    {ORDER_FLAC, {2, {FL_, FR_}}},
    {ORDER_FLAC, {3, {FL_, FR_, FC_}}},
    {ORDER_FLAC, {4, {FL_, FR_, BL_, BR_}}},
    {ORDER_FLAC, {5, {FL_, FR_, FC_, BL_, BR_}}},
    {ORDER_FLAC, {6, {FL_, FR_, FC_, LFE_, BL_, BR_}}},
    {ORDER_FLAC, {7, {FL_, FR_, FC_, LFE_, BC_, SL_, SR_}}},
    {ORDER_FLAC, {8, {FL_, FR_, FC_, LFE_, BL_, BR_, SL_, SR_}}},
    {ORDER_VORBIS, {1, {FC_}}},
    {ORDER_VORBIS, {2, {FL_, FR_}}},
    {ORDER_VORBIS, {3, {FL_, FC_, FR_}}},
    {ORDER_VORBIS, {4, {FL_, FR_, BL_, BR_}}},
    {ORDER_VORBIS, {5, {FL_, FC_, FR_, BL_, BR_}}},
    {ORDER_VORBIS, {6, {FL_, FC_, FR_, BL_, BR_, LFE_}}},
    {ORDER_VORBIS, {7, {FL_, FC_, FR_, SL_, SR_, BC_, LFE_}}},
    {ORDER_VORBIS, {8, {FL_, FC_, FR_, SL_, SR_, BL_, BR_, LFE_}}},
    {ORDER_OTHER, {1, {FC_}}},
    {ORDER_OTHER, {2, {FL_, FR_}}},
    {ORDER_OTHER, {7, {FL_, FR_, FC_, LFE_, BL_, BR_, BC_}}},
};

// Apple's layout tags with a fixed order of speakers, by tag >> 16 (the low
// 16 bits carry the count). Apple's names: L R C LFE; Ls Rs, the surround
// pair, taken as the back pair (as the channel bitmap's bits 4 and 5 place
// them); Cs, centre surround (back centre); Lc Rc, left and right of centre;
// Lsd Rsd, the side pair; Ts, top centre; Vhl Vhc Vhr, the top front row. In
// the layouts that also have rear surrounds Rls Rrs, those are the back pair
// and Ls Rs sit at the sides. Tags of other speakers (wide pairs, Lt Rt,
// mid-side, ambisonics, the 10.2 sets) or of no fixed order are left out: a
// file that gives one is refused rather than taken in some order.
struct TAG_ROW {
    unsigned tag;
    SPEAKER_ROW row;
};
constexpr SPEAKER TC_ = SPEAKER_TC, TFL_ = SPEAKER_TFL, TFC_ = SPEAKER_TFC, TFR_ = SPEAKER_TFR;
const TAG_ROW LAYOUT_TAGS[] = {
    {100, {1, {FC_}}},                                       // Mono
    {101, {2, {FL_, FR_}}},                                  // Stereo
    {102, {2, {FL_, FR_}}},                                  // StereoHeadphones
    {106, {2, {FL_, FR_}}},                                  // Binaural
    {108, {4, {FL_, FR_, BL_, BR_}}},                        // Quadraphonic
    {109, {5, {FL_, FR_, BL_, BR_, FC_}}},                   // Pentagonal
    {110, {6, {FL_, FR_, BL_, BR_, FC_, BC_}}},              // Hexagonal
    {111, {8, {FL_, FR_, BL_, BR_, FC_, BC_, SL_, SR_}}},    // Octagonal
    {113, {3, {FL_, FR_, FC_}}},                             // MPEG 3.0 A
    {114, {3, {FC_, FL_, FR_}}},                             // MPEG 3.0 B
    {115, {4, {FL_, FR_, FC_, BC_}}},                        // MPEG 4.0 A
    {116, {4, {FC_, FL_, FR_, BC_}}},                        // MPEG 4.0 B
    {117, {5, {FL_, FR_, FC_, BL_, BR_}}},                   // MPEG 5.0 A
    {118, {5, {FL_, FR_, BL_, BR_, FC_}}},                   // MPEG 5.0 B
    {119, {5, {FL_, FC_, FR_, BL_, BR_}}},                   // MPEG 5.0 C
    {120, {5, {FC_, FL_, FR_, BL_, BR_}}},                   // MPEG 5.0 D
    {121, {6, {FL_, FR_, FC_, LFE_, BL_, BR_}}},             // MPEG 5.1 A
    {122, {6, {FL_, FR_, BL_, BR_, FC_, LFE_}}},             // MPEG 5.1 B
    {123, {6, {FL_, FC_, FR_, BL_, BR_, LFE_}}},             // MPEG 5.1 C
    {124, {6, {FC_, FL_, FR_, BL_, BR_, LFE_}}},             // MPEG 5.1 D
    {125, {7, {FL_, FR_, FC_, LFE_, BL_, BR_, BC_}}},        // MPEG 6.1 A
    {126, {8, {FL_, FR_, FC_, LFE_, BL_, BR_, FLC_, FRC_}}}, // MPEG 7.1 A
    {127, {8, {FC_, FLC_, FRC_, FL_, FR_, BL_, BR_, LFE_}}}, // MPEG 7.1 B
    {128, {8, {FL_, FR_, FC_, LFE_, SL_, SR_, BL_, BR_}}},   // MPEG 7.1 C
    {129, {8, {FL_, FR_, BL_, BR_, FC_, LFE_, FLC_, FRC_}}}, // Emagic default 7.1
    {131, {3, {FL_, FR_, BC_}}},                             // ITU 2.1
    {132, {4, {FL_, FR_, BL_, BR_}}},                        // ITU 2.2
    {133, {3, {FL_, FR_, LFE_}}},                            // DVD 4
    {134, {4, {FL_, FR_, LFE_, BC_}}},                       // DVD 5
    {135, {5, {FL_, FR_, LFE_, BL_, BR_}}},                  // DVD 6
    {136, {4, {FL_, FR_, FC_, LFE_}}},                       // DVD 10
    {137, {5, {FL_, FR_, FC_, LFE_, BC_}}},                  // DVD 11
    {138, {5, {FL_, FR_, BL_, BR_, LFE_}}},                  // DVD 18
    {139, {6, {FL_, FR_, BL_, BR_, FC_, BC_}}},              // AudioUnit 6.0
    {140, {7, {FL_, FR_, SL_, SR_, FC_, BL_, BR_}}},         // AudioUnit 7.0
    {141, {6, {FC_, FL_, FR_, BL_, BR_, BC_}}},              // AAC 6.0
    {142, {7, {FC_, FL_, FR_, BL_, BR_, BC_, LFE_}}},        // AAC 6.1
    {143, {7, {FC_, FL_, FR_, SL_, SR_, BL_, BR_}}},         // AAC 7.0
    {144, {8, {FC_, FL_, FR_, SL_, SR_, BL_, BR_, BC_}}},    // AAC octagonal
    {148, {7, {FL_, FR_, BL_, BR_, FC_, FLC_, FRC_}}},       // AudioUnit 7.0 front
    {149, {2, {FC_, LFE_}}},                                 // AC-3 1.0.1
    {150, {3, {FL_, FC_, FR_}}},                             // AC-3 3.0
    {151, {4, {FL_, FC_, FR_, BC_}}},                        // AC-3 3.1
    {152, {4, {FL_, FC_, FR_, LFE_}}},                       // AC-3 3.0.1
    {153, {4, {FL_, FR_, BC_, LFE_}}},                       // AC-3 2.1.1
    {154, {5, {FL_, FC_, FR_, BC_, LFE_}}},                  // AC-3 3.1.1
    {155, {6, {FL_, FC_, FR_, BL_, BR_, BC_}}},              // E-AC-3 6.0 A
    {156, {7, {FL_, FC_, FR_, SL_, SR_, BL_, BR_}}},         // E-AC-3 7.0 A
    {157, {7, {FL_, FC_, FR_, BL_, BR_, LFE_, BC_}}},        // E-AC-3 6.1 A
    {158, {7, {FL_, FC_, FR_, BL_, BR_, LFE_, TC_}}},        // E-AC-3 6.1 B
    {159, {7, {FL_, FC_, FR_, BL_, BR_, LFE_, TFC_}}},       // E-AC-3 6.1 C
    {160, {8, {FL_, FC_, FR_, SL_, SR_, LFE_, BL_, BR_}}},   // E-AC-3 7.1 A
    {161, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, FLC_, FRC_}}}, // E-AC-3 7.1 B
    {162, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, SL_, SR_}}},   // E-AC-3 7.1 C
    {164, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, TFL_, TFR_}}}, // E-AC-3 7.1 E
    {165, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, BC_, TC_}}},   // E-AC-3 7.1 F
    {166, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, BC_, TFC_}}},  // E-AC-3 7.1 G
    {167, {8, {FL_, FC_, FR_, BL_, BR_, LFE_, TC_, TFC_}}},  // E-AC-3 7.1 H
    {168, {4, {FC_, FL_, FR_, LFE_}}},                       // DTS 3.1
    {169, {5, {FC_, FL_, FR_, BC_, LFE_}}},                  // DTS 4.1
    {170, {6, {FLC_, FRC_, FL_, FR_, BL_, BR_}}},            // DTS 6.0 A
    {171, {6, {FC_, FL_, FR_, BL_, BR_, TC_}}},              // DTS 6.0 B
    {172, {6, {FC_, BC_, FL_, FR_, BL_, BR_}}},              // DTS 6.0 C
    {173, {7, {FLC_, FRC_, FL_, FR_, BL_, BR_, LFE_}}},      // DTS 6.1 A
    {174, {7, {FC_, FL_, FR_, BL_, BR_, TC_, LFE_}}},        // DTS 6.1 B
    {175, {7, {FC_, BC_, FL_, FR_, BL_, BR_, LFE_}}},        // DTS 6.1 C
    {176, {7, {FLC_, FC_, FRC_, FL_, FR_, BL_, BR_}}},       // DTS 7.0
    {177, {8, {FLC_, FC_, FRC_, FL_, FR_, BL_, BR_, LFE_}}}, // DTS 7.1
    {178, {8, {FLC_, FRC_, FL_, FR_, SL_, SR_, BL_, BR_}}},  // DTS 8.0 A
    {179, {8, {FLC_, FC_, FRC_, FL_, FR_, BL_, BC_, BR_}}},  // DTS 8.0 B
    {182, {7, {FC_, FL_, FR_, BL_, BR_, LFE_, BC_}}},        // DTS 6.1 D
    {183, {8, {FC_, FL_, FR_, SL_, SR_, BL_, BR_, LFE_}}},   // AAC 7.1 B
    {184, {8, {FC_, FL_, FR_, BL_, BR_, LFE_, TFL_, TFR_}}}, // AAC 7.1 C
    {185, {4, {FL_, FR_, BL_, BR_}}},                        // WAVE 4.0 B
    {186, {5, {FL_, FR_, FC_, BL_, BR_}}},                   // WAVE 5.0 B
    {187, {6, {FL_, FR_, FC_, LFE_, BL_, BR_}}},             // WAVE 5.1 B
    {188, {7, {FL_, FR_, FC_, LFE_, BC_, SL_, SR_}}},        // WAVE 6.1
    {189, {8, {FL_, FR_, FC_, LFE_, BL_, BR_, SL_, SR_}}},   // WAVE 7.1
};

// Layout names, one vocabulary for --channels and for what zavenc prints:
// ffmpeg's standard layouts in ffmpeg's channel order (the order of the
// channel mask's bits), and the usual orders of 5.0 and 5.1 in film (Vorbis)
// and AAC files. A name is printed only for exactly its speakers in exactly
// its order, so that giving it back to --channels routes the same. Names that
// another convention gives to a different layout carry an aside.
struct NAME_ROW {
    const char* name;
    SPEAKER_ROW row;
    const char* aside; // nullptr, or what to say about the name
};
const NAME_ROW LAYOUT_NAMES[] = {
    {"mono", {1, {FC_}}, nullptr},
    {"stereo", {2, {FL_, FR_}}, nullptr},
    {"2.1", {3, {FL_, FR_, LFE_}}, nullptr},
    {"3.0", {3, {FL_, FR_, FC_}}, nullptr},
    {"3.0(back)", {3, {FL_, FR_, BC_}}, nullptr},
    {"4.0", {4, {FL_, FR_, FC_, BC_}}, nullptr},
    {"quad", {4, {FL_, FR_, BL_, BR_}}, nullptr},
    {"quad(side)", {4, {FL_, FR_, SL_, SR_}}, nullptr},
    {"3.1", {4, {FL_, FR_, FC_, LFE_}}, nullptr},
    {"5.0", {5, {FL_, FR_, FC_, BL_, BR_}}, nullptr},
    {"5.0(side)", {5, {FL_, FR_, FC_, SL_, SR_}}, nullptr},
    {"5.0(film)", {5, {FL_, FC_, FR_, BL_, BR_}}, nullptr},
    {"4.1", {5, {FL_, FR_, FC_, LFE_, BC_}}, nullptr},
    {"5.1", {6, {FL_, FR_, FC_, LFE_, BL_, BR_}}, nullptr},
    {"5.1(side)", {6, {FL_, FR_, FC_, LFE_, SL_, SR_}}, nullptr},
    {"5.1(film)", {6, {FL_, FC_, FR_, BL_, BR_, LFE_}}, nullptr},
    {"5.1(aac)", {6, {FC_, FL_, FR_, BL_, BR_, LFE_}}, nullptr},
    {"6.0",
     {6, {FL_, FR_, FC_, BC_, SL_, SR_}},
     "6.0 as ffmpeg names it: a back centre and a side pair (with a back pair: hexagonal)"},
    {"6.0(front)", {6, {FL_, FR_, FLC_, FRC_, SL_, SR_}}, nullptr},
    {"hexagonal",
     {6, {FL_, FR_, FC_, BL_, BR_, BC_}},
     "hexagonal as ffmpeg names it; other tools may call this 6.0"},
    {"6.1",
     {7, {FL_, FR_, FC_, LFE_, BC_, SL_, SR_}},
     "6.1 as ffmpeg names it: a back centre and a side pair (with a back pair: 6.1(back))"},
    {"6.1(back)",
     {7, {FL_, FR_, FC_, LFE_, BL_, BR_, BC_}},
     "6.1(back) as ffmpeg names it; other tools may call this 6.1"},
    {"6.1(front)", {7, {FL_, FR_, LFE_, FLC_, FRC_, SL_, SR_}}, nullptr},
    {"7.0", {7, {FL_, FR_, FC_, BL_, BR_, SL_, SR_}}, nullptr},
    {"7.0(front)", {7, {FL_, FR_, FC_, FLC_, FRC_, SL_, SR_}}, nullptr},
    {"7.1", {8, {FL_, FR_, FC_, LFE_, BL_, BR_, SL_, SR_}}, nullptr},
    {"7.1(wide)", {8, {FL_, FR_, FC_, LFE_, BL_, BR_, FLC_, FRC_}}, nullptr},
    {"7.1(wide-side)", {8, {FL_, FR_, FC_, LFE_, FLC_, FRC_, SL_, SR_}}, nullptr},
    {"octagonal", {8, {FL_, FR_, FC_, BL_, BR_, BC_, SL_, SR_}}, nullptr},
};

// The row of exactly these speakers in this order, or nullptr.
const NAME_ROW* named_row(const std::vector<SPEAKER>& speakers) {
    for (const NAME_ROW& r : LAYOUT_NAMES)
        if (static_cast<std::size_t>(r.row.channels) == speakers.size() &&
            std::equal(speakers.begin(), speakers.end(), r.row.speakers))
            return &r;
    return nullptr;
}

void copy_speakers(const SPEAKER_ROW& row, std::vector<SPEAKER>& speakers) {
    speakers.assign(row.speakers, row.speakers + row.channels);
}

} // namespace

CHANNEL_ORDER channel_order_of(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
        return ORDER_WAVE;
    case SF_FORMAT_FLAC:
        return ORDER_FLAC;
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLAC ? ORDER_FLAC : ORDER_VORBIS;
    default:
        return ORDER_OTHER;
    }
}

bool default_speakers(CHANNEL_ORDER order, int channels, std::vector<SPEAKER>& speakers) {
    for (const ORDER_ROW& r : DEFAULT_ORDERS)
        if (r.order == order && r.row.channels == channels) {
            copy_speakers(r.row, speakers);
            return true;
        }
    return false;
}

bool layout_tag_speakers(unsigned tag, std::vector<SPEAKER>& speakers) {
    for (const TAG_ROW& r : LAYOUT_TAGS)
        if (r.tag == tag >> 16 && static_cast<unsigned>(r.row.channels) == (tag & 0xFFFF)) {
            copy_speakers(r.row, speakers);
            return true;
        }
    return false;
}

bool speakers_from_mask(std::uint32_t mask, int channels, std::vector<SPEAKER>& speakers) {
    mask &= (1u << SPEAKER_NAMED_COUNT) - 1;
    if (mask == 0 || __builtin_popcount(mask) != channels)
        return false;
    speakers.clear();
    for (int s = 0; s < SPEAKER_NAMED_COUNT; ++s)
        if ((mask >> s & 1) != 0)
            speakers.push_back(static_cast<SPEAKER>(s));
    return true;
}

SPEAKER apple_label_speaker(std::uint32_t label, bool has_rear_surrounds) {
    // labels 1 to 18 are the channel bitmap's bits 0 to 17, which are the
    // channel mask's: L R C LFE Ls Rs Lc Rc Cs Lsd Rsd Ts Vhl Vhc Vhr and the
    // top back row
    if (label >= 1 && label <= 18) {
        const auto s = static_cast<SPEAKER>(label - 1);
        if (has_rear_surrounds && s == SPEAKER_BL)
            return SPEAKER_SL;
        if (has_rear_surrounds && s == SPEAKER_BR)
            return SPEAKER_SR;
        return s;
    }
    switch (label) {
    case APPLE_LABEL_REAR_SURROUND_LEFT:
        return SPEAKER_BL;
    case APPLE_LABEL_REAR_SURROUND_RIGHT:
        return SPEAKER_BR;
    case 42: // Mono
        return SPEAKER_FC;
    default:
        return SPEAKER_UNKNOWN;
    }
}

bool parse_layout_name(const char* text, std::vector<SPEAKER>& speakers) {
    std::string name;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c != ' ')
            name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    for (const NAME_ROW& r : LAYOUT_NAMES)
        if (name == r.name) {
            copy_speakers(r.row, speakers);
            return true;
        }
    return false;
}

std::string layout_names_text() {
    std::string text;
    for (const NAME_ROW& r : LAYOUT_NAMES)
        text += (text.empty() ? "" : " ") + std::string(r.name);
    return text;
}

const char* layout_name(const std::vector<SPEAKER>& speakers) {
    const NAME_ROW* row = named_row(speakers);
    return row != nullptr ? row->name : nullptr;
}

const char* layout_aside(const std::vector<SPEAKER>& speakers) {
    const NAME_ROW* row = named_row(speakers);
    return row != nullptr ? row->aside : nullptr;
}

std::string layout_text(const std::vector<SPEAKER>& speakers) {
    const char* name = layout_name(speakers);
    if (name != nullptr)
        return std::string(name) + " (" + speaker_list_text(speakers) + ")";
    return speaker_list_text(speakers, ',') + " (no common name)";
}

std::string speaker_list_text(const std::vector<SPEAKER>& speakers, char separator) {
    std::string text;
    for (SPEAKER s : speakers) {
        if (!text.empty())
            text += separator;
        text += speaker_name(s);
    }
    return text;
}

bool route_speakers(const std::vector<SPEAKER>& speakers, bool from_user, CHANNEL_ROUTE& route,
                    std::string& error) {
    route.file_channels = static_cast<int>(speakers.size());
    for (int& s : route.source)
        s = -1;
    const std::size_t n = speakers.size();
    std::vector<bool> drop_sides(n, false), drop_backs(n, false);
    std::string problem;
    bool back_side_clash = false;
    for (std::size_t i = 0; i < n; ++i) {
        const SPEAKER s = speakers[i];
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
    const bool fed = std::any_of(route.source, route.source + STREAM_CHANNELS,
                                 [](int source) { return source >= 0; });
    if (problem.empty() && !back_side_clash && fed)
        return true;
    const char* name = layout_name(speakers);
    const std::string layout =
        (name != nullptr ? std::string(name) + " layout (" + speaker_list_text(speakers)
                         : "layout (" + speaker_list_text(speakers, ',')) +
        "): ";
    if (problem.empty() && !back_side_clash) {
        error = layout + "every channel is left out, so nothing would be encoded";
        return false;
    }
    if (problem.empty())
        problem = "back and side pairs would have to be mixed into the encoder's one back pair";
    // a suggestion that kept no channel would be refused in turn
    bool keeps_one = false;
    for (std::size_t i = 0; i < n; ++i)
        keeps_one = keeps_one || (!drop_sides[i] && speakers[i] != SPEAKER_SKIP);
    error = layout + problem;
    error += from_user ? "; change the --channels list" : "; choose the channels with --channels";
    error += ", one name per channel and - to leave one out";
    if (keeps_one) {
        error += ", e.g. " + suggestion(speakers, drop_sides);
        if (back_side_clash)
            error += " (back pair) or " + suggestion(speakers, drop_backs) + " (side pair)";
    }
    return false;
}
