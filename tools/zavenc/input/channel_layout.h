// SPDX-License-Identifier: Zlib
// Channel layouts: which speaker each channel of a file feeds, and the route
// from the file's channels to the encoder's seven inputs.
//
// Speakers carry the names of the WAVE_FORMAT_EXTENSIBLE channel mask (FL, FR,
// FC, LFE, BL, BR, FLC, FRC, BC, SL, SR and the top positions). The encoder
// takes front left and right, centre, LFE, back left and right and back centre;
// side left and right feed the back pair when the file has no back pair of its
// own. An input that no channel feeds is silent. A layout that would need two
// channels mixed into one input (7.1 has both side and back pairs), or that has
// a speaker with no place among the seven, is refused: the user picks the
// channels with --channels, where "-" leaves a channel out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mix_block.h"

// A file channel's speaker position, numbered as the bits of the channel mask.
enum SPEAKER : int {
    SPEAKER_FL,
    SPEAKER_FR,
    SPEAKER_FC,
    SPEAKER_LFE,
    SPEAKER_BL,
    SPEAKER_BR,
    SPEAKER_FLC,
    SPEAKER_FRC,
    SPEAKER_BC,
    SPEAKER_SL,
    SPEAKER_SR,
    SPEAKER_TC,
    SPEAKER_TFL,
    SPEAKER_TFC,
    SPEAKER_TFR,
    SPEAKER_TBL,
    SPEAKER_TBC,
    SPEAKER_TBR,
    SPEAKER_NAMED_COUNT,
    SPEAKER_SKIP = SPEAKER_NAMED_COUNT, // "-" in --channels: leave this channel out
    SPEAKER_UNKNOWN,                    // the file's map gives no usable position
};

// Short name of a speaker as the channel mask names it ("-" and "?" for the
// two extra values).
const char* speaker_name(SPEAKER speaker);

// Which file channel feeds each encoder input.
struct CHANNEL_ROUTE {
    int source[STREAM_CHANNELS]; // by STREAM_CHANNEL: file channel index, or -1 for silence
    int file_channels;           // channels per frame in the file
};

// Parses a --channels list: names separated by commas, case ignored.
//   text:     in, e.g. "FL,FR,FC,LFE,BC,SL,SR"
//   speakers: out, one per name
//   error:    out, the offending name when it returns false
bool parse_speaker_list(const char* text, std::vector<SPEAKER>& speakers, std::string& error);

// Speakers from a libsndfile channel map (SF_CHANNEL_MAP_* values).
//   map, count: in, one value per file channel
std::vector<SPEAKER> speakers_from_channel_map(const int* map, int count);

// The channel orders that containers define for files that carry no channel
// map of their own.
enum CHANNEL_ORDER : int {
    ORDER_WAVE,   // WAV, W64, RF64 without a channel mask: the WAVE defaults
    ORDER_FLAC,   // FLAC's fixed orders for 1 to 8 channels
    ORDER_VORBIS, // Ogg Vorbis and Opus: the Vorbis channel mapping
    ORDER_OTHER,  // any other container: mono, stereo and 6.1 only
};

// The default order of a libsndfile format (SF_FORMAT_* major | subtype).
CHANNEL_ORDER channel_order_of(int format);

// The layout taken for a file without a channel map: the container's default
// order for its channel count. Counts it defines no order for return false.
//   order:    in
//   channels: in, the file's channel count
//   speakers: out, one per channel, when it returns true
bool default_speakers(CHANNEL_ORDER order, int channels, std::vector<SPEAKER>& speakers);

// The speakers of an Apple layout tag (AIFF's CHAN chunk, CAF's chan chunk),
// as (tag >> 16) numbers them with the channel count in the low 16 bits;
// false for tags without a fixed order (channel descriptions, bitmaps) and
// unknown ones.
bool layout_tag_speakers(unsigned tag, std::vector<SPEAKER>& speakers);

// The speakers of a channel mask (WAVE_FORMAT_EXTENSIBLE's, FLAC's
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, and an Apple channel bitmap,
// whose bits are the same speakers) in the order of its bits, its bits past
// the named speakers (reserved, and bit 31's "all speakers") naming none;
// false when the mask names no speaker or not one per channel.
bool speakers_from_mask(std::uint32_t mask, int channels, std::vector<SPEAKER>& speakers);

// Apple channel labels (CAF and AIFF channel descriptions) that are no bit of
// the bitmap: the rear surround pair.
inline constexpr std::uint32_t APPLE_LABEL_REAR_SURROUND_LEFT = 33;
inline constexpr std::uint32_t APPLE_LABEL_REAR_SURROUND_RIGHT = 34;

// The speaker of an Apple channel label; SPEAKER_UNKNOWN for labels without
// a position among the mask's speakers.
//   has_rear_surrounds: in, whether the layout also has the rear surround
//                       pair, which then is the back pair and puts the
//                       surrounds (Ls, Rs) at the sides
SPEAKER apple_label_speaker(std::uint32_t label, bool has_rear_surrounds);

// Parses a --channels layout name (ffmpeg's: mono, stereo, 2.1, 3.0, quad,
// quad(side), 5.0, 5.0(side), 5.1, 5.1(side), 6.0, hexagonal, 6.1,
// 6.1(back), 7.1, ...; and 5.0(film), 5.1(film), 5.1(aac)) into its speakers
// in ffmpeg's order. Case and spaces are ignored. Returns false when text
// names no layout.
bool parse_layout_name(const char* text, std::vector<SPEAKER>& speakers);

// The layout names parse_layout_name takes, separated by spaces.
std::string layout_names_text();

// The name parse_layout_name takes for exactly these speakers in this order
// ("5.1", "6.1(back)", ...), or nullptr.
const char* layout_name(const std::vector<SPEAKER>& speakers);

// What to say about that name where another convention names a different
// layout so ("hexagonal as ffmpeg names it; ..."), or nullptr.
const char* layout_aside(const std::vector<SPEAKER>& speakers);

// The layout as messages show it: "6.1(back) (FL FR FC LFE BL BR BC)", or,
// with no name, the list --channels takes: "FC,FL,FR,BL,BR,BC,LFE (no common
// name)".
std::string layout_text(const std::vector<SPEAKER>& speakers);

// The speakers joined by spaces, e.g. "FL FR FC LFE BL BR SL SR".
std::string speaker_list_text(const std::vector<SPEAKER>& speakers, char separator = ' ');

// Routes the speakers to the encoder's inputs.
//   speakers:  in, one per file channel
//   from_user: in, whether they came from --channels (the message then asks
//              to change the list rather than to give one)
//   route:     out, valid when it returns true
//   error:     out, when it returns false: what cannot be mapped, naming the
//              layout, and a --channels list that would work
bool route_speakers(const std::vector<SPEAKER>& speakers, bool from_user, CHANNEL_ROUTE& route,
                    std::string& error);
