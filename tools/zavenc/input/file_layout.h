// SPDX-License-Identifier: Zlib
// What a file says of its channels and samples where libsndfile does not
// report it:
// - FLAC's WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (how ffmpeg stores any
//   layout that is not FLAC's own order for the count), read through libFLAC's
//   metadata interface;
// - the channel layout of an AIFF CHAN or CAF chan chunk: a layout tag, a
//   channel bitmap or one description per channel;
// - a WAVE-family file's fmt chunk: the format tag (for WAVE_FORMAT_EXTENSIBLE
//   the subformat GUID's), the channel mask and where the data chunk lies, so
//   that a W64 file of floats is read as floats.
// The chunks are read with the bounded chunk reader (chunk_reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "chunk_reader.h"

enum LAYOUT_STATE : int {
    LAYOUT_ABSENT,     // the file states no layout
    LAYOUT_KNOWN,      // speakers holds one speaker per channel
    LAYOUT_UNRESOLVED, // the file states a layout that gives no order: see what
};

struct FILE_LAYOUT {
    LAYOUT_STATE state;
    std::vector<SPEAKER> speakers; // LAYOUT_KNOWN: one per channel
    const char* source;            // LAYOUT_KNOWN: where they come from, for --info
    std::string what;              // LAYOUT_UNRESOLVED: what the file gives, e.g. "layout tag 147"
};

// The layout of a native FLAC file from its WAVEFORMATEXTENSIBLE_CHANNEL_MASK
// comment; absent without one (FLAC's own order then holds). (FLAC in an Ogg
// stream has none to read: libsndfile hands such a stream to its native FLAC
// decoder, which refuses it, so it never opens.)
//   fd:       in, a regular file, read with pread (its offset is not moved)
//   channels: in, the file's channel count
void read_flac_layout(int fd, int channels, FILE_LAYOUT& layout);

// The layout of an AIFF, AIFF-C or CAF file from its CHAN or chan chunk;
// absent without one.
void read_apple_layout(const CHUNK_FILE& file, int channels, FILE_LAYOUT& layout);

// A WAVE-family fmt chunk (RIFF, RF64, W64).
struct WAVE_FORMAT {
    std::uint16_t tag; // the format tag; for WAVE_FORMAT_EXTENSIBLE the subformat's
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t block_align;
    std::uint16_t bits;
    bool has_mask; // WAVE_FORMAT_EXTENSIBLE: mask holds its channel mask
    std::uint32_t mask;
    bool has_data; // data holds the data chunk, bounded by the file
    CHUNK data;
};
inline constexpr std::uint16_t WAVE_TAG_PCM = 1;
inline constexpr std::uint16_t WAVE_TAG_FLOAT = 3;

// Reads the fmt chunk and finds the data chunk; false without a readable fmt
// chunk (or an extensible one whose subformat is no WAVE format tag's GUID).
bool read_wave_format(const CHUNK_FILE& file, WAVE_FORMAT& format);
