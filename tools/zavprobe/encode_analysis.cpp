// SPDX-License-Identifier: Zlib
#include "encode_analysis.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>

#include "audio_input.h"
#include "instance.h"
#include "matrix_decoder.h"
#include "mix_block.h"
#include "platform.h"
#include "spectrum.h"
#include "svg_plot.h"

namespace {

// Measures a stereo encoded file and puts the findings into words, a figure and a table.
// analyse_encoded comes first: it reads all the samples, walks them window by window for level,
// correlation and phase, then runs them through the matrix decoder to see where the power lands.
// It fills one ENCODE_ANALYSIS and leaves the samples with the caller, who can hand them to
// match_source to be compared with a fresh encoding of the source. analysis_report, analysis_plot
// and analysis_csv then work from that filled structure alone and open no file.
const char* const DECODED_NAME[DECODED_CHANNELS] = {"FL", "FR", "C", "LFE", "BL", "BR", "BC"};

// Takes a power, not an amplitude, hence the factor 10: 0.5 gives -3.01. Zero gives minus
// infinity, which the later steps test for with isfinite, so it must not be replaced by some low
// finite number.
double decibels(double power) {
    return power > 0.0 ? 10.0 * std::log10(power) : -HUGE_VAL;
}

// The test for finite values comes first, so silence never reaches the number format. The limit
// itself still prints as a number: -120.0 gives "-120.0" and -120.1 gives "-inf".
std::string decibel_text(double db) {
    if (!std::isfinite(db) || db < -120.0)
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// Sums over one stretch of frames (a window, or the whole file).
struct PAIR_SUMS {
    // Plain time-domain sums of samples on the +-1 scale. The sums below come from Hann-weighted
    // spectra in 16-bit steps instead. The two scales never meet in one ratio, so they need not
    // agree.
    double ll = 0.0, rr = 0.0, lr = 0.0;
    double cross = 0.0;      // the band's cross magnitudes |L||R|
    double weighted = 0.0;   // their sum weighted by |phase difference| in degrees
    double quadrature = 0.0; // the cross magnitudes 45 to 135 degrees apart
};

// The result lies between -1 and 1 whatever the levels: with right = -0.5 * left, ll = 1, rr =
// 0.25 and lr = -0.5, giving -0.5 / 0.5 = -1. A silent side would mean dividing by zero, so it
// yields NAN, which the report tests for.
double correlation_of(const PAIR_SUMS& s) {
    return s.ll > 0.0 && s.rr > 0.0 ? s.lr / std::sqrt(s.ll * s.rr) : NAN;
}

// The phase sums of one window of n frames (Hann-weighted), from bins low to
// high of its spectrum.
void add_phase(const std::int16_t* frames, std::int64_t n, int rate, PAIR_SUMS& s) {
    std::vector<double> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // The weight runs from 0 at the first frame to 1 at the middle one and back, so the cut
        // edges of the window do not smear strong tones over the neighbouring bins. Both sides get
        // the same weight, which leaves their phase difference alone.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(n));
        left[static_cast<std::size_t>(i)] = w * frames[2 * i];
        right[static_cast<std::size_t>(i)] = w * frames[2 * i + 1];
    }
    const std::vector<std::complex<double>> l = real_spectrum(left);
    const std::vector<std::complex<double>> r = real_spectrum(right);
    // The band limits are stated for 48000 Hz and move with the rate, so the band is a fixed
    // fraction of it. The rate cancels out of the bin number: a limit of 1000 Hz in a window of
    // 4800 frames is bin 100 at any rate.
    const double scale = rate / 48000.0;
    const auto low =
        static_cast<std::size_t>(std::ceil(PHASE_BAND_LOW * scale * static_cast<double>(n) / rate));
    // The lower limit is rounded up and the upper one down, so that only bins inside the band
    // count. The minimum keeps the index within the spectrum.
    const auto high =
        std::min(l.size() - 1,
                 static_cast<std::size_t>(PHASE_BAND_HIGH * scale * static_cast<double>(n) / rate));
    // Bin 0 is left out because the constant part of a signal has no phase beyond its sign. If a
    // short window has no bin between the limits, the loop does not run, the cross sum stays 0 and
    // the phase is later given as NAN.
    for (std::size_t k = std::max<std::size_t>(low, 1); k <= high; ++k) {
        // The product with the conjugate has the magnitude |L||R| and the angle of left minus
        // right, so one number gives both the weight and the phase difference of the bin.
        const std::complex<double> c = l[k] * std::conj(r[k]);
        const double magnitude = std::abs(c);
        if (magnitude <= 0.0)
            continue;
        // The sign is dropped, so a lead and a lag count alike: -90 and 90 degrees both become 90
        // instead of averaging to 0. The result runs from 0 to 180.
        const double degrees = std::abs(std::arg(c)) * 180.0 / std::numbers::pi;
        s.cross += magnitude;
        s.weighted += magnitude * degrees;
        if (degrees > 45.0 && degrees < 135.0)
            s.quadrature += magnitude;
    }
}

// The decode of the whole file: each output's power and the dominance
// windows.
void measure_decode(const std::vector<std::int16_t>& samples, std::int64_t frames,
                    std::int32_t mode, ENCODE_ANALYSIS& a) {
    // One decoder serves the whole file and must be given the blocks in order, as its output lags
    // its input by DECODER_LATENCY frames and so reaches across block borders.
    auto decoder = std::make_unique<MATRIX_DECODER>();
    init_decoder(*decoder, mode);
    constexpr std::int64_t BLOCK = 4096;
    std::vector<float> in(2 * BLOCK), out(DECODED_CHANNELS * BLOCK);
    double power[DECODED_CHANNELS] = {};
    DOMINANCE window;
    a.decode = STEM_MAP{};
    a.decode.mode = mode;
    a.decode.frames = frames;
    // silence after the file brings the decode of its end out
    const std::int64_t total = frames + DECODER_LATENCY;
    for (std::int64_t start = 0; start < total; start += BLOCK) {
        const std::int64_t n = std::min(BLOCK, total - start);
        // Input is interleaved left and right on the +-1 scale. Frames at or past the end of the
        // file are fed as zeros, and the check on start + i also keeps the index inside samples.
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                in[static_cast<std::size_t>(2 * i + c)] =
                    start + i < frames
                        ? static_cast<float>(
                              samples[static_cast<std::size_t>(2 * (start + i) + c)] / 32768.0)
                        : 0.0F;
        decode_block(*decoder, in.data(), out.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            // The first DECODER_LATENCY output frames are dropped and as many were added to total,
            // so exactly as many frames are measured as the file holds.
            if (start + i < DECODER_LATENCY)
                continue; // the decode of frames before the file's first
            const float* d = out.data() + static_cast<std::size_t>(i) * DECODED_CHANNELS;
            for (int k = 0; k < DECODED_CHANNELS; ++k) {
                const double p = static_cast<double>(d[k]) * d[k];
                power[k] += p;
                window.power[k] += p;
            }
            if (++window.filled == DOMINANCE_WINDOW)
                close_window(window, a.decode);
        }
    }
    // The file seldom ends on a window border. Without this the frames after the last full window
    // would be missing from the dominance figures.
    if (window.filled > 0)
        close_window(window, a.decode);
    double sum = 0.0;
    for (const double p : power)
        sum += p;
    // Shares are relative to the sum over all outputs, so the loudness of the file drops out:
    // powers of 3 and 1 with the rest silent give -1.2 and -6.0 dB. A wholly silent decode has no
    // sum to divide by and gets minus infinity throughout.
    for (int k = 0; k < DECODED_CHANNELS; ++k)
        a.decoded_share_db[k] = sum > 0.0 ? decibels(power[k] / sum) : -HUGE_VAL;
}

// Reads up to frames frames into block as 16-bit steps; returns the frames
// read. A file of floating-point samples is read on the +-1 scale: a sample
// times 32768, rounded, held within the 16-bit range (libsndfile's own reading
// of such a file as shorts takes 1.0 as one step), so a 16-bit encoding
// stored as floats reads back as its own steps.
sf_count_t read_steps(SNDFILE* file, bool floating, std::vector<double>& scratch,
                      std::int16_t* block, sf_count_t frames) {
    if (!floating)
        return sf_readf_short(file, block, frames);
    // The caller owns scratch and passes the same one for each block, so its memory is used again
    // instead of being allocated per read.
    scratch.resize(static_cast<std::size_t>(frames) * 2);
    const sf_count_t n = sf_readf_double(file, scratch.data(), frames);
    for (sf_count_t i = 0; i < 2 * n; ++i) {
        const double v = scratch[static_cast<std::size_t>(i)] * 32768.0;
        // NaN has to go first, since neither the clamp nor the rounding gives it a usable value.
        // The clamp comes before the cast to keep the value in range: 0.5 becomes 16384, while 1.0
        // becomes 32768 and is held at 32767.
        const double held = std::isnan(v) ? 0.0 : std::clamp(v, -32768.0, 32767.0);
        block[i] = static_cast<std::int16_t>(std::lround(held));
    }
    return n;
}

} // namespace

// On success the caller owns the returned file and must close it with sf_close. On failure the
// result is null and error holds a message that starts with the path.
SNDFILE* open_encoded(const std::string& path, SF_INFO& info, std::string& error) {
    FILE_STATUS st;
    if (path == "-" || (path_status(path, st) && st.kind == FILE_FOLDER)) {
        error = path + (path == "-" ? ": standard input is not read; name the encoded file"
                                    : ": is a folder; name the encoded file in it");
        return nullptr;
    }
    // opened by its UTF-8 name on every system, then handed to libsndfile
    const int fd = open_to_read(path);
    // SF_TRUE hands the descriptor to libsndfile, so sf_close on the file closes it too and the
    // caller must not close it separately.
    SNDFILE* file = fd >= 0 ? sf_open_fd(fd, SFM_READ, &info, SF_TRUE) : nullptr;
    if (file == nullptr)
        error = path + ": " +
                (fd >= 0 ? std::string(sf_strerror(nullptr))
                         : "System error : " + std::string(std::strerror(errno)) + ".");
    return file;
}

// The file must be stereo, which the caller checks beforehand: block has room for two samples a
// frame, and more channels would write past its end. On a short file the result is false, but
// samples keeps the frames that were read.
bool read_encoded_samples(SNDFILE* file, const SF_INFO& info, const std::string& path,
                          std::vector<std::int16_t>& samples, std::string& error) {
    // read in blocks, the samples growing with what the file holds: a header
    // may announce far more frames than there are
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    constexpr sf_count_t BLOCK = 65536;
    std::vector<std::int16_t> block(static_cast<std::size_t>(BLOCK) * 2);
    std::vector<double> scratch;
    samples.clear();
    while (static_cast<sf_count_t>(samples.size() / 2) < info.frames) {
        const sf_count_t held = static_cast<sf_count_t>(samples.size() / 2);
        // No more is asked for than the header still leaves open, so samples can never grow past
        // info.frames and the comparison after the loop can only find too few.
        const sf_count_t got =
            read_steps(file, floating, scratch, block.data(), std::min(BLOCK, info.frames - held));
        // A read that brings nothing ends the loop. Otherwise a file shorter than its header says
        // would keep it running for ever.
        if (got <= 0)
            break;
        samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
    }
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    if (frames == info.frames)
        return true;
    error = path + ": is damaged or cut short: it decodes only to frame " + std::to_string(frames) +
            " of the " + std::to_string(info.frames) + " frames its header announces" +
            (sf_error(file) != SF_ERR_NO_ERROR ? " (" + std::string(sf_strerror(file)) + ")"
                                               : std::string());
    return false;
}

// If the file cannot be opened, a is left as it was; after that it is reset, and a later failure
// leaves it only partly filled. Use a and samples only when the result is true.
bool analyse_encoded(const std::string& path, std::int32_t mode, ENCODE_ANALYSIS& a,
                     std::vector<std::int16_t>& samples, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = open_encoded(path, info, error);
    if (file == nullptr)
        return false;
    a = ENCODE_ANALYSIS{};
    a.label = path_name(file_path(path).filename());
    a.rate = info.samplerate;
    // This has to come before any reading, because the read buffers are sized for two channels and
    // the read loop runs towards info.frames.
    if (info.channels != 2 || info.frames <= 0 || info.frames == SF_COUNT_MAX) {
        error = path + (info.channels != 2 ? ": has " + std::to_string(info.channels) +
                                                 " channels; an encoding is stereo"
                                           : std::string(": holds no frames of known count"));
        sf_close(file);
        return false;
    }
    const bool read = read_encoded_samples(file, info, path, samples, error);
    a.frames = static_cast<std::int64_t>(samples.size() / 2);
    sf_close(file);
    if (!read)
        return false;

    PAIR_SUMS whole;
    // The lower limit of 1 matters for very low sample rates, where the integer division gives 0
    // and the loop below would never advance.
    const std::int64_t window = std::max(1, a.rate / ANALYSIS_WINDOWS_PER_SECOND);
    for (std::int64_t start = 0; start < a.frames; start += window) {
        // The last window may be shorter. Its levels are divided by its own n, so it is not shown
        // as quieter for being short.
        const std::int64_t n = std::min(window, a.frames - start);
        const std::int16_t* f = samples.data() + 2 * start;
        PAIR_SUMS s;
        for (std::int64_t i = 0; i < n; ++i) {
            const double l = f[2 * i] / 32768.0;
            const double r = f[2 * i + 1] / 32768.0;
            s.ll += l * l;
            s.rr += r * r;
            s.lr += l * r;
            for (int c = 0; c < 2; ++c) {
                // Widened to int before taking the magnitude, as that of -32768 is 32768, which 16
                // bits cannot hold. The peak can therefore be 32768, exactly 0 dBFS.
                const int v = f[2 * i + c];
                a.peak[c] = std::max(a.peak[c], std::abs(v));
                a.full_scale[c] += v >= 32767 || v <= -32767 ? 1 : 0;
            }
        }
        // Shorter windows are not put through the spectrum. Their phase sums stay 0, so they get
        // NAN for phase while level and correlation are still measured.
        if (n >= 64)
            add_phase(f, n, a.rate, s);
        a.window_rms_db[0].push_back(decibels(s.ll / static_cast<double>(n)));
        a.window_rms_db[1].push_back(decibels(s.rr / static_cast<double>(n)));
        a.window_correlation.push_back(correlation_of(s));
        // a side below -80 dBFS has no phase worth the name
        const double floor = 1e-8 * static_cast<double>(n);
        const bool heard = s.ll > floor && s.rr > floor;
        // NAN is pushed rather than nothing, so that all the window lists stay equally long and
        // one index means the same window in each. The table relies on this.
        a.window_phase.push_back(heard && s.cross > 0.0 ? s.weighted / s.cross : NAN);
        a.window_quadrature.push_back(heard && s.cross > 0.0 ? s.quadrature / s.cross : NAN);
        // The raw sums are added up, not the per-window results, so loud windows weigh more: a
        // cross sum of 9 at 90 degrees and one of 1 at 0 degrees give a mean of 81, not 45.
        whole.ll += s.ll;
        whole.rr += s.rr;
        whole.lr += s.lr;
        whole.cross += s.cross;
        whole.weighted += s.weighted;
        whole.quadrature += s.quadrature;
    }
    for (int c = 0; c < 2; ++c)
        a.rms_db[c] = decibels((c == 0 ? whole.ll : whole.rr) / static_cast<double>(a.frames));
    a.correlation = correlation_of(whole);
    a.mean_phase = whole.cross > 0.0 ? whole.weighted / whole.cross : NAN;
    a.quadrature = whole.cross > 0.0 ? whole.quadrature / whole.cross : NAN;
    measure_decode(samples, a.frames, mode, a);
    return true;
}

// The result is false only if the source cannot be opened or read. A source at another rate is no
// failure: the result is true, compared stays unset and why_not gives the reason, so check
// compared before using the counts.
bool match_source(const std::string& source, const std::vector<std::int16_t>& samples, int rate,
                  SOURCE_MATCH& match, std::string& error) {
    match = SOURCE_MATCH{};
    AUDIO_INPUT input{};
    // 0 is a valid descriptor, so -1 marks that nothing is open yet. close_input is also called
    // when open_input fails.
    input.fd = -1;
    if (!open_input(source.c_str(), nullptr, input, error)) {
        error = source + ": " + error;
        close_input(input);
        return false;
    }
    if (input.info.samplerate != rate) {
        match.why_not = "the source is at " + std::to_string(input.info.samplerate) +
                        " Hz and the encoding at " + std::to_string(rate) +
                        " Hz (made with --rate?): not compared";
        close_input(input);
        return true;
    }
    match.compared = true;
    // A single encoder takes all blocks in order from its initial state, as the comparison is
    // exact to the step and starts at the first frame.
    auto encoder = std::make_unique<ENCODER_INSTANCE>();
    init_instance(*encoder);
    MIX_STORAGE mix;
    init_mix_storage(mix, input.block_frames);
    std::vector<std::int16_t> encoded(static_cast<std::size_t>(input.block_frames) * 2);
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    for (;;) {
        // Negative means a failed read, 0 the end of the source, and anything else the number of
        // frames now in mix.
        const std::int32_t n = read_input_block(input, mix, error);
        if (n < 0) {
            error = source + ": " + error;
            close_input(input);
            return false;
        }
        if (n == 0)
            break;
        encode_mix_block(encoder->context, mix_buffers(mix), n, encoded.data());
        for (std::int32_t i = 0; i < n; ++i) {
            // source_frames still holds the count before this block, so this is the frame's place
            // in the whole file. Past the file's end only the comparison stops: the source is read
            // on so that its full length is known for the report.
            const std::int64_t at = match.source_frames + i;
            if (at >= frames)
                break;
            // The larger difference of the two sides stands for the frame, so a frame that differs
            // on both sides counts once.
            int difference = 0;
            for (int c = 0; c < 2; ++c)
                difference =
                    std::max(difference, std::abs(encoded[static_cast<std::size_t>(2 * i + c)] -
                                                  samples[static_cast<std::size_t>(2 * at + c)]));
            if (difference > 0) {
                ++match.differing;
                // A negative first means that no difference has been seen yet, so only the
                // earliest one is kept.
                if (match.first < 0)
                    match.first = at;
                match.largest = std::max(match.largest, difference);
            }
        }
        match.source_frames += n;
    }
    close_input(input);
    return true;
}

namespace {

// The report's line on the source: whether the file is its encoding, or
// where and how far they differ.
std::string source_match_text(const ENCODE_ANALYSIS& a, const SOURCE_MATCH& match,
                              const std::string& source) {
    char line[512];
    std::string text;
    if (!match.compared) {
        text += "source " + source + ": " + match.why_not + "\n";
    } else if (match.differing == 0 && match.source_frames == a.frames) {
        text += "source " + source +
                ": the file is the encoding of it, frame for frame (as zavenc makes it "
                "without --gain, --loop or --rate)\n";
    } else {
        // Only frames that both hold were compared, so the shorter length is the total to quote:
        // 1000 frames against a source of 900 gives 900.
        const long long shared = std::min(a.frames, match.source_frames);
        // the frames both hold the same, and only the lengths differ
        if (match.differing == 0)
            std::snprintf(line, sizeof line,
                          ": the file's first %lld frame%s the encoding of it, frame for "
                          "frame;",
                          shared, shared == 1 ? " is" : "s are");
        else
            std::snprintf(line, sizeof line,
                          ": the file differs from its encoding in %lld of %lld frames, first "
                          "at frame %lld, by up to %d steps;",
                          static_cast<long long>(match.differing), shared,
                          static_cast<long long>(match.first), match.largest);
        // The text must be taken out of line here, before the next snprintf overwrites it. The
        // source name is joined as a string, so a long path is not cut by the fixed buffer.
        text += "source " + source + line;
        std::snprintf(line, sizeof line,
                      " the file has %lld frames against the source's %lld (made with --gain, "
                      "--loop or --channels?)\n",
                      static_cast<long long>(a.frames),
                      static_cast<long long>(match.source_frames));
        text += line;
    }
    return text;
}

} // namespace

// match may be null when there is no source to compare with; source is then not used.
std::string analysis_report(const ENCODE_ANALYSIS& a, const SOURCE_MATCH* match,
                            const std::string& source) {
    char line[512];
    std::string text;
    std::snprintf(line, sizeof line, " %lld frame%s at %d Hz (%.3f s)\n",
                  static_cast<long long>(a.frames), a.frames == 1 ? "" : "s", a.rate,
                  static_cast<double>(a.frames) / a.rate);
    text += a.label + ":" + line;
    const char* side[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c) {
        // The peak is an amplitude, hence 20 times the logarithm: 16384 prints as -6.0. A peak of
        // 0 gives minus infinity, which decibel_text prints as "-inf".
        std::snprintf(line, sizeof line,
                      "%-6s peak %s dBFS (%d), RMS %s dBFS, %lld samples at full scale\n", side[c],
                      decibel_text(20.0 * std::log10(a.peak[c] / 32768.0)).c_str(), a.peak[c],
                      decibel_text(a.rms_db[c]).c_str(), static_cast<long long>(a.full_scale[c]));
        text += line;
    }
    const double balance = a.rms_db[0] - a.rms_db[1];
    // Below 0.05 dB the figure would print as 0.0, so it is put in words instead. A silent side
    // has a level of minus infinity, which makes the difference not finite and leads to the last
    // branch.
    if (std::isfinite(balance) && std::abs(balance) < 0.05)
        std::snprintf(line, sizeof line, "balance: left and right equally loud\n");
    else if (std::isfinite(balance))
        std::snprintf(line, sizeof line, "balance: left %.1f dB %s than right\n", std::abs(balance),
                      balance >= 0.0 ? "louder" : "quieter");
    else
        std::snprintf(line, sizeof line, "balance: one side is silent\n");
    text += line;
    if (std::isnan(a.correlation))
        std::snprintf(line, sizeof line,
                      "correlation of left and right: none (a side is silent)\n");
    else
        std::snprintf(line, sizeof line,
                      "correlation of left and right: %.2f (1 the same, 0 unrelated, -1 "
                      "opposite)\n",
                      a.correlation);
    text += line;
    // The limits are scaled by the rate just as in add_phase, so the band printed is the one
    // measured. Change both together.
    std::snprintf(line, sizeof line,
                  "phase difference from %.0f to %.0f Hz: ", PHASE_BAND_LOW * a.rate / 48000.0,
                  PHASE_BAND_HIGH * a.rate / 48000.0);
    text += line;
    // Testing mean_phase is enough for quadrature as well, since both are NAN under the same
    // condition, a cross sum of 0.
    if (std::isnan(a.mean_phase))
        std::snprintf(line, sizeof line,
                      "none (a side is silent in that band, or the file is too short)\n");
    else
        std::snprintf(line, sizeof line,
                      "%.0f degrees on average; %.0f%% of it 45 to 135 degrees apart, as back "
                      "channels are encoded\n",
                      a.mean_phase, 100.0 * a.quadrature);
    text += line;
    text += std::string("decoded (") + (a.decode.mode == DECODE_PASSIVE ? "passive" : "active") +
            " decoder), each output's share of the decoded power in dB:";
    for (int k = 0; k < DECODED_CHANNELS; ++k)
        text += std::string(" ") + DECODED_NAME[k] + " " + decibel_text(a.decoded_share_db[k]);
    text += "\n";
    if (match != nullptr)
        text += source_match_text(a, *match, source);
    return text;
}

PLOT_FIGURE analysis_plot(const ENCODE_ANALYSIS& a) {
    PLOT_FIGURE figure;
    figure.title = "Levels, correlation and phase of an encoding over time";
    const double seconds = static_cast<double>(a.frames) / a.rate;
    // Tick spacing grows with the length to keep the axis readable: 250 s gives ceil(2.5) * 10 =
    // 30 s, 21 s gives 10 s, 5 s gives 1 s and 1.5 s gives 0.1 s.
    const double step =
        seconds > 20.0 ? std::ceil(seconds / 100.0) * 10.0 : (seconds > 2.0 ? 1.0 : 0.1);
    // The axis is at least one step long, so a very short file still gets a usable range.
    const PLOT_AXIS time = linear_axis(0.0, std::fmax(seconds, step), step, "Time (s)");
    const double window = 1.0 / ANALYSIS_WINDOWS_PER_SECOND;
    auto series = [&](const std::vector<double>& values, const char* label, const char* colour,
                      double floor) {
        PLOT_SERIES s;
        s.label = label;
        s.color = colour;
        s.width = 1.5;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Each point sits in the middle of its window, whereas the table gives the window's
            // start.
            s.x.push_back((static_cast<double>(i) + 0.5) * window);
            // Finite values under the floor are lifted to the edge of the panel, so -95 is drawn
            // at -90. Silence and missing values become NAN, so they are not drawn as if they were
            // a measured level at the floor.
            s.y.push_back(std::isfinite(values[i]) ? std::fmax(floor, values[i]) : NAN);
        }
        return s;
    };
    PLOT_PANEL levels;
    levels.title = "RMS level in windows of a tenth of a second";
    levels.x = time;
    levels.y = linear_axis(-90.0, 0.0, 10.0, "Level (dBFS)");
    levels.series.push_back(series(a.window_rms_db[0], "left", "#1f5fbf", -90.0));
    levels.series.push_back(series(a.window_rms_db[1], "right", "#e06c00", -90.0));
    PLOT_PANEL together;
    together.title = "Correlation of left and right";
    together.x = time;
    together.y = linear_axis(-1.0, 1.0, 0.5, "Correlation");
    together.series.push_back(series(a.window_correlation, "correlation", "#2e8b57", -1.0));
    PLOT_PANEL phase;
    phase.title = "Phase difference of left and right, " +
                  std::to_string(static_cast<int>(PHASE_BAND_LOW * a.rate / 48000.0)) + " to " +
                  std::to_string(static_cast<int>(PHASE_BAND_HIGH * a.rate / 48000.0)) + " Hz";
    phase.x = time;
    phase.y = linear_axis(0.0, 180.0, 45.0, "|Phase difference| (degrees)");
    phase.shades.push_back({true, 45.0, 135.0, "#f2ecd9", "back content: 45 to 135"});
    phase.series.push_back(series(a.window_phase, "power-weighted mean", "#8e44ad", 0.0));
    figure.panels = {levels, together, phase};
    figure.caption.push_back(a.label + ": " + std::to_string(a.frames) + " frames at " +
                             std::to_string(a.rate) +
                             " Hz. Front content lies near 0 degrees, back content near 90;");
    figure.caption.push_back("no point where a window is silent.");
    return figure;
}

std::string analysis_csv(const ENCODE_ANALYSIS& a) {
    std::string csv =
        "window_start_s,left_rms_db,right_rms_db,correlation,phase_deg,quadrature_share\n";
    // One row per window, with the correlation list setting the count for all columns. Windows
    // without a phase print as not-a-number, so whatever reads the table must accept that as well
    // as "-inf".
    for (std::size_t i = 0; i < a.window_correlation.size(); ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "%.4f,%s,%s,%.4f,%.2f,%.4f\n",
                      static_cast<double>(i) / ANALYSIS_WINDOWS_PER_SECOND,
                      decibel_text(a.window_rms_db[0][i]).c_str(),
                      decibel_text(a.window_rms_db[1][i]).c_str(), a.window_correlation[i],
                      a.window_phase[i], a.window_quadrature[i]);
        csv += line;
    }
    return csv;
}
