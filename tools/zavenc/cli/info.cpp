// SPDX-License-Identifier: Zlib
#include "info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio_input.h"
#include "coefs.h"
#include "console.h"
#include "loop_range.h"
#include "metadata.h"
#include "metadata_bounds.h"
#include "riff_markers.h"
#include "safe_output.h"
#include "stream_extent.h"

// Empty when the file states its layout or has at most two channels. With name_layout the text
// reads "...; SOURCE, LAYOUT, is assumed", without it "...; SOURCE is assumed"; input_warnings
// leaves the layout out, as describe and describe_json give it separately.
std::string assumed_layout_note(const AUDIO_INPUT& input, bool name_layout) {
    if (!input.layout_assumed || input.info.channels <= 2)
        return {};
    const std::string layout = name_layout ? ", " + layout_text(input.speakers) + "," : "";
    return std::string("no channel map in the file; ") + input.layout_source + layout +
           " is assumed";
}

namespace {

// The mask selects what is named: SF_FORMAT_TYPEMASK the container, SF_FORMAT_SUBMASK the sample
// encoding. The query needs no open file, hence the null handle, and a value libsndfile does not
// know comes out as "?".
std::string format_name(int format, int mask) {
    SF_FORMAT_INFO info{};
    info.format = format & mask;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "?";
    return info.name;
}

// In the order of input.route.source: describe and describe_json index both with the same k, so
// reordering one alone would mislabel the routing.
const char* const INPUT_NAMES[STREAM_CHANNELS] = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC"};

// SF_LOOP_NONE and unknown values both give "no". The JSON "mode" uses these words too, so a
// change here reaches programs that read it.
const char* loop_mode_name(int mode) {
    switch (mode) {
    case SF_LOOP_FORWARD:
        return "forward";
    case SF_LOOP_BACKWARD:
        return "backward";
    case SF_LOOP_ALTERNATING:
        return "alternating";
    default:
        return "no";
    }
}

// The warning for a stream that stops near frame cut_at (stream_cut_at).
std::string cut_warning(const AUDIO_INPUT& input, std::int64_t cut_at) {
    // For cut_at 66150 in a file of 132300 frames at 44100 Hz this gives "1.5 s of the 3.000 s".
    // The casts keep the division from dropping the fraction.
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f s of the %.3f s",
                  static_cast<double>(cut_at) / input.info.samplerate,
                  static_cast<double>(input.info.frames) / input.info.samplerate);
    return "damaged or cut short: it decodes only to about frame " + std::to_string(cut_at) + " (" +
           seconds + " its header announces); encoding it fails there";
}

// The warnings about an input, each a sentence without the file's name.
//   cut_at: in, where its stream stops (stream_cut_at), -1 where it is whole
std::vector<std::string> input_warnings(const AUDIO_INPUT& input, std::int64_t cut_at) {
    // The text and the JSON both take their warnings from here, so a new one added here appears in
    // both. Warnings about metadata positions are not among them; they come from
    // read_carried_metadata.
    const SF_INFO& info = input.info;
    std::vector<std::string> warnings;
    if (cut_at >= 0)
        warnings.push_back(cut_warning(input, cut_at));
    // Channels are counted from 1 in messages, so index 0 is reported as channel 1.
    for (std::size_t i = 0; i < input.speakers.size(); ++i)
        if (input.speakers[i] == SPEAKER_SKIP)
            warnings.push_back("channel " + std::to_string(i + 1) + " is left out");
    if (std::string note = assumed_layout_note(input, false); !note.empty())
        warnings.push_back(note);
    // 48000 Hz itself gives no warning, only rates above it.
    if (info.samplerate > 48000)
        warnings.push_back("at " + std::to_string(info.samplerate) + " Hz " +
                           high_rate_note(info.samplerate));
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        warnings.push_back("the length of an MPEG file is an estimate");
    return warnings;
}

// The input's metadata as zavenc carries it: read bounded, its loops and cues
// that name frames the file does not have left out, each named in invalid.
void read_carried_metadata(const AUDIO_INPUT& input, FILE_METADATA& m,
                           std::vector<std::string>& invalid) {
    // The order matters: libsndfile's metadata first, then what the file's own chunks add, and the
    // position check last, so that it covers loops and cues from both.
    read_metadata(input.file, m);
    BYTE_SOURCE bytes{};
    // When the descriptor gives no byte source, m keeps just what libsndfile read.
    if (regular_file_source(input.fd, bytes))
        read_riff_markers(bytes, m); // what libsndfile does not read of RF64 and W64
    drop_invalid_positions(m, input_frames(input), invalid);
}

// The container an output would have (-t's, WAV by default) and the metadata
// of the input it would leave out: what a header of at most 64 KiB cannot
// hold (left_out, taken out of m), then what the container does not keep
// (dropped); false when -t names no container.
bool output_drops(const AUDIO_INPUT& input, FILE_METADATA& m, const OPTIONS& options, int& format,
                  std::vector<std::string>& left_out, std::vector<std::string>& dropped) {
    // The made-up name supplies the default container: without -t its .wav ending decides. No such
    // file is created here.
    std::string ignored;
    if (!output_format("out.wav", options.type, format, ignored))
        return false;
    // This must run before the prediction: what it takes out of m is then not listed a second time
    // as dropped. The caller's m is changed by it.
    fit_header_budget(format, m, left_out);
    predict_dropped_metadata(format, input.info.samplerate, m, dropped);
    return true;
}

// A fixed-size text field of the file, bounded and escaped for printing.
std::string escaped_field(const char* field, std::size_t size) {
    // Such a field may fill its whole width with no terminating zero, so the size has to come
    // along; callers pass sizeof of the array itself.
    return escape_text(field_text(field, size));
}

// Whether a cue text is said by its cue's line already: a label that is the
// cue's name.
bool text_is_cue_name(const CUE_TEXT& t, const FILE_METADATA& m) {
    // kind is compared as four bytes, not as a C string. Notes and regions are ruled out here, so
    // they are listed even if their text equals the cue's name.
    if (std::memcmp(t.kind, "labl", 4) != 0)
        return false;
    // indx is signed in libsndfile and cue_id unsigned, hence the cast: an id of 4294967295 is
    // stored as -1 and still matches. The first cue with the id decides; a label whose cue is
    // absent returns false and is therefore still listed.
    for (const SF_CUE_POINT& cue : m.cues)
        if (static_cast<std::uint32_t>(cue.indx) == t.cue_id)
            return field_text(cue.name, sizeof cue.name) == t.text;
    return false;
}

// A cue text's kind as --info names it.
const char* cue_text_name(const CUE_TEXT& t) {
    // Whatever is neither "note" nor "ltxt" is called a label.
    return std::memcmp(t.kind, "note", 4) == 0   ? "note"
           : std::memcmp(t.kind, "ltxt", 4) == 0 ? "region"
                                                 : "label";
}

// The loop --loop would prepare.
LOOP_RANGE prepared_loop(const AUDIO_INPUT& input, const FILE_METADATA& m, const OPTIONS& options) {
    // Each source that is absent is passed as null: the range given with the option, and the
    // file's instrument loops. The frame count may be negative, which means the length is unknown.
    return choose_loop(options.have_loop_range ? &options.loop_range : nullptr,
                       input.info.samplerate, m.has_instrument ? &m.instrument : nullptr,
                       input_frames(input));
}

// The file's loops, markers, bext and tags, the loop --loop would prepare, and
// what an output in the container of -t (WAV by default) would leave out.
void describe_metadata(const AUDIO_INPUT& input, const OPTIONS& options) {
    FILE_METADATA m{};
    std::vector<std::string> invalid;
    read_carried_metadata(input, m, invalid);
    for (const std::string& note : invalid)
        std::printf("  warning:  %s\n", note.c_str());
    // has_instrument is tested first, and the limit of 16 is the size of libsndfile's loops array,
    // so a larger loop_count cannot lead past its end.
    for (int i = 0; m.has_instrument && i < m.instrument.loop_count && i < 16; ++i) {
        const auto& loop = m.instrument.loops[i];
        // A count of 0 stands for a loop without end; 3 prints as "3 times".
        const std::string times =
            loop.count == 0 ? "endless" : std::to_string(loop.count) + " times";
        std::printf("  loop:     frames %u:%u, %s, %s (base note %d)\n", loop.start, loop.end,
                    loop_mode_name(loop.mode), times.c_str(), m.instrument.basenote);
    }
    // The comma is printed only when the cue has a name, so a nameless cue shows just its frame.
    for (const SF_CUE_POINT& cue : m.cues)
        std::printf("  cue:      frame %u%s%s\n", cue.sample_offset, cue.name[0] != 0 ? ", " : "",
                    escaped_field(cue.name, sizeof cue.name).c_str());
    // The time reference is stored as two 32-bit halves: high 1 and low 5 give 4294967301. The
    // high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    if (m.broadcast != nullptr)
        std::printf(
            "  bext:     \"%s\" from \"%s\", time reference %llu\n",
            escaped_field(m.broadcast->description, sizeof m.broadcast->description).c_str(),
            escaped_field(m.broadcast->originator, sizeof m.broadcast->originator).c_str(),
            static_cast<unsigned long long>(m.broadcast->time_reference_high) << 32 |
                m.broadcast->time_reference_low);
    // libsndfile's string kinds do not start at 0, so SF_STR_FIRST is subtracted to index
    // m.strings. Empty strings are passed over.
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (!m.strings[kind - SF_STR_FIRST].empty())
            std::printf("  %-9s \"%s\"\n", (std::string(string_kind_name(kind)) + ":").c_str(),
                        escape_text(m.strings[kind - SF_STR_FIRST]).c_str());
    // the INFO tags that no string kind names (IKEY, ITCH, ...), and the cue
    // texts that are not a cue's name
    for (const INFO_TAG& tag : m.riff.info)
        if (!info_tag_is_mapped(tag.id))
            std::printf("  tag:      %s \"%s\"\n",
                        escape_text(std::string(tag.id, sizeof tag.id)).c_str(),
                        escape_text(tag.text).c_str());
    // Labels already shown on their cue's line are skipped, so the same words do not appear twice.
    for (const CUE_TEXT& t : m.riff.texts) {
        if (text_is_cue_name(t, m))
            continue;
        std::string what = std::string(cue_text_name(t)) + " of cue " + std::to_string(t.cue_id);
        // Only a region carries a length and a purpose. The purpose is a fixed-size code, so its
        // size is given rather than relying on a terminating zero.
        if (std::memcmp(t.kind, "ltxt", 4) == 0)
            what += ", " + count_text(t.length, "frame") + " (" +
                    escape_text(std::string(t.purpose, sizeof t.purpose)) + ")";
        std::printf("  text:     %s: \"%s\"\n", what.c_str(), escape_text(t.text).c_str());
    }
    // The loop is chosen before output_drops runs, since that call takes items out of m and the
    // choice depends on the instrument in m.
    const LOOP_RANGE loop = prepared_loop(input, m, options);
    if (loop.end < 0)
        std::printf("  --loop:   frames %lld:? (the file states no length; --loop=START:END gives "
                    "the end)\n",
                    static_cast<long long>(loop.start));
    else
        std::printf("  --loop:   frames %lld:%lld\n", static_cast<long long>(loop.start),
                    static_cast<long long>(loop.end));
    // This comes after the lines above because output_drops shortens m, and those lines show what
    // the file itself holds. With no known container there is nothing to compare, so the function
    // ends.
    int format = 0;
    std::vector<std::string> left_out, dropped;
    if (!output_drops(input, m, options, format, left_out, dropped))
        return;
    for (const std::string& item : m.riff.unread)
        std::printf("  note:     left out, since zavenc reads at most 1 MiB of a LIST: %s\n",
                    escape_text(item).c_str());
    for (const std::string& item : left_out)
        std::printf("  note:     left out, since %s: %s\n", header_limit_text(format),
                    item.c_str());
    // Dropped items share one line, joined by commas, while each item in left_out has a line of
    // its own.
    std::string list;
    for (const std::string& item : dropped)
        list += (list.empty() ? "" : ", ") + item;
    if (!list.empty())
        std::printf("  note:     a %s output leaves out the %s\n",
                    format_name(format, SF_FORMAT_TYPEMASK).c_str(), list.c_str());
}

// Prints one input to standard output, general lines first and metadata last. The name is escaped
// because a file name may hold control characters that would act on the terminal.
void describe(const std::string& name, const AUDIO_INPUT& input, const OPTIONS& options,
              std::int64_t cut_at) {
    const SF_INFO& info = input.info;
    std::printf("%s:\n", escape_text(name).c_str());
    std::printf("  format:   %s, %s\n", format_name(info.format, SF_FORMAT_TYPEMASK).c_str(),
                format_name(info.format, SF_FORMAT_SUBMASK).c_str());
    std::printf("  rate:     %d Hz\n", info.samplerate);
    // A negative count means the length is not known, so no seconds are worked out. 96000 frames
    // at 48000 Hz print as 2.000 s.
    const std::int64_t frames = input_frames(input);
    if (frames >= 0)
        std::printf("  length:   %s (%.3f s)\n", count_text(frames, "frame").c_str(),
                    static_cast<double>(frames) / info.samplerate);
    else
        std::printf("  length:   unknown (a stream)\n");
    std::printf("  layout:   %s, from %s\n", layout_text(input.speakers).c_str(),
                input.layout_source);
    if (const char* aside = layout_aside(input.speakers); aside != nullptr)
        std::printf("  note:     %s\n", aside);
    // source is a channel index from 0, or negative for an input that gets silence. A source of 2
    // at k = 0 prints as "input FL  <- channel 3", followed by the name of speakers[2].
    for (int k = 0; k < STREAM_CHANNELS; ++k) {
        const int source = input.route.source[k];
        if (source >= 0)
            std::printf("  input %-3s <- channel %d (%s)\n", INPUT_NAMES[k], source + 1,
                        speaker_name(input.speakers[static_cast<std::size_t>(source)]));
        else
            std::printf("  input %-3s <- silence\n", INPUT_NAMES[k]);
    }
    for (const std::string& warning : input_warnings(input, cut_at))
        std::printf("  warning:  %s\n", warning.c_str());
    describe_metadata(input, options);
}

// --info --json: the same description as one JSON document, built from the
// same records and the same helpers as the text above.

std::string json_list(const std::vector<std::string>& items) {
    // Items must already be JSON, since they are joined as they stand: "1" and "2" give "[1, 2]".
    // A size above 1 means something follows the bracket, so the next item needs a comma.
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", " : "") + item;
    return out + "]";
}

// An object of the "key": value pairs, values already JSON.
std::string json_object(const std::vector<std::pair<const char*, std::string>>& fields) {
    // Fields keep the order given, and repeated keys are not merged, so callers must pass distinct
    // ones. Keys are quoted here, but a text value has to go through json_string first. No fields
    // give "{}".
    std::string out = "{";
    for (const auto& [key, value] : fields)
        out += (out.size() > 1 ? ", " : "") + json_string(key) + ": " + value;
    return out + "}";
}

// The 64-bit parameter keeps unsigned 32-bit fields, such as a cue's sample_offset, from turning
// negative.
std::string json_number(std::int64_t value) {
    return std::to_string(value);
}

// Quotes and escapes each item, then joins them; an empty vector gives "[]".
std::string json_strings(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    for (const std::string& item : items)
        quoted.push_back(json_string(item));
    return json_list(quoted);
}

// The input's length in seconds, the shortest figure that reads back as the
// same double; null where the length is not known.
std::string seconds_json(std::int64_t frames, int rate) {
    // The buffer starts as "null" and stays so for a negative frame count.
    char seconds[40] = "null";
    if (frames >= 0) {
        const double value = static_cast<double>(frames) / rate;
        // Tries more digits until the text reads back as the same double; 17 are enough for any
        // finite one. For 66150 frames at 44100 Hz one digit gives "2", which differs, and two
        // give "1.5". A value of 100 stops at "1e+02", which is valid JSON.
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(seconds, sizeof seconds, "%.*g", digits, value);
            if (std::strtod(seconds, nullptr) == value)
                break;
        }
    }
    return seconds;
}

std::string loops_json(const FILE_METADATA& m) {
    std::vector<std::string> loops;
    // The same limits as in describe_metadata. Here a count of 0 stays a number, where the text
    // output says "endless".
    for (int i = 0; m.has_instrument && i < m.instrument.loop_count && i < 16; ++i) {
        const auto& loop = m.instrument.loops[i];
        loops.push_back(json_object({{"start", json_number(loop.start)},
                                     {"end", json_number(loop.end)},
                                     {"mode", json_string(loop_mode_name(loop.mode))},
                                     {"count", json_number(loop.count)},
                                     {"base_note", json_number(m.instrument.basenote)}}));
    }
    return json_list(loops);
}

std::string cues_json(const FILE_METADATA& m) {
    std::vector<std::string> cues;
    // The name goes through field_text and not escaped_field, because json_string does its own
    // escaping and a second one would alter the text. A nameless cue keeps its "label" key with an
    // empty string.
    for (const SF_CUE_POINT& cue : m.cues)
        cues.push_back(
            json_object({{"frame", json_number(cue.sample_offset)},
                         {"label", json_string(field_text(cue.name, sizeof cue.name))}}));
    return json_list(cues);
}

std::string bext_json(const FILE_METADATA& m) {
    // A file without the chunk gives null rather than an object of empty fields, so the two cases
    // can be told apart.
    if (m.broadcast == nullptr)
        return "null";
    const BROADCAST_INFO& b = *m.broadcast;
    return json_object(
        {{"description", json_string(field_text(b.description, sizeof b.description))},
         {"originator", json_string(field_text(b.originator, sizeof b.originator))},
         {"time_reference",
          json_number(static_cast<std::int64_t>(
              static_cast<std::uint64_t>(b.time_reference_high) << 32 | b.time_reference_low))}});
}

std::string tags_json(const FILE_METADATA& m) {
    // An object keyed by string_kind_name. Empty strings get no key, so a file without tags gives
    // "{}".
    std::vector<std::pair<const char*, std::string>> tags;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (!m.strings[kind - SF_STR_FIRST].empty())
            tags.emplace_back(string_kind_name(kind), json_string(m.strings[kind - SF_STR_FIRST]));
    return json_object(tags);
}

// The INFO tags that no libsndfile string names (IKEY, ITCH, ...).
std::string info_tags_json(const FILE_METADATA& m) {
    // A list of id and text pairs, so two tags with the same id both survive, which an object's
    // keys would not allow.
    std::vector<std::string> info_tags;
    for (const INFO_TAG& tag : m.riff.info)
        if (!info_tag_is_mapped(tag.id))
            info_tags.push_back(
                json_object({{"id", json_string(std::string(tag.id, sizeof tag.id))},
                             {"text", json_string(tag.text)}}));
    return json_list(info_tags);
}

// The cues' notes and region texts (the labels that name cues are in cues).
std::string cue_texts_json(const FILE_METADATA& m) {
    std::vector<std::string> texts;
    for (const CUE_TEXT& t : m.riff.texts) {
        if (text_is_cue_name(t, m))
            continue;
        std::vector<std::pair<const char*, std::string>> fields = {
            {"kind", json_string(cue_text_name(t))}, {"cue", json_number(t.cue_id)}};
        // "frames" and "purpose" are present only for a region, so a reader must not expect them
        // on notes and labels.
        if (std::memcmp(t.kind, "ltxt", 4) == 0) {
            fields.emplace_back("frames", json_number(t.length));
            fields.emplace_back("purpose", json_string(std::string(t.purpose, sizeof t.purpose)));
        }
        fields.emplace_back("text", json_string(t.text));
        texts.push_back(json_object(fields));
    }
    return json_list(texts);
}

// One input's entry: what describe prints, as JSON.
std::string describe_json(const std::string& name, const AUDIO_INPUT& input, const OPTIONS& options,
                          std::int64_t cut_at) {
    const SF_INFO& info = input.info;
    FILE_METADATA m{};
    std::vector<std::string> warnings = input_warnings(input, cut_at), invalid;
    read_carried_metadata(input, m, invalid);
    // Metadata warnings join the general ones in a single list, after them.
    warnings.insert(warnings.end(), invalid.begin(), invalid.end());
    const std::int64_t frames = input_frames(input);
    std::vector<std::string> speakers;
    for (SPEAKER speaker : input.speakers)
        speakers.push_back(speaker_name(speaker));
    const char* layout = layout_name(input.speakers);
    const char* aside = layout_aside(input.speakers);
    std::vector<std::pair<const char*, std::string>> routing;
    for (int k = 0; k < STREAM_CHANNELS; ++k) {
        const int source = input.route.source[k];
        // Channels count from 1 as in the text output, and an input that gets silence is null.
        routing.emplace_back(INPUT_NAMES[k], source >= 0 ? json_number(source + 1) : "null");
    }
    const LOOP_RANGE loop = prepared_loop(input, m, options);
    int format = 0;
    std::vector<std::string> left_out, dropped;
    const bool known = output_drops(input, m, options, format, left_out, dropped);
    // If -t names no container, output_drops has returned before filling either list, so "items"
    // is empty and "container" is null.
    left_out.insert(left_out.end(), dropped.begin(), dropped.end()); // all it leaves out
    // Each of these keys is written whatever the input holds, with null or an empty list or object
    // where there is nothing to say, so a reader can rely on finding them.
    return json_object(
        {{"file", json_string(name)},
         {"format", json_string(format_name(info.format, SF_FORMAT_TYPEMASK))},
         {"encoding", json_string(format_name(info.format, SF_FORMAT_SUBMASK))},
         {"rate", json_number(info.samplerate)},
         {"channels", json_number(info.channels)},
         {"frames", frames >= 0 ? json_number(frames) : "null"},
         {"decodes_to", cut_at >= 0 ? json_number(cut_at) : "null"},
         {"seconds", seconds_json(frames, info.samplerate)},
         {"layout", layout != nullptr ? json_string(layout) : "null"},
         {"layout_note", aside != nullptr ? json_string(aside) : "null"},
         {"speakers", json_strings(speakers)},
         {"layout_source", json_string(input.layout_source)},
         {"routing", json_object(routing)},
         {"loops", loops_json(m)},
         {"cues", cues_json(m)},
         {"bext", bext_json(m)},
         {"tags", tags_json(m)},
         {"info_tags", info_tags_json(m)},
         {"cue_texts", cue_texts_json(m)},
         {"loop_range", json_object({{"start", json_number(loop.start)},
                                     {"end", loop.end >= 0 ? json_number(loop.end) : "null"}})},
         {"output_drops",
          json_object(
              {{"container", known ? json_string(format_name(format, SF_FORMAT_TYPEMASK)) : "null"},
               {"items", json_strings(left_out)}})},
         {"warnings", json_strings(warnings)}});
}

} // namespace

namespace {

void append_escape(std::string& out, unsigned code) {
    char text[16]; // room for any unsigned, though a code point takes four digits
    std::snprintf(text, sizeof text, "\\u%04x", code);
    out += text;
}

} // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x80) { // a control character, DEL included
            append_escape(out, byte);
            ++i;
        } else {
            unsigned code = 0;
            const std::size_t length = utf8_sequence(text, i, code);
            // No valid sequence starts at this byte, so it alone becomes U+FFFD and reading
            // resumes at the next one. Stepping by length would add 0 and loop forever.
            if (length == 0) {
                append_escape(out, 0xFFFD);
                ++i;
                continue;
            }
            if (code >= 0x10000) {
                append_escape(out, 0xD800 + ((code - 0x10000) >> 10));
                append_escape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                append_escape(out, code);
            }
            i += length;
        }
    }
    return out + "\"";
}

// The filters are fixed relative to the sample rate, so their corner in Hz moves with it: 80 Hz at
// 44100 Hz becomes about 174 Hz at 96000 Hz.
std::string high_rate_note(int rate) {
    char corner[32];
    std::snprintf(corner, sizeof corner, "%.0f", FILTER_CORNER * rate);
    return std::string("the encoder's 80 Hz filters (at 44.1 kHz) sit at ") + corner +
           " Hz; --rate 48000 encodes at the game's mix rate";
}

// Goes through all jobs even after a failure. status only ever changes to EXIT_INPUT, so one bad
// input marks the whole run although later ones succeed.
int describe_inputs(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options) {
    int status = EXIT_DONE;
    std::vector<std::string> entries, failed;
    for (const auto& job : jobs) {
        if (job->demo)
            continue;
        AUDIO_INPUT input{};
        // The braces above set fd to 0, which is a real descriptor, standard input; -1 marks it as
        // not open.
        input.fd = -1;
        std::string problem;
        const std::string name = display_name(job->input, false);
        if (!open_input(job->input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        input, problem, options.mix_input)) {
            // The problem goes to standard error in both modes, and into failed so that the JSON
            // document names the input too.
            report(name, problem);
            status = EXIT_INPUT;
            failed.push_back(
                json_object({{"file", json_string(name)}, {"problem", json_string(problem)}}));
            continue;
        }
        // a stream that stops short is described, and the run fails as its
        // encoding would
        const std::int64_t cut_at = stream_cut_at(input);
        if (cut_at >= 0)
            status = EXIT_INPUT;
        // Text is printed input by input, but JSON entries are collected, since together they must
        // form one document.
        if (options.json)
            entries.push_back(describe_json(name, input, options, cut_at));
        else
            describe(name, input, options, cut_at);
        // Closed only after the description, which still reads metadata through input.file and
        // input.fd.
        close_input(input);
    }
    if (options.json) {
        // Each entry starts on its own indented line and the closing bracket follows on another;
        // with no entries the array is "[]".
        std::string list;
        for (const std::string& entry : entries)
            list += std::string(list.empty() ? "\n    " : ",\n    ") + entry;
        std::printf("{\n  \"inputs\": [%s%s],\n  \"failed\": %s\n}\n", list.c_str(),
                    entries.empty() ? "" : "\n  ", json_list(failed).c_str());
    }
    std::fflush(stdout);
    return status;
}
