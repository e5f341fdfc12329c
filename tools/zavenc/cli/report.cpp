// SPDX-License-Identifier: Zlib
#include "report.h"

#include <FLAC/format.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "info.h"
#include "plan.h"
#include "platform.h"
#include "temporary_name.h"

namespace {

// The names the interruption renames, kept as plain text for the handler.
char interrupted_from[PATH_MAX + 64];
char interrupted_to[PATH_MAX + 64];
// Null until a temporary report is open, and again once close_report takes over, so with "-" or
// without --report the handler renames nothing.
std::FILE* interrupted_file = nullptr;

// Cuts name to room - 1 bytes, so that the terminator fits. room must be at least 1, or room - 1
// wraps round.
void copy_name(char* to, std::size_t room, const std::string& name) {
    const std::size_t n = std::min(name.size(), room - 1);
    std::memcpy(to, name.data(), n);
    to[n] = '\0';
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The digits go in unescaped, which is right only for text with nothing to escape, such as hex.
std::string hash_or_null(const std::string& hex) {
    return hex.empty() ? "null" : "\"" + hex + "\"";
}

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void civil_date(std::int64_t days, int& year, int& month, int& day) {
    // Counts from 1 March of year 0 instead, so that a leap day ends its year. Day 0 becomes
    // 719468: era 4, year_of_era 369, of_year 306, mp 10, which gives 1 January of 369 + 1600 + 1
    // = 1970.
    days += 719468;
    // Division truncates toward zero; taking 146096 off a negative count first makes it round
    // down, so that of_era stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * of_year + 2) / 153;
    day = static_cast<int>(of_year - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // calendar year: hence the 1 added below.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

std::string rfc3339(WALL_TIME time) {
    const std::int64_t micro =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Rounds down, so that fraction and of_day are not negative before 1970: micro -1 gives
    // seconds -1, fraction 999999, days -1 and of_day 86399, printed as
    // 1969-12-31T23:59:59.999999Z.
    const std::int64_t seconds = (micro >= 0 ? micro : micro - 999999) / 1000000;
    const std::int64_t fraction = micro - seconds * 1000000;
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t of_day = seconds - days * 86400;
    int year = 0, month = 0, day = 0;
    civil_date(days, year, month, day);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", year, month, day,
                  static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                  static_cast<int>(of_day % 60), static_cast<int>(fraction));
    return text;
}

std::string canonical_options(const OPTIONS& options, const JOB& job) {
    char text[64];
    std::snprintf(text, sizeof text, "\"0x%08x\"", static_cast<unsigned>(job.format));
    std::string json = std::string("{\"format\":") + text;
    // Seventeen significant digits tell any two doubles apart, so different gains never share a
    // text; 0.1 prints as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", options.gain);
    json += std::string(",\"gain\":") + text;
    json += ",\"rate\":" + (options.rate > 0 ? number(options.rate) : std::string("null"));
    std::string loop = "null";
    // A loop without a range is "file"; with one, each end keeps the unit it was given in, so a
    // start of 1.5 seconds and an end at frame 96000 give "1.5s:96000".
    if (options.loop && !options.have_loop_range) {
        loop = "\"file\"";
    } else if (options.loop) {
        const LOOP_RANGE& r = options.loop_range;
        auto end_text = [](bool in_seconds, double s, std::int64_t frames) {
            char t[40];
            if (in_seconds)
                std::snprintf(t, sizeof t, "%.17gs", s);
            else
                std::snprintf(t, sizeof t, "%lld", static_cast<long long>(frames));
            return std::string(t);
        };
        loop = "\"" + end_text(r.start_in_seconds, r.start_seconds, r.start) + ":" +
               end_text(r.end_in_seconds, r.end_seconds, r.end) + "\"";
    }
    json += ",\"loop\":" + loop;
    json += ",\"channels\":" + (options.have_speakers
                                    ? json_string(speaker_list_text(options.speakers, ','))
                                    : std::string("null"));
    json += std::string(",\"mix_input\":") + (options.mix_input ? "true" : "false");
    return json + "}";
}

std::string byte_versions(const OPTIONS& options, const JOB& job) {
    std::string json =
        "{\"zavenc\":\"" ZAV_VERSION "\",\"libsndfile\":" + json_string(sf_version_string());
    // A library is named only where it takes part, so that a new libsoxr leaves the object
    // unchanged for a job that does not resample.
    if ((job.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        json += ",\"libFLAC\":" + json_string(FLAC__VERSION_STRING);
    if (options.rate > 0)
        json += ",\"libsoxr\":" + json_string(soxr_version());
    return json + "}";
}

std::string temporary_beside(const std::string& path, const char* suffix) {
    // The name stays in path's own folder, so that the later rename does not cross file systems:
    // "out/a.json" gives "out/.a.json.HEX" and the suffix. Without a separator the folder part is
    // empty.
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // the brief name is ".HEX.zavenc-part"
    const std::string hex = new_temporary_names(base).brief.substr(1, 16);
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + base + "." + hex +
           suffix;
}

bool open_report(RUN_REPORT& report, const std::string& path, std::string& problem) {
    report.path = path;
    if (path == "-") {
        report.file = stdout;
        return true;
    }
    report.temp_path = temporary_beside(path, ".zavenc-report");
    report.file = open_stdio_file(report.temp_path, "wb");
    if (report.file == nullptr) {
        problem = std::string("cannot create the report: ") + std::strerror(errno);
        return false;
    }
    copy_name(interrupted_from, sizeof interrupted_from, report.temp_path);
    copy_name(interrupted_to, sizeof interrupted_to, path);
    // Set after both names are filled, since the handler reads them once this is not null.
    interrupted_file = report.file;
    return true;
}

void write_report_line(RUN_REPORT& report, const JOB& job, const OPTIONS& options,
                       const REPORT_LINE& line) {
    if (report.file == nullptr)
        return;
    std::string json = "{\"input\":" + (job.demo ? std::string("null") : json_string(job.input));
    json += ",\"input_sha256\":" + hash_or_null(line.input_sha256);
    json += ",\"output\":" + json_string(job.output);
    json += ",\"output_sha256\":" + hash_or_null(line.output_sha256);
    json += std::string(",\"status\":\"") + line.status + "\"";
    json += ",\"exit\":" + number(line.exit);
    json += ",\"message\":" + (line.message.empty() ? "null" : json_string(line.message));
    json += ",\"frames\":" + (job.frames >= 0 ? number(job.frames) : std::string("null"));
    json += ",\"clipped\":{\"input\":" + number(job.clipped_input) +
            ",\"output\":" + number(job.clipped_output) + "}";
    json += ",\"options\":" + canonical_options(options, job);
    json += ",\"version\":" + byte_versions(options, job);
    json += ",\"started\":\"" + rfc3339(line.started) + "\"";
    json += ",\"finished\":\"" + rfc3339(line.finished) + "\"}\n";
    // The line is built before the lock is taken, so workers wait for each other only while one is
    // written out.
    const std::lock_guard<std::mutex> hold(report.lock);
    std::fputs(json.c_str(), report.file);
    // The handler renames without flushing, so a line still in the stdio buffer would be missing
    // from FILE.
    std::fflush(report.file);
}

bool close_report(RUN_REPORT& report, std::string& problem) {
    if (report.file == nullptr)
        return true;
    const std::lock_guard<std::mutex> hold(report.lock);
    if (report.file == stdout) {
        report.file = nullptr;
        return std::fflush(stdout) == 0;
    }
    // From here the renaming is this function's alone; the handler finds null and leaves the file
    // where it is.
    interrupted_file = nullptr;
    bool good = std::fflush(report.file) == 0 && flush_to_disk(fileno(report.file));
    // Kept before fclose can change errno. fclose runs even after a failed flush, so that the
    // handle is released, but its own error counts only when nothing failed earlier.
    int error = errno;
    if (std::fclose(report.file) != 0 && good) {
        good = false;
        error = errno;
    }
    report.file = nullptr;
    if (good) {
        std::error_code failed;
        // Reached only when flush, sync and close all succeeded, so an earlier FILE is replaced by
        // a complete report or not at all.
        std::filesystem::rename(file_path(report.temp_path), file_path(report.path), failed);
        if (!failed) {
            sync_folder(folder_of(report.path));
            return true;
        }
        error = failed.value();
    }
    std::error_code ignored;
    std::filesystem::remove(file_path(report.temp_path), ignored);
    problem = std::string("cannot write the report: ") + std::strerror(error);
    return false;
}

// Takes no lock: the interrupted thread may hold the report's, and waiting for it here would never
// end.
void close_report_on_interruption() {
    if (interrupted_file == nullptr)
        return;
    // each line was flushed as it was written
    const int ignored = std::rename(interrupted_from, interrupted_to);
    (void)ignored;
}
