// SPDX-License-Identifier: Zlib
#include "metadata.h"

#include "loop_range.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "memory_file.h"
#include "riff_markers.h"
#include "sound_file.h"
#include "terminal_text.h"

namespace {

// libsndfile's cue list: a count and then that many points, its size chosen
// by the caller (SF_CUES_VAR). Held here in 32-bit words so that the points
// are aligned as the library expects.
struct CUE_LIST {
    std::vector<std::uint32_t> words;
    void* data() { return words.data(); }
    int bytes() const { return static_cast<int>(words.size() * sizeof(std::uint32_t)); }
};
static_assert(alignof(SF_CUE_POINT) <= alignof(std::uint32_t));
static_assert(offsetof(SF_CUES, cue_points) == sizeof(std::uint32_t));

// Puts a terminator at the end of the text in a fixed-size field, the last
// byte when the text fills it.
void terminate_field(char* field, std::size_t size) {
    field[strnlen(field, size - 1)] = '\0';
}

CUE_LIST cue_list(std::size_t count) {
    CUE_LIST list;
    list.words.assign(1 + (count * sizeof(SF_CUE_POINT) + 3) / 4, 0);
    return list;
}

std::uint64_t rescaled(std::uint64_t position, int from_rate, int to_rate) {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(position) * to_rate / static_cast<double>(from_rate)));
}

} // namespace

std::string field_text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

void read_metadata(SNDFILE* file, FILE_METADATA& metadata) {
    metadata.instrument = SF_INSTRUMENT{};
    metadata.has_instrument = sf_command(file, SFC_GET_INSTRUMENT, &metadata.instrument,
                                         sizeof metadata.instrument) == SF_TRUE;
    metadata.cues.clear();
    std::uint32_t count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count) == SF_TRUE && count > 0) {
        CUE_LIST list = cue_list(count);
        if (sf_command(file, SFC_GET_CUE, list.data(), list.bytes()) == SF_TRUE) {
            const std::uint32_t got = std::min(count, list.words[0]);
            metadata.cues.resize(got);
            std::memcpy(metadata.cues.data(), list.words.data() + 1, got * sizeof(SF_CUE_POINT));
            // AIFF markers arrive with their frame in sample_offset alone; a
            // WAV cue holds it in both
            for (SF_CUE_POINT& cue : metadata.cues) {
                if (cue.position == 0)
                    cue.position = cue.sample_offset;
                // libsndfile fills the name with as many bytes as the label
                // has, up to the whole field and then without a terminator
                terminate_field(cue.name, sizeof cue.name);
            }
        }
    }
    metadata.broadcast = std::make_unique<BROADCAST_INFO>();
    std::memset(metadata.broadcast.get(), 0, sizeof(BROADCAST_INFO));
    if (sf_command(file, SFC_GET_BROADCAST_INFO, metadata.broadcast.get(),
                   sizeof(BROADCAST_INFO)) != SF_TRUE)
        metadata.broadcast.reset();
    if (metadata.broadcast != nullptr) {
        // its text fields are fixed-size and need no terminator; the coding
        // history is as long as its size says, within its buffer
        BROADCAST_INFO& b = *metadata.broadcast;
        b.coding_history_size = static_cast<std::uint32_t>(
            strnlen(b.coding_history,
                    std::min<std::size_t>(b.coding_history_size, CODING_HISTORY_BYTES - 1)));
        std::memset(b.coding_history + b.coding_history_size, 0,
                    CODING_HISTORY_BYTES - b.coding_history_size);
    }
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const char* text = sf_get_string(file, kind);
        metadata.strings[kind - SF_STR_FIRST] =
            text != nullptr ? std::string(text, strnlen(text, MAX_TAG_BYTES)) : "";
    }
}

void rescale_positions(FILE_METADATA& metadata, int from_rate, int to_rate, std::int64_t frames) {
    if (from_rate == to_rate || from_rate <= 0)
        return;
    // the last frame a position may name, and one past it for a loop's end
    const std::uint64_t limit =
        frames > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), UINT32_MAX)
                   : UINT32_MAX;
    for (int i = 0; i < metadata.instrument.loop_count && i < 16; ++i) {
        auto& loop = metadata.instrument.loops[i];
        const LOOP_RANGE moved = rescale_loop_range(frame_range(loop.start, loop.end), from_rate,
                                                    to_rate, static_cast<std::int64_t>(limit));
        loop.start = static_cast<std::uint32_t>(moved.start);
        loop.end = static_cast<std::uint32_t>(moved.end);
    }
    for (SF_CUE_POINT& cue : metadata.cues) {
        cue.position = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(rescaled(cue.position, from_rate, to_rate), limit - 1));
        cue.sample_offset = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(rescaled(cue.sample_offset, from_rate, to_rate), limit - 1));
    }
    if (metadata.broadcast != nullptr) {
        BROADCAST_INFO& b = *metadata.broadcast;
        const std::uint64_t reference =
            static_cast<std::uint64_t>(b.time_reference_high) << 32 | b.time_reference_low;
        const std::uint64_t moved = rescaled(reference, from_rate, to_rate);
        b.time_reference_low = static_cast<std::uint32_t>(moved);
        b.time_reference_high = static_cast<std::uint32_t>(moved >> 32);
    }
    rescale_cue_texts(metadata.riff, from_rate, to_rate);
}

void write_metadata(SNDFILE* file, int format, const FILE_METADATA& metadata,
                    std::vector<std::string>& dropped) {
    dropped.clear();
    // libsndfile's AIFF writer keeps markers only in a file without an
    // instrument chunk, and never writes the instrument chunk itself
    const bool aiff = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    if (metadata.has_instrument && aiff) {
        dropped.push_back(metadata.instrument.loop_count > 0 ? "loop points (instrument chunk)"
                                                             : "instrument chunk");
    } else if (metadata.has_instrument) {
        SF_INSTRUMENT instrument = metadata.instrument;
        if (sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE)
            dropped.push_back(instrument.loop_count > 0 ? "loop points (instrument chunk)"
                                                        : "instrument chunk");
    }
    if (!metadata.cues.empty()) {
        CUE_LIST list = cue_list(metadata.cues.size());
        list.words[0] = static_cast<std::uint32_t>(metadata.cues.size());
        std::memcpy(list.words.data() + 1, metadata.cues.data(),
                    metadata.cues.size() * sizeof(SF_CUE_POINT));
        if (sf_command(file, SFC_SET_CUE, list.data(), list.bytes()) != SF_TRUE)
            dropped.push_back("cue markers");
    }
    if (metadata.broadcast != nullptr) {
        // libsndfile takes a record no larger than what it holds: the fixed
        // fields and the coding history's own length
        BROADCAST_INFO copy = *metadata.broadcast;
        copy.coding_history_size =
            std::min<std::uint32_t>(copy.coding_history_size, CODING_HISTORY_BYTES);
        const auto size =
            static_cast<int>(offsetof(BROADCAST_INFO, coding_history) + copy.coding_history_size);
        if (sf_command(file, SFC_SET_BROADCAST_INFO, &copy, size) != SF_TRUE)
            dropped.push_back("broadcast extension (bext)");
    }
    // FLAC and Ogg hold tags as Vorbis comments, which are UTF-8 by
    // definition; libsndfile's FLAC writer frees a comment twice when libFLAC
    // refuses one that is not, so such a tag is left out before it gets there
    const int type = format & SF_FORMAT_TYPEMASK;
    const bool vorbis_comments = type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const std::string& text = metadata.strings[kind - SF_STR_FIRST];
        if (text.empty())
            continue;
        if (vorbis_comments && !valid_utf8(text))
            dropped.push_back(std::string(string_kind_name(kind)) + " (not UTF-8)");
        else if (sf_set_string(file, kind, text.c_str()) != 0)
            dropped.push_back(string_kind_name(kind));
    }
}

namespace {

bool same_loops(const SF_INSTRUMENT& a, const SF_INSTRUMENT& b) {
    if (a.loop_count != b.loop_count)
        return false;
    for (int i = 0; i < a.loop_count && i < 16; ++i)
        if (a.loops[i].start != b.loops[i].start || a.loops[i].end != b.loops[i].end)
            return false;
    return true;
}

void add_once(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

void check_written_metadata(const FILE_METADATA& wanted, const FILE_METADATA& found,
                            std::vector<std::string>& dropped) {
    if (wanted.has_instrument && wanted.instrument.loop_count > 0 &&
        (!found.has_instrument || !same_loops(wanted.instrument, found.instrument)))
        add_once(dropped, "loop points (instrument chunk)");
    else if (wanted.has_instrument && !found.has_instrument)
        add_once(dropped, "instrument chunk");
    if (!wanted.cues.empty()) {
        bool positions = found.cues.size() == wanted.cues.size();
        bool labels = positions;
        for (std::size_t i = 0; positions && i < wanted.cues.size(); ++i) {
            positions = wanted.cues[i].sample_offset == found.cues[i].sample_offset;
            labels = labels && std::strcmp(wanted.cues[i].name, found.cues[i].name) == 0;
        }
        if (!positions)
            add_once(dropped, "cue markers");
        else if (!labels)
            add_once(dropped, "cue marker labels");
    }
    if (wanted.broadcast != nullptr && found.broadcast == nullptr)
        add_once(dropped, "broadcast extension (bext)");
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const std::string name = string_kind_name(kind);
        // a tag write_metadata left out names itself with its reason
        const bool said = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& d) {
            return d.compare(0, name.size() + 2, name + " (") == 0;
        });
        if (!said && !wanted.strings[kind - SF_STR_FIRST].empty() &&
            found.strings[kind - SF_STR_FIRST].empty())
            add_once(dropped, name);
    }
}

void predict_dropped_metadata(int format, int rate, const FILE_METADATA& metadata,
                              std::vector<std::string>& dropped) {
    SF_VIRTUAL_IO& io = MEMORY_FILE_IO;
    MEMORY_FILE memory;
    std::string reason;
    SNDFILE* file = open_memory_output(memory, format, rate, reason);
    if (file == nullptr)
        return;
    write_metadata(file, format, metadata, dropped);
    const std::int16_t silence[2 * 16] = {};
    sf_writef_short(file, silence, 16);
    sf_close(file);
    // and what zavenc adds to the finished file itself
    BYTE_SOURCE bytes = memory_file_source(memory);
    std::string ignored;
    finish_riff_markers(bytes, format, metadata, SOFTWARE_NAME{"zavenc", "zavenc"}, ignored);
    memory.position = 0;
    SF_INFO read_info{};
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        // no header to say what it holds: read as it was written
        read_info.format = format;
        read_info.channels = 2;
        read_info.samplerate = rate;
    }
    file = open_sound_virtual(io, SFM_READ, read_info, &memory, reason);
    if (file == nullptr)
        return;
    FILE_METADATA found{};
    read_metadata(file, found);
    sf_close(file);
    check_written_metadata(metadata, found, dropped);
    // what libsndfile does not read back from the chunks zavenc writes itself
    dropped.erase(
        std::remove_if(dropped.begin(), dropped.end(),
                       [&](const std::string& item) { return riff_markers_hold(format, item); }),
        dropped.end());
}
