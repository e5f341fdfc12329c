// SPDX-License-Identifier: Zlib
#include "binaural.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Turns the measured responses of each speaker's direction into tables and convolves the decoded
// channels with them into two ears, either sample by sample or a part at a time through the FFT.
// init_binaural has to succeed before render_binaural or init_binaural_fast is called; the latter
// copies what it needs, so the BINAURAL is not read again by the fast rendering. Each renderer
// keeps its past input in its own struct between calls, so successive calls continue one stream
// and may use blocks of any size.
struct SOFA_CLOSER {
    MYSOFA_EASY* easy;
    ~SOFA_CLOSER() {
        if (easy != nullptr)
            mysofa_close(easy);
    }
};

std::string sofa_problem(int code) {
    switch (code) {
    case MYSOFA_INVALID_FORMAT:
        return "not a SOFA file of head-related impulse responses";
    case MYSOFA_UNSUPPORTED_FORMAT:
        return "a SOFA convention libmysofa does not read";
    case MYSOFA_NO_MEMORY:
        return "out of memory";
    case MYSOFA_READ_ERROR:
        return "cannot read it";
    case MYSOFA_INVALID_ATTRIBUTES:
        return "its attributes are invalid";
    case MYSOFA_INVALID_DIMENSIONS:
        return "its dimensions are invalid";
    case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED:
    case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED:
    case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED:
    case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
    case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
    case MYSOFA_INVALID_RECEIVER_POSITIONS:
    case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED:
        return "a layout of responses libmysofa does not read";
    default:
        return "cannot read it (libmysofa error " + std::to_string(code) + ")";
    }
}

} // namespace

bool sofa_responses(const std::string& path, int rate, double azimuth, std::vector<float>& left,
                    std::vector<float>& right, std::string& error) {
    int length = 0, code = 0;
    // Owned from here on, so every return closes the handle; the destructor also runs after a
    // failed open, hence its null test.
    SOFA_CLOSER sofa{mysofa_open(path.c_str(), static_cast<float>(rate), &length, &code)};
    if (sofa.easy == nullptr || code != MYSOFA_OK) {
        // A null handle with an OK code is reported as a read error.
        error = path + ": " + sofa_problem(code == MYSOFA_OK ? MYSOFA_READ_ERROR : code);
        return false;
    }
    // The measurements' own distance, so that the nearest one is found by
    // direction.
    const float* p = sofa.easy->hrtf->SourcePosition.values;
    const double radius = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // x points ahead and y to the left: azimuth 90 gives (0, radius), and -30 gives y = -radius /
    // 2, on the right.
    const double a = azimuth * std::numbers::pi / 180.0;
    std::vector<float> ir[2] = {std::vector<float>(static_cast<std::size_t>(length)),
                                std::vector<float>(static_cast<std::size_t>(length))};
    float delay[2] = {0.0f, 0.0f};
    mysofa_getfilter_float(sofa.easy, static_cast<float>(radius * std::cos(a)),
                           static_cast<float>(radius * std::sin(a)), 0.0f, ir[0].data(),
                           ir[1].data(), &delay[0], &delay[1]);
    std::vector<float>* out[2] = {&left, &right};
    std::size_t longest = 0;
    for (int ear = 0; ear < 2; ++ear) {
        // The delay comes in seconds: 0.0005 s at 48000 Hz becomes 24 leading zeros.
        const double samples = std::round(static_cast<double>(delay[ear]) * rate);
        // The finite test comes before the cast, since converting a NaN or an infinity to an
        // integer is undefined. Negative delays give no lead, and the cap bounds the allocation.
        const std::size_t lead = std::isfinite(samples) && samples > 0.0
                                     ? static_cast<std::size_t>(std::min(samples, 1000.0))
                                     : 0;
        out[ear]->assign(lead, 0.0f);
        out[ear]->insert(out[ear]->end(), ir[ear].begin(), ir[ear].end());
        longest = std::max(longest, out[ear]->size());
    }
    // Padding goes at the end, so the difference in onset between the ears survives: leads of 10
    // and 40 before 256 taps give 266 and 296, both then 296.
    longest = std::min<std::size_t>(longest, BINAURAL_MAX_TAPS);
    for (std::vector<float>* o : out)
        o->resize(longest, 0.0f);
    return true;
}

// b is written only after every direction has been read, so a failure leaves it as it was.
bool init_binaural(BINAURAL& b, const std::string& path, int rate, std::string& error) {
    std::vector<float> response[DECODED_CHANNELS][2];
    std::size_t taps = 0;
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        const double azimuth = BINAURAL_AZIMUTH[c == DECODED_LFE ? DECODED_CENTER : c];
        if (!sofa_responses(path, rate, azimuth, response[c][0], response[c][1], error))
            return false;
        taps = std::max(taps, response[c][0].size());
    }
    // With no taps the history would have no slot to write to.
    if (taps == 0) {
        error = path + ": its responses are empty";
        return false;
    }
    b.taps = static_cast<std::int32_t>(taps);
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        for (int ear = 0; ear < 2; ++ear) {
            // Directions can differ in length through their delays. The padding must precede the
            // reversal: the zeros then meet the oldest inputs, and tap 0 stays last.
            response[c][ear].resize(taps, 0.0f);
            b.reversed[c][ear].assign(response[c][ear].rbegin(), response[c][ear].rend());
        }
        b.history[c].assign(2 * taps, 0.0f);
    }
    b.position = 0;
    return true;
}

void render_binaural(BINAURAL& b, const float* decoded, float* stereo, std::int64_t count) {
    const std::int32_t taps = b.taps;
    for (std::int64_t i = 0; i < count; ++i) {
        b.position = b.position + 1 == taps ? 0 : b.position + 1;
        double ear[2] = {0.0, 0.0};
        for (int c = 0; c < DECODED_CHANNELS; ++c) {
            float* h = b.history[c].data();
            const float x = decoded[i * DECODED_CHANNELS + c];
            h[b.position] = x;
            // With 4 taps and position 1, slots 1 and 5 are written and the window is slots 2 to
            // 5; at position 3 it is 4 to 7, the end of the buffer.
            h[b.position + taps] = x;
            // oldest first: the taps inputs up to the newest at position + taps
            const float* window = h + b.position + 1;
            for (int e = 0; e < 2; ++e) {
                const float* r = b.reversed[c][e].data();
                double sum = 0.0;
                // The last element of r is tap 0 and meets the newest input.
                for (std::int32_t k = 0; k < taps; ++k)
                    sum += static_cast<double>(r[k]) * window[k];
                ear[e] += sum;
            }
        }
        stereo[2 * i] = static_cast<float>(ear[0]);
        stereo[2 * i + 1] = static_cast<float>(ear[1]);
    }
}

void init_binaural_fast(BINAURAL_FAST& f, const BINAURAL& b) {
    init_fft(f.fft);
    // Rounded up: 513 taps in parts of 512 need 2. The cut at BINAURAL_MAX_TAPS keeps this within
    // BINAURAL_MAX_PARTS.
    f.parts = (b.taps + BINAURAL_PART - 1) / BINAURAL_PART;
    f.newest = 0;
    f.filled = 0;
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < f.parts; ++k) {
                COMPLEX* h = f.response[c][e][k];
                // The upper half stays zero, leaving room for the full convolution of two parts
                // without wrapping around.
                for (int n = 0; n < FFT_SIZE; ++n) {
                    const int t = k * BINAURAL_PART + n; // tap of the response
                    // b holds each response reversed in time
                    h[n] = {n < BINAURAL_PART && t < b.taps ? b.reversed[c][e][b.taps - 1 - t]
                                                            : 0.0,
                            0.0};
                }
                forward_fft(f.fft, h);
            }
    for (auto& channel : f.spectra)
        for (auto& part : channel)
            for (COMPLEX& v : part)
                v = {0.0, 0.0};
    for (auto& channel : f.input)
        for (float& v : channel)
            v = 0.0f;
    // This silence is what the first BINAURAL_PART frames output.
    for (auto& frame : f.ready)
        frame[0] = frame[1] = 0.0f;
    for (auto& side : f.overlap)
        for (float& v : side)
            v = 0.0f;
}

namespace {

// One part of input collected: its spectra, the ears' convolution, the next
// part's output.
void convolve_part(BINAURAL_FAST& f) {
    // Stepping backwards overwrites the oldest spectrum and puts the input of k parts ago at
    // newest + k: with 3 parts, going from 0 to 2 makes slots 2, 0, 1 the ages 0, 1, 2.
    f.newest = f.newest == 0 ? f.parts - 1 : f.newest - 1;
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        COMPLEX* x = f.spectra[c][f.newest];
        for (int n = 0; n < FFT_SIZE; ++n)
            x[n] = {n < BINAURAL_PART ? f.input[c][n] : 0.0f, 0.0};
        forward_fft(f.fft, x);
    }
    for (int e = 0; e < 2; ++e) {
        COMPLEX* y = f.ear[e];
        for (int n = 0; n < FFT_SIZE; ++n)
            y[n] = {0.0, 0.0};
        for (int c = 0; c < DECODED_CHANNELS; ++c)
            for (int k = 0; k < f.parts; ++k) {
                // part k of the response meets the input of k parts ago
                const COMPLEX* x = f.spectra[c][(f.newest + k) % f.parts];
                const COMPLEX* h = f.response[c][e][k];
                for (int n = 0; n < FFT_SIZE; ++n) {
                    // Products are summed as spectra, so one inverse transform per ear serves all
                    // speakers and parts.
                    y[n].re += x[n].re * h[n].re - x[n].im * h[n].im;
                    y[n].im += x[n].re * h[n].im + x[n].im * h[n].re;
                }
            }
        inverse_fft(f.fft, y);
        for (int n = 0; n < BINAURAL_PART; ++n) {
            // The old tail must be added before the next line replaces it with this part's.
            f.ready[n][e] = static_cast<float>(y[n].re + f.overlap[e][n]);
            f.overlap[e][n] = static_cast<float>(y[n + BINAURAL_PART].re);
        }
    }
}

} // namespace

void render_binaural_fast(BINAURAL_FAST& f, const float* decoded, float* stereo,
                          std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // Output is taken before the input is stored, because the last frame of a part makes
        // convolve_part overwrite ready.
        stereo[2 * i] = f.ready[f.filled][0];
        stereo[2 * i + 1] = f.ready[f.filled][1];
        for (int c = 0; c < DECODED_CHANNELS; ++c)
            f.input[c][f.filled] = decoded[i * DECODED_CHANNELS + c];
        // A partly filled part waits for the next call: from empty, 1500 frames in parts of 512
        // run two convolutions and leave 476 collected.
        if (++f.filled == BINAURAL_PART) {
            f.filled = 0;
            convolve_part(f);
        }
    }
}
