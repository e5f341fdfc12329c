// SPDX-License-Identifier: Zlib
#include "riff_markers.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "chunk_reader.h"
#include "memory_file.h"
#include "metadata_records.h"
#include "platform.h"

namespace {

// NOT_RIFF is also what walk_chunks leaves for a source the chunk reader cannot open. Reading then
// finds no chunks, and finish_riff_markers refuses the file.
enum CONTAINER : int { NOT_RIFF, RIFF_WAV, RIFF_RF64, RIFF_W64 };

// The walk stops at 65,536 chunks, so that a file of countless tiny chunks cannot make the list
// grow with it.
constexpr std::size_t MAX_CHUNKS = 1 << 16;

// A top-level chunk's place, named as a RIFF reader names it: the chunk
// reader's CHUNK with its offsets unsigned and a LIST's type beside it.
struct TOP_CHUNK {
    char id[4];            // "LIST" for a W64 list, "????" for a GUID of no RIFF chunk
    std::uint64_t header;  // where the chunk starts
    std::uint64_t payload; // where its data starts
    std::uint64_t size;    // bytes of data
    char list_type[4];     // a LIST's first four bytes
};

// A file's container and its top-level chunks, in file order.
struct TOP_LEVEL {
    // With NOT_RIFF the list of chunks is empty and end is 0.
    CONTAINER kind;
    std::vector<TOP_CHUNK> chunks;
    std::uint64_t end;  // after the last chunk and its padding
    // 0 means that no ds64 was found: a chunk's data cannot start at 0, as its header comes before
    // it. append_chunks then has no place for the RF64's size and returns false.
    std::uint64_t ds64; // RF64: where ds64's data starts
};

void put_bytes(std::vector<unsigned char>& b, const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    b.insert(b.end(), c, c + n);
}

// A fixed-size text field: the text cut to size, NUL-filled.
void put_field(std::vector<unsigned char>& b, const char* text, std::size_t size) {
    // A field that fills its whole size has no terminator, so the length is looked for within size
    // and never past it.
    const std::size_t n = strnlen(text, size);
    put_bytes(b, text, n);
    b.insert(b.end(), size - n, 0);
}

// Cuts at the first NUL, which drops a terminator and any filling after it: five bytes "abc", NUL,
// NUL give "abc". Text without a NUL is taken whole.
std::string bounded_text(const unsigned char* p, std::size_t size) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, size));
}

// The top-level chunks of a RIFF, RF64 or W64 file, through the chunk reader
// (each bounded by its parent and the file); the walk stops at the first that
// runs past them.
void walk_chunks(const BYTE_SOURCE& file, TOP_LEVEL& level) {
    // Reset before the source is opened, so that the early returns below leave an empty level and
    // nothing of an earlier walk.
    level.kind = NOT_RIFF;
    level.chunks.clear();
    level.end = 0;
    level.ds64 = 0;
    CHUNK_FILE chunks{};
    if (!open_chunk_source(file, chunks))
        return;
    // Any other container that the chunk reader opens becomes NOT_RIFF, since the chunks written
    // here have no form for it.
    level.kind = chunks.kind == CONTAINER_RIFF   ? RIFF_WAV
                 : chunks.kind == CONTAINER_RF64 ? RIFF_RF64
                 : chunks.kind == CONTAINER_W64  ? RIFF_W64
                                                 : NOT_RIFF;
    if (level.kind == NOT_RIFF)
        return;
    const bool w64 = level.kind == RIFF_W64;
    // A file without chunks ends where its body starts, so chunks can still be appended right
    // after its header.
    level.end = static_cast<std::uint64_t>(chunks.body_start);
    CHUNK_WALK walk = top_chunks(chunks);
    CHUNK c;
    // A truncated chunk ends the walk before it is listed, so level.end stays behind the last
    // whole chunk and the offsets in the list can be read and patched.
    while (level.chunks.size() < MAX_CHUNKS && next_chunk(walk, c) && !c.truncated) {
        TOP_CHUNK top{};
        // A W64 list has a GUID of its own. Naming it "LIST" here lets find_top_chunk and the
        // readers treat the three containers alike.
        if (w64 && std::memcmp(c.guid, W64_LIST_GUID, 16) == 0)
            std::memcpy(top.id, "LIST", 4);
        else if (c.id[0] == 0)
            std::memcpy(top.id, "????", 4);
        else
            std::memcpy(top.id, c.id, 4);
        top.header = static_cast<std::uint64_t>(c.header_offset);
        top.payload = static_cast<std::uint64_t>(c.data_offset);
        top.size = static_cast<std::uint64_t>(c.size);
        // A LIST of fewer than four bytes keeps the zeros of list_type and so matches neither
        // "INFO" nor "adtl". Where the type cannot be read the chunk is not listed and the walk
        // ends.
        if (std::memcmp(top.id, "LIST", 4) == 0 && top.size >= 4 &&
            !read_bytes(file, top.payload, top.list_type, 4))
            break;
        if (level.kind == RIFF_RF64 && chunk_is(c, "ds64"))
            level.ds64 = top.payload;
        level.chunks.push_back(top);
        // W64 pads the whole chunk, its header included, to 8 bytes: a 24-byte header with 10
        // bytes of data is 34 bytes and takes 40. RIFF and RF64 pad the data alone to an even
        // size: 11 bytes take 12.
        const std::uint64_t end =
            w64 ? top.header + ((top.payload - top.header + top.size + 7) & ~std::uint64_t{7})
                : top.payload + top.size + (top.size & 1);
        // The last chunk's padding may be missing from the file, and end must not point past what
        // is there. append_chunks sees the odd or unaligned end and writes the padding itself.
        level.end = std::min(end, file.size);
    }
}

// Returns the first match in file order, or null. The pointer is into level.chunks and holds as
// long as that vector is not changed. With a list_type, a list too short to have one does not
// match.
const TOP_CHUNK* find_top_chunk(const TOP_LEVEL& level, const char* id,
                                const char* list_type = nullptr) {
    for (const TOP_CHUNK& c : level.chunks)
        if (std::memcmp(c.id, id, 4) == 0 &&
            (list_type == nullptr || (c.size >= 4 && std::memcmp(c.list_type, list_type, 4) == 0)))
            return &c;
    return nullptr;
}

// Reads at most limit bytes and succeeds with fewer when the chunk is shorter, so callers check
// the size of bytes and not the limit they asked for. An empty chunk succeeds without a read.
bool read_payload(const BYTE_SOURCE& file, const TOP_CHUNK& c, std::uint64_t limit,
                  std::vector<unsigned char>& bytes) {
    bytes.resize(static_cast<std::size_t>(std::min(c.size, limit)));
    return bytes.empty() || read_bytes(file, c.payload, bytes.data(), bytes.size());
}

// Calls each(id, data, size) for every subchunk of a list's data (after its
// four-letter type), each within the data.
template <typename EACH> void each_subchunk(const std::vector<unsigned char>& list, EACH each) {
    // The first four bytes are the list's type, which read_list leaves in place.
    std::size_t at = 4;
    while (at + 8 <= list.size()) {
        const std::uint32_t n = chunk_le32(list.data() + at + 4);
        // Compared by subtraction: the loop's condition has made sure that at + 8 is within the
        // list, so the right side cannot wrap, and a huge n cannot overflow a sum.
        if (n > list.size() - at - 8)
            break;
        each(reinterpret_cast<const char*>(list.data() + at), list.data() + at + 8, n);
        // The pad byte is not counted in n. Where the last subchunk lacks it, at lands one past
        // the end and the loop stops.
        at += 8 + n + (n & 1);
    }
}

// The LIST c as each_subchunk takes it, its type and then the sub-chunks
// read one at a time, MARKER_LIST_BYTES in all: one that would pass that is
// left out and named in unread, and those after it are read on, so that a
// long note costs only itself. False on a failed read.
bool read_list(const BYTE_SOURCE& file, const TOP_CHUNK& c, std::vector<unsigned char>& list,
               std::vector<std::string>& unread) {
    // The caller makes sure that the chunk has at least the four bytes of the type. They count
    // towards MARKER_LIST_BYTES, as the subchunk headers do.
    list.assign(4, 0);
    if (!read_bytes(file, c.payload, list.data(), 4))
        return false;
    const std::uint64_t end = c.payload + c.size;
    for (std::uint64_t at = c.payload + 4; at + 8 <= end;) {
        unsigned char head[8];
        if (!read_bytes(file, at, head, 8))
            return false;
        const std::uint64_t n = chunk_le32(head + 4);
        if (n > end - at - 8)
            break; // cut by its list: read no further, as each_subchunk
        // The pad byte is taken only where the list has room for it: a 5-byte subchunk at the very
        // end of its list is copied as 5 bytes, elsewhere as 6.
        const std::uint64_t padded = n + (n & 1) <= end - at - 8 ? n + (n & 1) : n;
        // Decided from the header alone, before memory is set aside, so an oversized subchunk
        // costs neither a read of its data nor its size in memory.
        if (list.size() + 8 + padded > MARKER_LIST_BYTES) {
            unread.push_back("'" + std::string(reinterpret_cast<const char*>(head), 4) + "' of " +
                             std::to_string(n) + " bytes");
        } else {
            // Kept as an offset, since the resize may move the list's storage.
            const std::size_t from = list.size();
            list.resize(from + 8 + static_cast<std::size_t>(padded));
            std::memcpy(list.data() + from, head, 8);
            if (!read_bytes(file, at + 8, list.data() + from + 8, static_cast<std::size_t>(padded)))
                return false;
        }
        // Steps over the subchunk by its size in the file, whether it was copied or left out.
        at += 8 + n + (n & 1);
    }
    return true;
}

void read_adtl(const std::vector<unsigned char>& list, RIFF_MARKERS& markers) {
    each_subchunk(list, [&](const char* id, const unsigned char* p, std::uint32_t n) {
        const bool ltxt = std::memcmp(id, "ltxt", 4) == 0;
        // The least sizes are those of the fixed fields: 4 bytes of cue id for a label or note, 20
        // for an ltxt. A shorter entry is skipped, which also keeps n - text_at below from
        // wrapping.
        if (!(ltxt || std::memcmp(id, "labl", 4) == 0 || std::memcmp(id, "note", 4) == 0) ||
            n < (ltxt ? 20u : 4u))
            return;
        // Zeroed, so that labels and notes have a length of 0 and empty region fields.
        CUE_TEXT t{};
        std::memcpy(t.kind, id, 4);
        t.cue_id = chunk_le32(p);
        std::size_t text_at = 4;
        if (ltxt) {
            t.length = chunk_le32(p + 4);
            std::memcpy(t.purpose, p + 8, 4);
            t.country = chunk_le16(p + 12);
            t.language = chunk_le16(p + 14);
            t.dialect = chunk_le16(p + 16);
            t.code_page = chunk_le16(p + 18);
            text_at = 20;
        }
        // An ltxt of exactly 20 bytes has no text and gives an empty string; adtl_list writes it
        // back without one.
        t.text = bounded_text(p + text_at, n - text_at);
        markers.texts.push_back(t);
    });
}

void read_info(const std::vector<unsigned char>& list, RIFF_MARKERS& markers) {
    each_subchunk(list, [&](const char* id, const unsigned char* p, std::uint32_t n) {
        INFO_TAG tag{};
        std::memcpy(tag.id, id, 4);
        tag.text = bounded_text(p, n);
        // Tags without text are not kept, so info_list does not write them back. Two tags with the
        // same id are both kept, in order.
        if (!tag.text.empty())
            markers.info.push_back(tag);
    });
}

// The INFO ids libsndfile maps to its string kinds, in both directions.
struct MAPPED_TAG {
    // Four letters and the NUL of the literal that sets them; comparisons use the four letters
    // alone.
    char id[5];
    int kind;
};
// The order here is the order in which info_list writes tags that came from other containers.
// SF_STR_LICENSE has no entry, so a license is not written as an INFO tag and riff_markers_hold
// answers false for it.
const MAPPED_TAG MAPPED_TAGS[] = {
    {"INAM", SF_STR_TITLE},  {"ICOP", SF_STR_COPYRIGHT},   {"ISFT", SF_STR_SOFTWARE},
    {"IART", SF_STR_ARTIST}, {"ICMT", SF_STR_COMMENT},     {"ICRD", SF_STR_DATE},
    {"IPRD", SF_STR_ALBUM},  {"ITRK", SF_STR_TRACKNUMBER}, {"IGNR", SF_STR_GENRE},
};

// Null for an id that libsndfile does not map: info_list then copies such a tag as it was read.
const MAPPED_TAG* mapped_tag(const char id[4]) {
    for (const MAPPED_TAG& m : MAPPED_TAGS)
        if (std::memcmp(m.id, id, 4) == 0)
            return &m;
    return nullptr;
}

// Appends one chunk in the form of the container, padding included. The padding matters to
// callers: W64 chunks come out as multiples of 8 bytes, the others as even sizes, so several can
// be joined and the next still starts aligned.
void put_chunk(std::vector<unsigned char>& out, CONTAINER kind, const char id[4],
               const std::vector<unsigned char>& payload) {
    if (kind == RIFF_W64) {
        if (std::memcmp(id, "LIST", 4) == 0)
            put_bytes(out, W64_LIST_GUID, 16);
        else {
            put_bytes(out, id, 4);
            put_bytes(out, W64_CODE_SUFFIX, 12);
        }
        // A W64 size counts the 24 bytes of GUID and size field but not the padding: 10 bytes of
        // payload are stored as 34, and 6 zeros follow to make 40.
        append_le(out, 24 + payload.size(), 8);
        put_bytes(out, payload.data(), payload.size());
        // The outer remainder turns 8 into 0, so a payload that is already a multiple of 8 gets no
        // padding.
        out.insert(out.end(), (8 - payload.size() % 8) % 8, 0);
        return;
    }
    put_bytes(out, id, 4);
    // A RIFF size counts the data alone, neither the 8 bytes of header nor the pad byte.
    append_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    put_bytes(out, payload.data(), payload.size());
    if (payload.size() % 2 != 0)
        out.push_back(0);
}

// A subchunk of a RIFF list, padded to an even size.
void put_subchunk(std::vector<unsigned char>& list, const char id[4],
                  const std::vector<unsigned char>& data) {
    // RIFF_WAV whatever the output is: inside a W64 list the subchunks have plain RIFF headers
    // too, as each_subchunk reads them.
    put_chunk(list, RIFF_WAV, id, data);
}

// The terminator counts as part of the data, so an empty text still takes one byte.
void put_text(std::vector<unsigned char>& b, const std::string& text) {
    put_bytes(b, text.data(), text.size());
    b.push_back(0);
}

// Builds the complete tag list in three steps: the input's INFO tags, then strings that had no
// INFO tag, then the software's own ISFT. The array written, by string kind, keeps a kind from
// being written twice.
std::vector<unsigned char> info_list(const FILE_METADATA& m, const SOFTWARE_NAME& software) {
    std::vector<unsigned char> list;
    put_bytes(list, "INFO", 4);
    bool written[STRING_KINDS] = {};
    // Marked as written from the start, so that neither loop copies the input's software tag and
    // the ISFT at the end is the one that names the writer.
    written[SF_STR_SOFTWARE - SF_STR_FIRST] = true;
    auto put_tag = [&](const char* id, const std::string& text) {
        std::vector<unsigned char> data;
        put_text(data, text);
        put_subchunk(list, id, data);
    };
    // The file's own tags in its order, those libsndfile maps as it read them.
    for (const INFO_TAG& tag : m.riff.info) {
        const MAPPED_TAG* mapped = mapped_tag(tag.id);
        if (mapped == nullptr) {
            // Copied with its own text, repeats included, since no string kind stands for it.
            put_tag(tag.id, tag.text);
            continue;
        }
        const int k = mapped->kind - SF_STR_FIRST;
        // The text comes from strings and not from the tag. So a title that fit_header_budget
        // emptied stays out although its INAM is still in riff.info, and a second INAM adds
        // nothing.
        if (!written[k] && !m.strings[k].empty())
            put_tag(mapped->id, m.strings[k]);
        written[k] = true;
    }
    // Tags from other containers (FLAC, AIFF) under their INFO ids.
    for (const MAPPED_TAG& mapped : MAPPED_TAGS) {
        const int k = mapped.kind - SF_STR_FIRST;
        if (!written[k] && !m.strings[k].empty())
            put_tag(mapped.id, m.strings[k]);
    }
    // Written in any case, so the list is never bare and missing_chunks can add it without a test.
    put_tag("ISFT", software.tag);
    return list;
}

std::vector<unsigned char> adtl_list(const FILE_METADATA& m) {
    // the cue ids, and those that have a label: looked up, not searched
    std::unordered_set<std::uint32_t> cues;
    std::unordered_set<std::uint32_t> labelled;
    for (const SF_CUE_POINT& cue : m.cues)
        cues.insert(static_cast<std::uint32_t>(cue.indx));
    std::vector<unsigned char> list;
    put_bytes(list, "adtl", 4);
    for (const CUE_TEXT& t : m.riff.texts) {
        // An entry whose cue was removed, by drop_invalid_positions or fit_cues say, would refer
        // to a cue id that the output does not have.
        if (cues.count(t.cue_id) == 0)
            continue;
        // Only labels count here: a cue that has just a note or a region text still gets its name
        // as a label below.
        if (std::memcmp(t.kind, "labl", 4) == 0)
            labelled.insert(t.cue_id);
        std::vector<unsigned char> data;
        append_le(data, t.cue_id, 4);
        if (std::memcmp(t.kind, "ltxt", 4) == 0) {
            append_le(data, t.length, 4);
            put_bytes(data, t.purpose, 4);
            append_le(data, t.country, 2);
            append_le(data, t.language, 2);
            append_le(data, t.dialect, 2);
            append_le(data, t.code_page, 2);
            // An ltxt without text ends after its 20 fixed bytes; labels and notes have at least a
            // terminator after the cue id.
            if (!t.text.empty())
                put_text(data, t.text);
        } else {
            put_text(data, t.text);
        }
        put_subchunk(list, t.kind, data);
    }
    // the names of cue points from other containers (AIFF markers)
    for (const SF_CUE_POINT& cue : m.cues) {
        const auto id = static_cast<std::uint32_t>(cue.indx);
        // A cue whose label was copied above already has its name, often longer than the fixed
        // field cue.name can hold. A cue without a name gets no label.
        if (labelled.count(id) != 0 || cue.name[0] == 0)
            continue;
        std::vector<unsigned char> data;
        append_le(data, id, 4);
        put_text(data, std::string(cue.name, strnlen(cue.name, sizeof cue.name)));
        put_subchunk(list, "labl", data);
    }
    return list;
}

// A count and then 24 bytes per cue, the layout read_cues takes apart: two cues make 4 + 48 = 52
// bytes.
std::vector<unsigned char> cue_chunk(const FILE_METADATA& m) {
    std::vector<unsigned char> b;
    append_le(b, static_cast<std::uint32_t>(m.cues.size()), 4);
    for (const SF_CUE_POINT& cue : m.cues) {
        append_le(b, static_cast<std::uint32_t>(cue.indx), 4);
        append_le(b, cue.position, 4);
        // The chunk that the position refers to. It is written as "data" whatever fcc_chunk says,
        // as the positions are frames of the audio.
        put_bytes(b, "data", 4);
        append_le(b, static_cast<std::uint32_t>(cue.chunk_start), 4);
        append_le(b, static_cast<std::uint32_t>(cue.block_start), 4);
        append_le(b, cue.sample_offset, 4);
    }
    return b;
}

// The reverse of the mapping in read_sampler; modes other than these two are written as forward
// loops.
std::uint32_t smpl_loop_type(int mode) {
    switch (mode) {
    case SF_LOOP_ALTERNATING:
        return 1;
    case SF_LOOP_BACKWARD:
        return 2;
    default:
        return 0;
    }
}

// Nine fields of 4 bytes, 36 in all, then 24 bytes per loop. patch_in_place and read_sampler rely
// on these offsets: the count at 28, the first loop at 36.
std::vector<unsigned char> smpl_chunk(const FILE_METADATA& m, int rate) {
    const SF_INSTRUMENT& in = m.instrument;
    // SF_INSTRUMENT has room for 16 loops, so a count outside 0 to 16 must not drive the loop
    // below.
    const int loops = std::clamp(in.loop_count, 0, 16);
    std::vector<unsigned char> b;
    append_le(b, 0, 4); // manufacturer
    append_le(b, 0, 4); // product
    // The sample period in nanoseconds: 48000 Hz gives 20833. A rate of 0 or less gives 0 instead
    // of a division by zero.
    append_le(b, rate > 0 ? static_cast<std::uint32_t>(std::llround(1e9 / rate)) : 0, 4);
    append_le(b, static_cast<std::uint32_t>(in.basenote), 4);
    append_le(b, 0, 4); // pitch fraction
    append_le(b, 0, 4); // SMPTE format
    append_le(b, 0, 4); // SMPTE offset
    append_le(b, static_cast<std::uint32_t>(loops), 4);
    append_le(b, 0, 4); // sampler data
    for (int k = 0; k < loops; ++k) {
        // A loop that came with a smpl chunk keeps the cue id it had there; others, from an AIFF
        // say, are numbered by their index.
        append_le(b, k < m.riff.loops ? m.riff.loop_cue_id[k] : static_cast<std::uint32_t>(k), 4);
        append_le(b, smpl_loop_type(in.loops[k].mode), 4);
        append_le(b, in.loops[k].start, 4);
        // smpl names the last frame of a loop, SF_INSTRUMENT the frame after it: a loop 1000:5000
        // is stored with the end 4999, and read_sampler adds the one back. An end of 0 stays 0
        // instead of wrapping to the largest value.
        append_le(b, in.loops[k].end > 0 ? in.loops[k].end - 1 : 0, 4);
        append_le(b, 0, 4);
        append_le(b, in.loops[k].count, 4);
    }
    return b;
}

// The line ends in CR LF, as lines of a coding history do; rename_history_line looks for that
// ending too.
std::string history_line(int rate, const SOFTWARE_NAME& software) {
    return "A=PCM,F=" + std::to_string(rate) + ",W=16,M=stereo,T=" + software.history + "\r\n";
}

std::vector<unsigned char> bext_chunk(const BROADCAST_INFO& b, int rate,
                                      const SOFTWARE_NAME& software) {
    std::vector<unsigned char> out;
    put_field(out, b.description, sizeof b.description);
    put_field(out, b.originator, sizeof b.originator);
    put_field(out, b.originator_reference, sizeof b.originator_reference);
    put_field(out, b.origination_date, sizeof b.origination_date);
    put_field(out, b.origination_time, sizeof b.origination_time);
    // The 64-bit time reference is stored as two halves, the low one first.
    append_le(out, b.time_reference_low, 4);
    append_le(out, b.time_reference_high, 4);
    append_le(out, static_cast<std::uint16_t>(b.version), 2);
    put_bytes(out, b.umid, sizeof b.umid);
    append_le(out, static_cast<std::uint16_t>(b.loudness_value), 2);
    append_le(out, static_cast<std::uint16_t>(b.loudness_range), 2);
    append_le(out, static_cast<std::uint16_t>(b.max_true_peak_level), 2);
    append_le(out, static_cast<std::uint16_t>(b.max_momentary_loudness), 2);
    append_le(out, static_cast<std::uint16_t>(b.max_shortterm_loudness), 2);
    // Reserved bytes. The fields before them take 422 bytes, so the coding history starts at 602,
    // where read_bext and rename_history_line expect it.
    out.insert(out.end(), 180, 0);
    // Bounded by the stated size and by the array, and cut at the first NUL, so that the new line
    // follows the text directly and not its filling.
    const std::size_t kept = strnlen(
        b.coding_history, std::min<std::size_t>(b.coding_history_size, CODING_HISTORY_BYTES));
    put_bytes(out, b.coding_history, kept);
    const std::string line = history_line(rate, software);
    put_bytes(out, line.data(), line.size());
    return out;
}

// Makes the line libsndfile added to the coding history of a bext chunk name
// the software instead, in place: the same bytes, NUL-filled where shorter.
bool rename_history_line(BYTE_SOURCE& file, const TOP_CHUNK& bext, const SOFTWARE_NAME& software) {
    constexpr std::uint64_t FIXED = 602;
    // Nothing follows the fixed fields, so there is no line to rename.
    if (bext.size <= FIXED)
        return true;
    std::vector<unsigned char> history;
    if (!read_payload(file, bext, FIXED + CODING_HISTORY_BYTES + 1024, history))
        return false;
    const std::string text(history.begin() + FIXED, history.end());
    // Searched from the end, because libsndfile adds its line last: lines that earlier encodings
    // left in the history keep the software they name.
    const std::size_t t = text.rfind("T=libsndfile");
    const std::size_t stop = t == std::string::npos ? t : text.find("\r\n", t);
    if (stop == std::string::npos)
        return true;
    const std::string line = "T=" + software.history + "\r\n";
    const std::size_t old = stop + 2 - t;
    // A longer name would need the chunk to grow and everything after it to move, so the line is
    // left as it is. That is no failure.
    if (line.size() > old)
        return true;
    std::vector<unsigned char> patch(line.begin(), line.end());
    // If the old text took 20 bytes and the new one takes 12, 8 NULs follow it, and the chunk's
    // size stays right.
    patch.resize(old, 0);
    // t counts from the start of the coding history, which itself starts FIXED bytes into the
    // chunk's data.
    return write_bytes(file, bext.payload + FIXED + t, patch.data(), patch.size());
}

// Moves the bytes from at to the file's end up by by bytes, from the end
// down, a piece at a time.
bool move_up(BYTE_SOURCE& file, std::uint64_t at, std::uint64_t by) {
    std::vector<unsigned char> piece(1 << 20);
    std::uint64_t end = file.size;
    // The source and target overlap when by is smaller than what is moved. Going down from the
    // end, a write covers only bytes already read; going up it would overwrite bytes still to be
    // moved. With at 1000 and a size of 2,000,000 the first piece starts at 951,424 and the second
    // at 1000.
    while (end > at) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        end -= n;
        if (!read_bytes(file, end, piece.data(), n) ||
            !write_bytes(file, end + by, piece.data(), n))
            return false;
    }
    // The writes do not change file.size themselves, so it is brought up to date here, once the
    // whole range has moved.
    file.size += by;
    return true;
}

bool riff_family(int format) {
    // WAVEX is a type of its own in libsndfile although the file is a RIFF WAV, so it is listed
    // beside WAV.
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64 ||
           type == SF_FORMAT_W64;
}

bool memory_read_at(const BYTE_SOURCE& source, std::uint64_t at, void* to, std::size_t count) {
    const MEMORY_FILE& m = *static_cast<MEMORY_FILE*>(source.user);
    // Tested by subtraction, so that a large count cannot overflow the sum. A read that would pass
    // the end fails as a whole and copies nothing.
    if (at > m.bytes.size() || count > m.bytes.size() - at)
        return false;
    std::memcpy(to, m.bytes.data() + at, count);
    return true;
}

bool memory_write_at(const BYTE_SOURCE& source, std::uint64_t at, const void* from,
                     std::size_t count) {
    MEMORY_FILE& m = *static_cast<MEMORY_FILE*>(source.user);
    // A write past the end grows the memory, with zeros in a gap. The size in the BYTE_SOURCE does
    // not follow; move_up and append_chunks set it themselves.
    if (at + count > m.bytes.size())
        m.bytes.resize(static_cast<std::size_t>(at + count));
    std::memcpy(m.bytes.data() + at, from, count);
    return true;
}

} // namespace

BYTE_SOURCE memory_file_source(MEMORY_FILE& memory) {
    // The source refers to memory, which must outlive it, and takes its size now: bytes added to
    // memory by other means later are not seen.
    return BYTE_SOURCE{&memory, memory_read_at, memory_write_at, memory.bytes.size()};
}

namespace {

// What libsndfile leaves unread of RF64 and W64 inputs (their cue points,
// sampler loops, bext and strings), from the chunks themselves.
void read_cues(const std::vector<unsigned char>& b, FILE_METADATA& m) {
    if (b.size() < 4)
        return;
    // The count is the file's claim and is held to the entries that the data has: 100 bytes hold
    // (100 - 4) / 24 = 4 cues, even if the count says 10.
    const std::size_t count = std::min<std::size_t>(chunk_le32(b.data()), (b.size() - 4) / 24);
    m.cues.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char* p = b.data() + 4 + 24 * k;
        SF_CUE_POINT& cue = m.cues[k];
        // Clears the name too, which read_riff_markers takes as the sign that a label may fill it.
        cue = SF_CUE_POINT{};
        cue.indx = static_cast<std::int32_t>(chunk_le32(p));
        cue.position = chunk_le32(p + 4);
        cue.fcc_chunk = static_cast<std::int32_t>(chunk_le32(p + 8));
        cue.chunk_start = static_cast<std::int32_t>(chunk_le32(p + 12));
        cue.block_start = static_cast<std::int32_t>(chunk_le32(p + 16));
        cue.sample_offset = chunk_le32(p + 20);
    }
}

// The caller must have checked that the data has the 36 fixed bytes; the loops after them are
// checked here.
void read_sampler(const std::vector<unsigned char>& b, FILE_METADATA& m) {
    SF_INSTRUMENT& in = m.instrument;
    in = SF_INSTRUMENT{};
    m.has_instrument = true;
    in.gain = 1;
    in.basenote = static_cast<char>(chunk_le32(b.data() + 12));
    // smpl has no gain and no key or velocity range, so the instrument gets a gain of 1 and the
    // full range of 0 to 127.
    in.velocity_hi = in.key_hi = 127;
    const std::uint32_t count = chunk_le32(b.data() + 28);
    for (std::uint32_t k = 0; k < count && k < 16 && 36 + 24 * (k + 1) <= b.size(); ++k) {
        const unsigned char* p = b.data() + 36 + 24 * k;
        const std::uint32_t type = chunk_le32(p + 4);
        in.loops[k].mode = type == 1   ? SF_LOOP_ALTERNATING
                           : type == 2 ? SF_LOOP_BACKWARD
                                       : SF_LOOP_FORWARD;
        in.loops[k].start = chunk_le32(p + 8);
        in.loops[k].end = chunk_le32(p + 12) + 1;
        in.loops[k].count = chunk_le32(p + 20);
        // Raised loop by loop, so that a chunk shorter than its count claims leaves the number of
        // loops that were really read.
        in.loop_count = static_cast<int>(k) + 1;
    }
}

void read_bext(const std::vector<unsigned char>& b, FILE_METADATA& m) {
    // Without its fixed fields the chunk is not used, and broadcast stays null as for a file that
    // has none.
    if (b.size() < 602)
        return;
    m.broadcast = std::make_unique<BROADCAST_INFO>();
    BROADCAST_INFO& x = *m.broadcast;
    std::memset(&x, 0, sizeof x);
    std::size_t at = 0;
    // Copies a field and moves on by its size, so the calls must stand in the order of the chunk's
    // fields.
    auto field = [&](char* to, std::size_t size) {
        std::memcpy(to, b.data() + at, size);
        at += size;
    };
    field(x.description, sizeof x.description);
    field(x.originator, sizeof x.originator);
    field(x.originator_reference, sizeof x.originator_reference);
    field(x.origination_date, sizeof x.origination_date);
    field(x.origination_time, sizeof x.origination_time);
    x.time_reference_low = chunk_le32(b.data() + at);
    x.time_reference_high = chunk_le32(b.data() + at + 4);
    x.version = static_cast<short>(chunk_le16(b.data() + at + 8));
    // Past the two halves of the time reference and the version: 4 + 4 + 2 bytes.
    at += 10;
    field(x.umid, sizeof x.umid);
    x.loudness_value = static_cast<std::int16_t>(chunk_le16(b.data() + at));
    x.loudness_range = static_cast<std::int16_t>(chunk_le16(b.data() + at + 2));
    x.max_true_peak_level = static_cast<std::int16_t>(chunk_le16(b.data() + at + 4));
    x.max_momentary_loudness = static_cast<std::int16_t>(chunk_le16(b.data() + at + 6));
    x.max_shortterm_loudness = static_cast<std::int16_t>(chunk_le16(b.data() + at + 8));
    // One byte is kept back: the structure was zeroed, so a history cut here still ends in a NUL.
    const std::size_t history = std::min<std::size_t>(b.size() - 602, CODING_HISTORY_BYTES - 1);
    std::memcpy(x.coding_history, b.data() + 602, history);
    x.coding_history_size = static_cast<std::uint32_t>(strnlen(x.coding_history, history));
}

} // namespace

// Expects metadata as read_metadata left it: cues, instrument, bext and strings that libsndfile
// read are kept, and the chunks fill in what is absent. The members of riff are cleared and read
// anew.
void read_riff_markers(const BYTE_SOURCE& file, FILE_METADATA& metadata) {
    RIFF_MARKERS& markers = metadata.riff;
    markers.texts.clear();
    markers.info.clear();
    markers.unread.clear();
    markers.loops = 0;
    TOP_LEVEL level;
    walk_chunks(file, level);
    // Taken before the walk, since the chunks read below fill the same members: the flags tell
    // what libsndfile supplied from what was found here.
    const bool cues_read = !metadata.cues.empty(), sampler_read = metadata.has_instrument,
               bext_read = metadata.broadcast != nullptr;
    std::vector<unsigned char> bytes;
    for (const TOP_CHUNK& c : level.chunks) {
        const bool list = std::memcmp(c.id, "LIST", 4) == 0 && c.size >= 4;
        if (list && std::memcmp(c.list_type, "adtl", 4) == 0 &&
            read_list(file, c, bytes, markers.unread))
            read_adtl(bytes, markers);
        else if (list && std::memcmp(c.list_type, "INFO", 4) == 0 &&
                 read_list(file, c, bytes, markers.unread))
            read_info(bytes, markers);
        else if (std::memcmp(c.id, "smpl", 4) == 0 && markers.loops == 0 && c.size >= 36 &&
                 read_payload(file, c, 36 + 24 * 16, bytes)) {
            // The cue ids are read even when libsndfile supplied the instrument, as SF_INSTRUMENT
            // has no place for them.
            const std::uint32_t count = chunk_le32(bytes.data() + 28);
            for (std::uint32_t k = 0; k < count && k < 16 && 36 + 24 * (k + 1) <= bytes.size(); ++k)
                markers.loop_cue_id[markers.loops++] = chunk_le32(bytes.data() + 36 + 24 * k);
            if (!sampler_read)
                read_sampler(bytes, metadata);
        } else if (std::memcmp(c.id, "cue ", 4) == 0 && !cues_read && metadata.cues.empty() &&
                   read_payload(file, c, MARKER_LIST_BYTES, bytes)) {
            read_cues(bytes, metadata);
        } else if (std::memcmp(c.id, "bext", 4) == 0 && !bext_read &&
                   metadata.broadcast == nullptr &&
                   read_payload(file, c, 602 + CODING_HISTORY_BYTES, bytes)) {
            read_bext(bytes, metadata);
        }
    }
    // the labels libsndfile did not read (of RF64 and W64, and those after an
    // ltxt), and the strings. Of two labels for one cue the last is its name,
    // as libsndfile reads them.
    std::unordered_map<std::uint32_t, const CUE_TEXT*> label_of;
    // The map points into markers.texts, which must not be changed while it is in use.
    for (const CUE_TEXT& t : markers.texts)
        if (std::memcmp(t.kind, "labl", 4) == 0)
            label_of[t.cue_id] = &t;
    for (SF_CUE_POINT& cue : metadata.cues) {
        const auto label = label_of.find(static_cast<std::uint32_t>(cue.indx));
        // A name that libsndfile read stays. A label longer than the field is cut and terminated
        // here, while its full text remains in riff.texts.
        if (cue.name[0] == 0 && label != label_of.end())
            std::snprintf(cue.name, sizeof cue.name, "%s", label->second->text.c_str());
    }
    for (const INFO_TAG& tag : markers.info) {
        const MAPPED_TAG* mapped = mapped_tag(tag.id);
        // Once filled, the string is no longer empty, so the first of several tags of one kind is
        // the one taken.
        if (mapped != nullptr && metadata.strings[mapped->kind - SF_STR_FIRST].empty())
            metadata.strings[mapped->kind - SF_STR_FIRST] = tag.text;
    }
}

// Names what libsndfile alone does not write into a file of the RIFF family and
// finish_riff_markers adds. For other formats nothing is named here.
void name_unfinished_markers(int format, const FILE_METADATA& metadata,
                             std::vector<std::string>& dropped) {
    if (!riff_family(format))
        return;
    if (!metadata.riff.texts.empty())
        dropped.push_back("cue marker labels, notes and region texts");
    for (const INFO_TAG& tag : metadata.riff.info)
        if (mapped_tag(tag.id) == nullptr) {
            // One entry stands for all such tags, hence the break.
            dropped.push_back("INFO tags that libsndfile does not map");
            break;
        }
    // Ids that run 0, 1, 2 are the loops' own indexes, which smpl_chunk gives without being told;
    // any other id is something that would be lost.
    for (int k = 0; k < metadata.riff.loops; ++k)
        if (metadata.riff.loop_cue_id[k] != static_cast<std::uint32_t>(k)) {
            dropped.push_back("the cue ids of the loops");
            break;
        }
}

void rescale_cue_texts(RIFF_MARKERS& markers, int from_rate, int to_rate) {
    // Equal rates leave the lengths exact, and a from_rate of 0 would divide by zero.
    if (from_rate == to_rate || from_rate <= 0)
        return;
    for (CUE_TEXT& t : markers.texts) {
        // Multiplied as a double, since the product can pass 32 bits: a region of 96000 frames
        // taken from 48000 to 44100 Hz becomes 88200. Labels and notes have a length of 0 and keep
        // it.
        const double v = std::round(static_cast<double>(t.length) * to_rate / from_rate);
        // Held to the largest value, because converting a double that does not fit the integer
        // type is undefined.
        t.length = v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
    }
}

bool info_tag_is_mapped(const char id[4]) {
    // fit_w64_chunks asks this so that a mapped tag is not charged to the header twice: its text
    // was counted with the strings.
    return mapped_tag(id) != nullptr;
}

bool riff_markers_hold(int format, const std::string& item) {
    if (!riff_family(format))
        return false;
    // Compared word for word with the entries of a dropped list, so a change of wording there must
    // be made here too. An entry that carries a size, such as "title (70000 bytes)", does not
    // match.
    if (item == "loop points (instrument chunk)" || item == "instrument chunk" ||
        item == "cue markers" || item == "cue marker labels" ||
        item == "broadcast extension (bext)")
        return true;
    for (const MAPPED_TAG& mapped : MAPPED_TAGS)
        if (item == string_kind_name(mapped.kind))
            return true;
    return false;
}

namespace {

// What zavenc changes in place of the file libsndfile finished: each smpl
// loop's cue id, the coding history's line, libsndfile's INFO list made junk.
bool patch_in_place(BYTE_SOURCE& file, const TOP_LEVEL& level, const FILE_METADATA& metadata,
                    const SOFTWARE_NAME& software) {
    const TOP_CHUNK* smpl = find_top_chunk(level, "smpl");
    // The loop count stands at byte 28, so the 36 fixed bytes must be there before it is read.
    if (smpl != nullptr && metadata.riff.loops > 0 && smpl->size >= 36) {
        unsigned char count[4];
        if (!read_bytes(file, smpl->payload + 28, count, 4))
            return false;
        // Held to three bounds: the loops the file counts, the ids that are known, and what the
        // chunk has room for.
        for (std::uint32_t k = 0; k < chunk_le32(count) && k < std::uint32_t(metadata.riff.loops) &&
                                  36 + 24 * (k + 1) <= smpl->size;
             ++k) {
            unsigned char id[4];
            store_le(id, metadata.riff.loop_cue_id[k], 4);
            // The cue id is the first 4 of a loop's 24 bytes; its type and positions stay as
            // libsndfile wrote them.
            if (!write_bytes(file, smpl->payload + 36 + 24 * k, id, 4))
                return false;
        }
    }
    const TOP_CHUNK* bext = find_top_chunk(level, "bext");
    if (bext != nullptr && !rename_history_line(file, *bext, software))
        return false;
    for (const TOP_CHUNK& c : level.chunks)
        if (std::memcmp(c.id, "LIST", 4) == 0 && c.size >= 4 &&
            std::memcmp(c.list_type, "INFO", 4) == 0) {
            // append_chunks adds a complete INFO list, so the old one must no longer be found as a
            // list. Only its name changes, 16 bytes of GUID in W64 and 4 letters elsewhere; its
            // size and data stay, so the offsets in level still hold.
            unsigned char junk[16];
            std::memcpy(junk, level.kind == RIFF_W64 ? "junk" : "JUNK", 4);
            std::memcpy(junk + 4, W64_CODE_SUFFIX, 12);
            if (!write_bytes(file, c.header, junk, level.kind == RIFF_W64 ? 16 : 4))
                return false;
        }
    return true;
}

// The chunks the writer left out, in the container's form: bext, cue and
// smpl where libsndfile wrote none, one LIST INFO with every tag, LIST adtl.
std::vector<unsigned char> missing_chunks(const TOP_LEVEL& level, const FILE_METADATA& metadata,
                                          int rate, const SOFTWARE_NAME& software) {
    // Takes level as it was walked and only builds bytes in memory, leaving the file untouched.
    // The result is a run of whole chunks that append_chunks can write in one piece.
    std::vector<unsigned char> tail;
    if (metadata.broadcast != nullptr && find_top_chunk(level, "bext") == nullptr)
        put_chunk(tail, level.kind, "bext", bext_chunk(*metadata.broadcast, rate, software));
    if (!metadata.cues.empty() && find_top_chunk(level, "cue ") == nullptr)
        put_chunk(tail, level.kind, "cue ", cue_chunk(metadata));
    if (metadata.has_instrument && find_top_chunk(level, "smpl") == nullptr)
        put_chunk(tail, level.kind, "smpl", smpl_chunk(metadata, rate));
    put_chunk(tail, level.kind, "LIST", info_list(metadata, software));
    const std::vector<unsigned char> adtl = adtl_list(metadata);
    // Four bytes are the bare type "adtl", with no entry after it.
    if (adtl.size() > 4)
        put_chunk(tail, level.kind, "LIST", adtl);
    return tail;
}

// Writes tail after the last chunk and its padding (a missing pad byte is
// written with it); in W64 before the audio, which is moved up, since
// libsndfile takes a W64 file's data to run to its end. Then the container's
// size fields.
bool append_chunks(BYTE_SOURCE& file, const TOP_LEVEL& level, std::vector<unsigned char>& tail,
                   std::string& error) {
    const TOP_CHUNK* data = find_top_chunk(level, "data");
    std::uint64_t start = level.end;
    if (level.kind == RIFF_W64 && data != nullptr) {
        // The new chunks take the place of the data chunk's header. Being multiples of 8 bytes,
        // they leave the moved audio aligned.
        start = data->header;
        if (!move_up(file, start, tail.size()))
            return false;
    } else if (level.kind == RIFF_W64) {
        // A chunk must start at a multiple of 8: after an end at 45, 3 zeros come first.
        tail.insert(tail.begin(), static_cast<std::size_t>((8 - start % 8) % 8), 0);
    } else if (start % 2 != 0) {
        // An odd end means that the last chunk's pad byte is missing, and chunks start at even
        // offsets.
        tail.insert(tail.begin(), 0);
    }
    if (!write_bytes(file, start, tail.data(), tail.size()))
        return false;
    // After move_up the file is already longer than the end of tail; otherwise the write may have
    // made it longer. The larger of the two is the size in both cases.
    const std::uint64_t size = std::max(file.size, start + tail.size());
    file.size = size;
    unsigned char field[8];
    if (level.kind == RIFF_WAV) {
        // A WAV's size field has 32 bits and leaves out the first 8 bytes, so the largest file it
        // can describe has 4,294,967,303 bytes.
        if (size - 8 > UINT32_MAX) {
            error = "cannot add the markers: the file would be larger than a WAV can be";
            return false;
        }
        store_le(field, size - 8, 4);
        return write_bytes(file, 4, field, 4);
    }
    if (level.kind == RIFF_RF64) {
        // RF64 keeps its real size in the first 8 bytes of ds64's data, as a 64-bit number.
        store_le(field, size - 8, 8);
        return level.ds64 != 0 && write_bytes(file, level.ds64, field, 8);
    }
    // W64 counts the whole file, its first GUID and this field included, so nothing is subtracted.
    // The field follows the 16 bytes of that GUID.
    store_le(field, size, 8);
    return write_bytes(file, 16, field, 8);
}

} // namespace

bool finish_riff_markers(BYTE_SOURCE& file, int format, const FILE_METADATA& metadata,
                         const SOFTWARE_NAME& software, std::string& error) {
    // Other containers have nothing to add here: the file is left as it is, and that counts as
    // success.
    if (!riff_family(format))
        return true;
    TOP_LEVEL level;
    walk_chunks(file, level);
    // The fmt chunk supplies the output's sample rate, at byte 4 of its data, which smpl and the
    // coding history need.
    const TOP_CHUNK* fmt = find_top_chunk(level, "fmt ");
    unsigned char fmt_head[8];
    if (level.kind == NOT_RIFF || fmt == nullptr || fmt->size < 8 ||
        !read_bytes(file, fmt->payload, fmt_head, 8)) {
        error = "cannot add the markers: the finished file's chunks cannot be read";
        return false;
    }
    const int rate = static_cast<int>(chunk_le32(fmt_head + 4));
    // the chunks missing are found before any is changed
    std::vector<unsigned char> tail = missing_chunks(level, metadata, rate, software);
    // Emptied so that, after a failure, an empty error shows that no step gave a reason of its
    // own. errno is cleared likewise, so that an older failure is not reported.
    error.clear();
    errno = 0;
    // The patches use the offsets in level and must come first, as append_chunks may move the
    // audio. After a failure the file may already be changed in part.
    if (patch_in_place(file, level, metadata, software) && append_chunks(file, level, tail, error))
        return true;
    // the failed read or write's own reason (a full disk says so); a read
    // that found the file shorter than its chunks says none
    if (error.empty())
        error = std::string("cannot add the markers: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

bool finish_markers_on_fd(int fd, const MARKER_FINISH* context, std::string& error) {
    // The context and the metadata it points to are borrowed and must be there for the whole call.
    const MARKER_FINISH& finish = *context;
    // the output is open for writing only: the same file again, to read too
    const int both = reopen_to_read_and_write(fd);
    if (both < 0) {
        error = std::string("cannot add the markers: ") + std::strerror(errno);
        return false;
    }
    BYTE_SOURCE file{};
    // Stays true where regular_file_source does not take the output: it gets no markers, and that
    // is no error.
    bool done = true;
    if (regular_file_source(both, file))
        done = finish_riff_markers(file, finish.format, *finish.metadata, finish.software, error);
    // on the disk before the rename, as the rest of the file
    if (done && !flush_to_disk(both)) {
        error = std::string("cannot add the markers: ") + std::strerror(errno);
        done = false;
    }
    // Stands first in the condition so that the descriptor is closed after a failure too; its own
    // error is reported only when nothing failed before, which keeps the first reason. The
    // caller's fd is not closed here.
    if (close_fd(both) != 0 && done) {
        error = std::string("cannot add the markers: ") + std::strerror(errno);
        done = false;
    }
    return done;
}
