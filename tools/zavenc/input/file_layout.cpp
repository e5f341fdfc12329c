// SPDX-License-Identifier: Zlib
#include "file_layout.h"

#include <FLAC/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform.h"

namespace {

// Works out which speaker each channel of a file belongs to, from a FLAC file's channel mask
// comment or an Apple channel layout chunk, and reads the format fields of a WAVE file. Both
// layout readers first reset the layout to absent and leave it so when they find none; one that is
// found but cannot be used becomes unresolved, with a text saying what it was. Speakers count only
// in the known state, since a failure part way can leave some behind. The FLAC reader works on the
// descriptor by offset, the other two on an opened CHUNK_FILE.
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

// Reads length bytes at offset; false unless they are all there.
bool read_exactly(int fd, std::int64_t offset, void* to, std::int64_t length) {
    auto* out = static_cast<unsigned char*>(to);
    while (length > 0) {
        // A read may return fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted read is retried; the end of the file, n == 0, is a failure while bytes are
        // still wanted.
        const std::int64_t n = read_at(fd, out, static_cast<std::size_t>(length), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

std::uint32_t le32(const unsigned char* p) {
    // The top byte is widened before its shift: a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// The mask comment of a native FLAC file, read a field at a time: the
// metadata blocks are walked by their headers, every block but the Vorbis
// comments skipped, and of each comment only its first bytes read, so that
// the memory it takes does not grow with the file's metadata (libFLAC's
// chain holds all of it: 200 MB for twelve 16 MiB blocks).
bool find_native_mask(int fd, std::int64_t size, std::string& value) {
    static const char NAME[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    constexpr std::int64_t NAME_LENGTH = sizeof NAME - 1;
    constexpr std::int64_t LONGEST_VALUE = 64; // far past any mask; longer is no mask
    unsigned char head[10];
    std::int64_t at = 0;
    if (!read_exactly(fd, 0, head, 10))
        return false;
    // The tag's size is four bytes of seven bits each and leaves out the 10-byte header and the
    // optional footer, which flag 0x10 announces. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so
    // without a footer the stream begins at 267.
    if (std::memcmp(head, "ID3", 3) == 0) // an ID3v2 tag before the stream
        at = 10 +
             (std::int64_t{head[6] & 0x7F} << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
              (head[9] & 0x7F)) +
             ((head[5] & 0x10) != 0 ? 10 : 0);
    if (!read_exactly(fd, at, head, 4) || std::memcmp(head, "fLaC", 4) != 0)
        return false;
    at += 4;
    for (bool last = false; !last && at + 4 <= size;) {
        if (!read_exactly(fd, at, head, 4))
            return false;
        last = (head[0] & 0x80) != 0;
        const std::int64_t length = std::int64_t{head[1]} << 16 | head[2] << 8 | head[3];
        const std::int64_t start = at + 4;
        // The block is clipped to the file, but at moves on by the declared length, so a block
        // that claims to run past the file ends the loop after this pass. at is set before any
        // continue below, which therefore leads to the next block. The 8 bytes required next are
        // the vendor length and the comment count.
        const std::int64_t end = std::min(start + length, size);
        at = start + length;
        if ((head[0] & 0x7F) != FLAC__METADATA_TYPE_VORBIS_COMMENT || end - start < 8)
            continue;
        unsigned char field[4];
        if (!read_exactly(fd, start, field, 4))
            return false;
        // Done in 64 bits, so a vendor length near 2^32 cannot wrap; it lands past end and the
        // block is skipped. A 32-byte vendor string puts the count at start + 36.
        std::int64_t q = start + 4 + le32(field); // past the vendor string
        if (q + 4 > end || !read_exactly(fd, q, field, 4))
            continue;
        const std::uint32_t count = le32(field);
        q += 4;
        // The count alone does not bound the loop: each entry needs its 4-byte length inside the
        // block, so a huge count stops at end.
        for (std::uint32_t i = 0; i < count && q + 4 <= end; ++i) {
            if (!read_exactly(fd, q, field, 4))
                return false;
            const std::int64_t entry = le32(field);
            q += 4;
            if (entry > end - q)
                break;
            char name[NAME_LENGTH];
            // Field names in Vorbis comments are case-insensitive. name has no terminating zero,
            // so the comparison must stay limited to NAME_LENGTH. The first match decides, and
            // later ones are not looked at.
            if (entry >= NAME_LENGTH && read_exactly(fd, q, name, NAME_LENGTH) &&
                strncasecmp(name, NAME, NAME_LENGTH) == 0) {
                // One character more than LONGEST_VALUE is kept, so an overlong value stays
                // overlong and fails the caller's digit check instead of being cut to something
                // valid. An empty value still counts as found, and the caller reports it as
                // unresolved.
                const std::int64_t kept = std::min(entry - NAME_LENGTH, LONGEST_VALUE + 1);
                value.assign(static_cast<std::size_t>(kept), '\0');
                return read_exactly(fd, q + NAME_LENGTH, value.data(), kept);
            }
            q += entry;
        }
    }
    return false;
}

} // namespace

void read_flac_layout(int fd, int channels, FILE_LAYOUT& layout) {
    layout = FILE_LAYOUT{LAYOUT_ABSENT, {}, nullptr, {}};
    FILE_STATUS st;
    // The walk needs a file length and reads at offsets, so a pipe is left as having no layout.
    if (!fd_status(fd, st) || st.kind != FILE_REGULAR)
        return;
    std::string value;
    if (!find_native_mask(fd, st.size, value))
        return;
    // hexadecimal, with or without its 0x ("03017" is 0x3017, not octal)
    const std::size_t digits = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0 ? 2 : 0;
    // One to eight digits always fit the 32-bit mask. Checking every character first matters
    // because strtoull would also take leading spaces or a sign and stop quietly at the first bad
    // character. "0x3F" gives 63, while "0x" alone is refused.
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
    // The fixed part of the chunk is three big-endian fields: the tag, the bitmap and the number
    // of descriptions. The tag decides which of the other two is used.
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
        // Each description takes 20 bytes after the 12-byte head, so six channels need 132. The
        // count must equal the channel count before it sizes anything, and the product is taken in
        // 64 bits so that it cannot wrap.
        if (described != static_cast<std::uint32_t>(channels) ||
            chan.size < 12 + 20 * static_cast<std::int64_t>(described)) {
            unresolved(layout, std::to_string(described) + " channel descriptions");
            return;
        }
        std::vector<std::uint32_t> labels;
        bool rear = false;
        // Labels are gathered before any is translated, because rear depends on the whole list: a
        // rear surround label at the end must also affect how the earlier ones are read.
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
    // A tag holds its layout number in the high 16 bits and its channel count in the low 16:
    // 0x790006 is layout 121 of 6 channels.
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
    // A plain fmt chunk may have only 16 bytes; whatever is not read stays zero in b.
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
        // The subformat GUID fills bytes 24 to 39: the real format tag in the first two, then this
        // fixed tail. With any other tail those two bytes are not a format tag, so the read fails,
        // with format already partly filled.
        if (fmt.size < 40 || std::memcmp(b + 26, TAIL, 12) != 0 || b[38] != 0x9B || b[39] != 0x71)
            return false;
        format.has_mask = true;
        format.mask = chunk_le32(b + 20);
        format.tag = chunk_le16(b + 24);
    }
    // A missing data chunk is not a failure. Callers must check has_data before using data, which
    // otherwise holds the last chunk the search visited, if there was one.
    format.has_data = find_chunk(file, "data", format.data);
    return true;
}
