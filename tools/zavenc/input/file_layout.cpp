// SPDX-License-Identifier: Zlib
#include "file_layout.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform.h"

namespace {

// libFLAC's I/O over a descriptor, read with pread from a position of its own.
struct FLAC_SOURCE {
    int fd;
    FLAC__int64 position;
    FLAC__int64 size;
};

size_t flac_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    auto& source = *static_cast<FLAC_SOURCE*>(handle);
    if (size == 0 || count == 0)
        return 0;
    const size_t want = size * count;
    const size_t done = read_fully_at(source.fd, ptr, want, source.position);
    source.position += static_cast<FLAC__int64>(done);
    return done / size;
}

int flac_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    auto& source = *static_cast<FLAC_SOURCE*>(handle);
    const FLAC__int64 base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? source.position
                                                  : source.size;
    if (offset < -base)
        return -1;
    source.position = base + offset;
    return 0;
}

FLAC__int64 flac_tell(FLAC__IOHandle handle) {
    return static_cast<FLAC_SOURCE*>(handle)->position;
}

int flac_eof(FLAC__IOHandle handle) {
    const auto& source = *static_cast<FLAC_SOURCE*>(handle);
    return source.position >= source.size ? 1 : 0;
}

void unresolved(FILE_LAYOUT& layout, const std::string& what) {
    layout.state = LAYOUT_UNRESOLVED;
    layout.what = what;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The speakers of a mask that should name one per channel.
void layout_of_mask(std::uint32_t mask, int channels, const char* source, const char* what,
                    FILE_LAYOUT& layout) {
    if (speakers_from_mask(mask, channels, layout.speakers)) {
        layout.state = LAYOUT_KNOWN;
        layout.source = source;
        return;
    }
    unresolved(layout, std::string(what) + " " + hex(mask) +
                           " that does not name one speaker "
                           "position per channel");
}

// The WAVEFORMATEXTENSIBLE_CHANNEL_MASK value among a Vorbis comment block's
// entries, or false.
bool find_mask_comment(const FLAC__StreamMetadata_VorbisComment& comments, std::string& value) {
    static const char NAME[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    const size_t length = sizeof NAME - 1;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
        if (entry.entry == nullptr || entry.length < length ||
            strncasecmp(reinterpret_cast<const char*>(entry.entry), NAME, length) != 0)
            continue;
        value.assign(reinterpret_cast<const char*>(entry.entry) + length, entry.length - length);
        return true;
    }
    return false;
}

} // namespace

void read_flac_layout(int fd, bool ogg, int channels, FILE_LAYOUT& layout) {
    layout = FILE_LAYOUT{LAYOUT_ABSENT, {}, nullptr, {}};
    FILE_STATUS st;
    if (!fd_status(fd, st) || st.kind != FILE_REGULAR)
        return;
    FLAC_SOURCE source{fd, 0, st.size};
    const FLAC__IOCallbacks callbacks{flac_read, nullptr, flac_seek, flac_tell, flac_eof, nullptr};
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain == nullptr)
        return;
    const bool read = ogg ? FLAC__metadata_chain_read_ogg_with_callbacks(chain, &source, callbacks)
                          : FLAC__metadata_chain_read_with_callbacks(chain, &source, callbacks);
    std::string value;
    bool found = false;
    if (read) {
        FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
        if (it != nullptr) {
            FLAC__metadata_iterator_init(it, chain);
            do {
                const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
                if (block != nullptr && block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                    found = find_mask_comment(block->data.vorbis_comment, value);
            } while (!found && FLAC__metadata_iterator_next(it));
            FLAC__metadata_iterator_delete(it);
        }
    }
    FLAC__metadata_chain_delete(chain);
    if (!found)
        return;
    // hexadecimal, with or without its 0x ("03017" is 0x3017, not octal)
    const std::size_t digits = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0 ? 2 : 0;
    const bool hexadecimal =
        value.size() > digits && value.size() - digits <= 8 &&
        std::all_of(value.begin() + static_cast<std::ptrdiff_t>(digits), value.end(),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    const unsigned long long mask =
        hexadecimal ? std::strtoull(value.c_str() + digits, nullptr, 16) : 0;
    if (!hexadecimal) {
        unresolved(layout, "a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (\"" + value.substr(0, 40) +
                               "\") that is no channel mask");
        return;
    }
    if (mask == 0)
        return; // no speaker positions: as without the comment
    layout_of_mask(static_cast<std::uint32_t>(mask), channels,
                   "the file's WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment",
                   "a WAVEFORMATEXTENSIBLE_CHANNEL_MASK of", layout);
}

void read_apple_layout(const CHUNK_FILE& file, int channels, FILE_LAYOUT& layout) {
    layout = FILE_LAYOUT{LAYOUT_ABSENT, {}, nullptr, {}};
    CHUNK chan;
    const char* id = file.kind == CONTAINER_CAF ? "chan" : "CHAN";
    if (!find_chunk(file, id, chan))
        return;
    unsigned char head[12];
    if (read_chunk(file, chan, 0, head, 12) != 12) {
        unresolved(layout, "a channel layout chunk too short to read");
        return;
    }
    const std::uint32_t tag = chunk_be32(head);
    const std::uint32_t bitmap = chunk_be32(head + 4);
    const std::uint32_t described = chunk_be32(head + 8);
    if (tag == 1u << 16) { // UseChannelBitmap: the bits are the channel mask's
        layout_of_mask(bitmap, channels, "the file's channel bitmap", "a channel bitmap", layout);
        return;
    }
    if (tag == 0) { // UseChannelDescriptions: one label per channel
        if (described != static_cast<std::uint32_t>(channels) ||
            chan.size < 12 + 20 * static_cast<std::int64_t>(described)) {
            unresolved(layout, std::to_string(described) + " channel descriptions");
            return;
        }
        std::vector<std::uint32_t> labels;
        bool rear = false;
        for (std::uint32_t i = 0; i < described; ++i) {
            unsigned char entry[4];
            if (read_chunk(file, chan, 12 + 20 * static_cast<std::int64_t>(i), entry, 4) != 4) {
                unresolved(layout, "channel descriptions that cannot be read");
                return;
            }
            labels.push_back(chunk_be32(entry));
            rear = rear || labels.back() == APPLE_LABEL_REAR_SURROUND_LEFT ||
                   labels.back() == APPLE_LABEL_REAR_SURROUND_RIGHT;
        }
        layout.speakers.clear();
        for (std::uint32_t label : labels) {
            const SPEAKER s = apple_label_speaker(label, rear);
            if (s == SPEAKER_UNKNOWN) {
                unresolved(layout, "channel descriptions with label " + std::to_string(label) +
                                       ", which names no speaker position zavenc knows");
                return;
            }
            layout.speakers.push_back(s);
        }
        layout.state = LAYOUT_KNOWN;
        layout.source = "the file's channel descriptions";
        return;
    }
    if ((tag & 0xFFFF) != static_cast<std::uint32_t>(channels)) {
        unresolved(layout, "layout tag " + std::to_string(tag >> 16) + " of " +
                               std::to_string(tag & 0xFFFF) + " channels");
        return;
    }
    if (!layout_tag_speakers(tag, layout.speakers)) {
        unresolved(layout, "layout tag " + std::to_string(tag >> 16) +
                               ", which gives no speaker order zavenc knows");
        return;
    }
    layout.state = LAYOUT_KNOWN;
    layout.source = "the file's layout tag";
}

bool read_wave_format(const CHUNK_FILE& file, WAVE_FORMAT& format) {
    format = WAVE_FORMAT{};
    CHUNK fmt;
    unsigned char b[40] = {};
    if (!find_chunk(file, "fmt ", fmt) || fmt.size < 16 ||
        read_chunk(file, fmt, 0, b, sizeof b) < 16)
        return false;
    format.tag = chunk_le16(b);
    format.channels = chunk_le16(b + 2);
    format.rate = chunk_le32(b + 4);
    format.block_align = chunk_le16(b + 12);
    format.bits = chunk_le16(b + 14);
    if (format.tag == 0xFFFE) { // WAVE_FORMAT_EXTENSIBLE
        // the subformat: a format tag, then KSDATAFORMAT's twelve bytes
        static const unsigned char TAIL[12] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
        if (fmt.size < 40 || std::memcmp(b + 26, TAIL, 12) != 0 || b[38] != 0x9B || b[39] != 0x71)
            return false;
        format.has_mask = true;
        format.mask = chunk_le32(b + 20);
        format.tag = chunk_le16(b + 24);
    }
    format.has_data = find_chunk(file, "data", format.data);
    return true;
}
