// SPDX-License-Identifier: Zlib
// zavdec --headphones: the encoding of broadband noise on the back left,
// decoded and rendered through the default responses, must come from behind
// and to the left. To the left: the left ear louder (level difference) and
// earlier (time difference). Behind: level and time differences alone cannot
// tell 110 degrees from its front mirror image at 70 degrees (both lie on the
// same cone around the ears' axis); the ear's spectrum can, since the pinna
// and the head filter sound from behind differently, so the left ear's
// spectrum must match the response measured at 110 degrees better than the
// one at 70.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "binaural.h"
#include "separation.h"
#include "zavdec_test_support.h"

namespace {

constexpr std::int32_t FRAMES = 3 * SEPARATION_RATE;
constexpr std::int64_t SETTLE = SEPARATION_RATE / 2;

// The library's 16-bit encoding of white noise (RMS 0.05) on the back left.
void write_back_left(const std::string& path) {
    std::vector<float> channels[7];
    std::mt19937 rng(11u);
    std::normal_distribution<float> gauss(0.0f, 0.05f);
    channels[ZAVOSTREL_BACK_LEFT].resize(FRAMES);
    for (float& v : channels[ZAVOSTREL_BACK_LEFT])
        v = gauss(rng);
    write_stereo_wav(path, encode_channels(channels, FRAMES), SEPARATION_RATE);
}

// Power per FFT bin, Hann-windowed and averaged over blocks of FFT_SIZE.
std::vector<double> power_spectrum(const std::vector<float>& x) {
    static FFT_TABLES tables;
    init_fft(tables);
    std::vector<double> power(FFT_SIZE / 2 + 1, 0.0);
    std::vector<COMPLEX> data(FFT_SIZE);
    for (std::size_t start = 0; start + FFT_SIZE <= x.size(); start += FFT_SIZE / 2) {
        for (int n = 0; n < FFT_SIZE; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / FFT_SIZE);
            data[n] = {w * x[start + n], 0.0};
        }
        forward_fft(tables, data.data());
        for (int k = 0; k <= FFT_SIZE / 2; ++k)
            power[k] += data[k].re * data[k].re + data[k].im * data[k].im;
    }
    return power;
}

// Levels in dB in third-octave bands from 1 kHz to 12.7 kHz, less their mean:
// the spectrum's shape.
std::vector<double> band_shape(const std::vector<double>& power) {
    std::vector<double> shape;
    for (double low = 1000.0; low < 12000.0; low *= std::pow(2.0, 1.0 / 3.0)) {
        const double high = low * std::pow(2.0, 1.0 / 3.0);
        double sum = 0.0;
        for (int k = 0; k <= FFT_SIZE / 2; ++k) {
            const double hz = k * static_cast<double>(SEPARATION_RATE) / FFT_SIZE;
            if (hz >= low && hz < high)
                sum += power[k];
        }
        shape.push_back(10.0 * std::log10(sum));
    }
    double mean = 0.0;
    for (const double v : shape)
        mean += v / static_cast<double>(shape.size());
    for (double& v : shape)
        v -= mean;
    return shape;
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// The shape of one ear's response at azimuth, straight from the SOFA file.
std::vector<double> response_shape(double azimuth, int ear) {
    std::vector<float> ir[2];
    std::string error;
    EXPECT_TRUE(sofa_responses(ZAVDEC_DEFAULT_SOFA, SEPARATION_RATE, azimuth, ir[0], ir[1], error))
        << error;
    std::vector<float> padded(ir[ear]);
    padded.resize(FFT_SIZE, 0.0f);
    static FFT_TABLES tables;
    init_fft(tables);
    std::vector<COMPLEX> data(FFT_SIZE);
    for (int n = 0; n < FFT_SIZE; ++n)
        data[n] = {padded[n], 0.0};
    forward_fft(tables, data.data());
    std::vector<double> power(FFT_SIZE / 2 + 1);
    for (int k = 0; k <= FFT_SIZE / 2; ++k)
        power[k] = data[k].re * data[k].re + data[k].im * data[k].im;
    return band_shape(power);
}

TEST(ZavdecHeadphones, BackLeftComesFromBehindAndToTheLeft) {
    SCRATCH scratch("zavdec-headphones");
    const std::string in = scratch.path + "/bl.wav", out = scratch.path + "/ears.wav";
    write_back_left(in);
    ASSERT_EQ(zavdec("--headphones " + in + " " + out), 0);
    const Decoded d = read_decoded(out);
    const SF_INFO& info = d.info;
    ASSERT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, FRAMES);
    const std::vector<float>& frames = d.frames;
    std::vector<float> ear[2];
    for (std::int64_t i = SETTLE; i < info.frames; ++i)
        for (int e = 0; e < 2; ++e)
            ear[e].push_back(frames[static_cast<std::size_t>(2 * i + e)]);

    // Level: the left ear louder, by more than 6 dB.
    double power[2] = {0.0, 0.0};
    for (int e = 0; e < 2; ++e)
        for (const float v : ear[e])
            power[e] += static_cast<double>(v) * v;
    EXPECT_GT(decibels(power[0] / power[1]), 6.0);

    // Time: the right ear's signal is the left's, later by the path around
    // the head (about 0.6 ms at 110 degrees): the correlation peaks with the
    // right lagging by 0.3 to 1 ms.
    int best_lag = 0;
    double best = -HUGE_VAL;
    for (int lag = -48; lag <= 48; ++lag) {
        double c = 0.0;
        for (std::size_t i = 48; i + 48 < ear[0].size(); ++i)
            c += static_cast<double>(ear[0][i]) * ear[1][i + lag];
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    EXPECT_GE(best_lag, 14); // 0.29 ms
    EXPECT_LE(best_lag, 48);

    // Behind: each ear's spectrum is the 110-degree response's, not its front
    // mirror image's at 70 degrees.
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e == 0 ? "left ear" : "right ear");
        const std::vector<double> heard = band_shape(power_spectrum(ear[e]));
        const double behind = distance(heard, response_shape(110.0, e));
        const double ahead = distance(heard, response_shape(70.0, e));
        EXPECT_LT(behind, 0.5 * ahead) << behind << " dB against " << ahead << " dB";
    }
}

// A missing SOFA file is an input problem and writes nothing; --sofa without
// --headphones and --headphones with --layout are usage errors.
TEST(ZavdecHeadphones, Errors) {
    SCRATCH scratch("zavdec-headphones");
    const std::string in = scratch.path + "/bl.wav", out = scratch.path + "/never.wav";
    write_back_left(in);
    EXPECT_EQ(zavdec("--headphones --sofa " + scratch.path + "/no.sofa " + in + " " + out +
                     " 2>/dev/null"),
              2);
    EXPECT_EQ(zavdec("--sofa " + std::string(ZAVDEC_DEFAULT_SOFA) + " " + in + " " + out +
                     " 2>/dev/null"),
              1);
    EXPECT_EQ(zavdec("--headphones --layout 5.1 " + in + " " + out + " 2>/dev/null"), 1);
    struct stat s;
    EXPECT_NE(stat(out.c_str(), &s), 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path) ||
                std::distance(std::filesystem::directory_iterator(scratch.path),
                              std::filesystem::directory_iterator()) == 1);
}

// The fast rendering gives the direct convolution's output BINAURAL_PART
// frames later, whatever the blocks it is handed: noise on all seven decoded
// channels through the default responses (two parts of 512 taps at 48 kHz).
TEST(ZavdecHeadphones, FastRenderingIsTheDirectConvolution) {
    static BINAURAL direct;
    static BINAURAL_FAST fast;
    std::string error;
    ASSERT_TRUE(init_binaural(direct, ZAVDEC_DEFAULT_SOFA, SEPARATION_RATE, error)) << error;
    init_binaural_fast(fast, direct);
    EXPECT_GE(fast.parts, 2);
    constexpr std::int64_t frames = 6000;
    std::mt19937 rng(3u);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> decoded(static_cast<std::size_t>(frames) * DECODED_CHANNELS);
    for (float& v : decoded)
        v = gauss(rng);
    std::vector<float> want(2 * frames), got(2 * frames);
    render_binaural(direct, decoded.data(), want.data(), frames);
    const std::int64_t blocks[] = {1, 7, 511, 512, 513, 1500};
    std::int64_t at = 0;
    for (std::size_t b = 0; at < frames; b = (b + 1) % std::size(blocks)) {
        const std::int64_t n = std::min(blocks[b], frames - at);
        render_binaural_fast(fast, decoded.data() + DECODED_CHANNELS * at, got.data() + 2 * at, n);
        at += n;
    }
    double peak = 0.0, worst = 0.0;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int e = 0; e < 2; ++e) {
            const double w = i < BINAURAL_PART ? 0.0 : want[2 * (i - BINAURAL_PART) + e];
            peak = std::max(peak, std::fabs(w));
            worst = std::max(worst, std::fabs(w - got[2 * i + e]));
        }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-5 * peak);
}

} // namespace
