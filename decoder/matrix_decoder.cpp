// SPDX-License-Identifier: Zlib
#include "matrix_decoder.h"

#include <cmath>
#include <numbers>

#include "coefs.h"
#include "frame_encoder.h"
#include "steering.h"

namespace {

// Covariance smoothing from one spectrum to the next (DECODER_HOP samples):
// 0.97 is a time constant of about 33 hops (175 ms at 48 kHz), for a rise and
// a fall alike, over bands of seven bins (328 Hz at 48 kHz). Chosen by
// measurement (decoder/bench/separation, docs/decoder.md): two uncorrelated
// sounds at once leave random cross terms in a short estimate, which pull the
// steering toward directions that are not there. Back centre and back left of
// centre plus back centre stand 0.3 dB apart at 0.9 over five bins (52 ms),
// 4.9 dB at 0.95 over seven (104 ms) and 8.2 dB here; a channel's own output
// while another plays in quarter-second turns is at least 34.7 dB below its
// level at 0.95 and 34.9 dB here, 29.0 dB at 0.9. A faster rise than fall
// (0.8 or 0.9 for a rising power) did worse on both.
constexpr double SMOOTHING = 0.97;
// Half-width of the band of bins each covariance takes in, with triangular
// weights (BAND_HALF_WIDTH + 1 - |j|) over the bins k - BAND_HALF_WIDTH to
// k + BAND_HALF_WIDTH.
constexpr std::int32_t BAND_HALF_WIDTH = 3;
// A band of one spectrum whose covariance one direction explains to within
// this share of its squared norm (30 dB) holds one sound alone for the
// moment, and is steered by it without waiting for the smoothed estimate. It
// is what lets sounds that take turns faster than the smoothing (50 ms each,
// three at a time) reach their own outputs: the back left of C/BL/FR comes out
// at -1.9 dB of its level with it and -35.2 dB without (docs/decoder.md). At
// 0.01 the turns do a little better and a channel's output while another
// plays 4 dB worse; at 0.0001 the reverse.
constexpr double SINGLE_TOLERANCE = 0.001;
constexpr double BAND_WEIGHT_SCALE = 1.0 / ((BAND_HALF_WIDTH + 1) * (BAND_HALF_WIDTH + 1));
// Regularisation of the Wiener estimate, relative to the bin's power.
constexpr double REGULARISATION = 1e-4;
// Below this power (a bin of silence) the active outputs are zero.
constexpr double SILENCE = 1e-30;

COMPLEX mul(COMPLEX a, COMPLEX b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
COMPLEX conj(COMPLEX a) {
    return {a.re, -a.im};
}
COMPLEX scale(COMPLEX a, double s) {
    return {a.re * s, a.im * s};
}
COMPLEX add(COMPLEX a, COMPLEX b) {
    return {a.re + b.re, a.im + b.im};
}
COMPLEX sub(COMPLEX a, COMPLEX b) {
    return {a.re - b.re, a.im - b.im};
}
COMPLEX unit(COMPLEX a) {
    // (sqrt, not hypot: IEEE 754 rounds it the same on every system)
    const double m = std::sqrt(a.re * a.re + a.im * a.im);
    return m > 0.0 ? scale(a, 1.0 / m) : COMPLEX{1.0, 0.0};
}

COMPLEX div(COMPLEX a, COMPLEX b) {
    const double d = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

// The all-pass cascade of rows first..first+2 at z^-1 = e.
COMPLEX cascade(std::int32_t first, COMPLEX e) {
    COMPLEX h{1.0, 0.0};
    for (std::int32_t r = first; r < first + 3; ++r) {
        const ALLPASS_ROW& row = ALLPASS_COEFS[r];
        const COMPLEX num = add({row.c0, 0.0}, e);
        const COMPLEX den = sub({1.0, 0.0}, scale(e, row.c1));
        h = mul(h, div(num, den));
    }
    return h;
}

// A biquad of the encoder (coefficients in its storage order) at z^-1 = e.
COMPLEX biquad(const float* c, COMPLEX e) {
    const COMPLEX e2 = mul(e, e);
    const COMPLEX num = add(add({c[0], 0.0}, scale(e, c[2])), scale(e2, c[4]));
    const COMPLEX den = sub(sub({1.0, 0.0}, scale(e, c[1])), scale(e2, c[3]));
    return div(num, den);
}

// The cross gains the encoder settles on for steady back mixes blm and brm.
CROSS_GAINS steady_cross_gains(float blm, float brm) {
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    CROSS_GAINS gains{};
    for (int i = 0; i < 400; ++i)
        gains = steer_gains(encoder.context, blm, brm);
    return gains;
}

enum SPEAKER : int {
    SPEAKER_FRONT_LEFT,
    SPEAKER_FRONT_RIGHT,
    SPEAKER_CENTER,
    SPEAKER_BACK_LEFT,
    SPEAKER_BACK_RIGHT,
    SPEAKER_BACK_CENTER,
};

constexpr int SPEAKER_OUTPUT[SPEAKERS] = {DECODED_FRONT_LEFT, DECODED_FRONT_RIGHT,
                                          DECODED_CENTER,     DECODED_BACK_LEFT,
                                          DECODED_BACK_RIGHT, DECODED_BACK_CENTER};

// The outer product u u^T of a unit direction as four real coordinates in
// which the Frobenius inner product of two Hermitian matrices is the dot
// product: (11, 22, sqrt 2 Re 12, sqrt 2 Im 12).
void outer_coordinates(const double (&u)[2], double (&w)[4]) {
    w[0] = u[0] * u[0];
    w[1] = u[1] * u[1];
    w[2] = std::numbers::sqrt2 * u[0] * u[1];
    w[3] = 0.0;
}

void decode_passive(const MATRIX_DECODER& d, std::int32_t k, COMPLEX l, COMPLEX r, COMPLEX* out) {
    const double g = MIX_GAIN;
    const double m = MIX_GAIN;
    const COMPLEX front = conj(d.bin[k].front_phase);
    const COMPLEX back = conj(d.bin[k].back_phase);
    out[DECODED_FRONT_LEFT] = scale(mul(front, l), 1.0 / g);
    out[DECODED_FRONT_RIGHT] = scale(mul(front, r), 1.0 / g);
    out[DECODED_CENTER] = scale(mul(front, add(l, r)), 1.0 / (2.0 * g * m));
    out[DECODED_BACK_LEFT] = scale(mul(back, l), 1.0 / (g * m));
    out[DECODED_BACK_RIGHT] = scale(mul(back, r), -1.0 / (g * m));
    out[DECODED_BACK_CENTER] = scale(mul(back, sub(l, r)), d.back_center_passive);
}

// The directions chosen for one bin: one (b < 0) or two, with their powers.
struct FIT {
    int a, b;
    double pa, pb;
    double residual; // squared distance of the covariance from the fit
    double norm;     // squared norm of the covariance
};

// The pair (or, with pairs false or when no pair does better, the single
// direction) of non-negative powers nearest the covariance c; ties go to the
// first found. a < 0 when nothing fits (a covariance of silence).
FIT fit_directions(const MATRIX_DECODER& d, const BIN_COVARIANCE& c, bool pairs) {
    const double rv[4] = {c.left_power, c.right_power, std::numbers::sqrt2 * c.cross.re,
                          std::numbers::sqrt2 * c.cross.im};
    FIT f{-1, -1, 0.0, 0.0, 0.0, 0.0};
    f.norm = rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2] + rv[3] * rv[3];
    f.residual = f.norm;
    double proj[SPEAKERS];
    for (int s = 0; s < SPEAKERS; ++s) {
        double w[4];
        outer_coordinates(d.direction[s], w);
        proj[s] = w[0] * rv[0] + w[1] * rv[1] + w[2] * rv[2];
    }
    for (int a = 0; a < SPEAKERS; ++a) {
        const double pa = proj[a] > 0.0 ? proj[a] : 0.0; // gram[a][a] is 1
        const double residual = f.norm - pa * proj[a];
        if (residual < f.residual)
            f = {a, -1, pa, 0.0, residual, f.norm};
    }
    if (!pairs)
        return f;
    for (int a = 0; a < SPEAKERS; ++a) {
        for (int b = a + 1; b < SPEAKERS; ++b) {
            const double gab = d.gram[a][b];
            const double det = 1.0 - gab * gab;
            if (det < 1e-9)
                continue;
            const double pa = (proj[a] - gab * proj[b]) / det;
            const double pb = (proj[b] - gab * proj[a]) / det;
            if (!(pa > 0.0 && pb > 0.0))
                continue;
            const double residual = f.norm - (pa * proj[a] + pb * proj[b]);
            if (residual < f.residual)
                f = {a, b, pa, pb, residual, f.norm};
        }
    }
    return f;
}

void decode_active(const MATRIX_DECODER& d, std::int32_t k, COMPLEX l, COMPLEX r, COMPLEX* out) {
    for (int s = 0; s < SPEAKERS; ++s)
        out[SPEAKER_OUTPUT[s]] = {0.0, 0.0};
    const BIN_COVARIANCE& c = d.covariance[k];
    const double trace = c.left_power + c.right_power;
    if (!(trace > SILENCE))
        return;
    // A sound alone in this spectrum's band goes where it points; otherwise
    // the smoothed estimate chooses one or two directions.
    FIT fit = fit_directions(d, d.band_covariance[k], false);
    if (!(fit.a >= 0 && fit.residual < SINGLE_TOLERANCE * fit.norm))
        fit = fit_directions(d, c, true);
    if (fit.a < 0)
        return;
    const int best_a = fit.a, best_b = fit.b;
    const double best_pa = fit.pa, best_pb = fit.pb;

    // Wiener estimate with the chosen directions: M = pa ua ua^T + pb ub ub^T
    // + eps I (real symmetric), source s = (ps / |vs|) conj(phase) us^T M^-1 z.
    const double eps = REGULARISATION * trace;
    const double* ua = d.direction[best_a];
    double m11 = best_pa * ua[0] * ua[0] + eps;
    double m22 = best_pa * ua[1] * ua[1] + eps;
    double m12 = best_pa * ua[0] * ua[1];
    if (best_b >= 0) {
        const double* ub = d.direction[best_b];
        m11 += best_pb * ub[0] * ub[0];
        m22 += best_pb * ub[1] * ub[1];
        m12 += best_pb * ub[0] * ub[1];
    }
    const double inv_det = 1.0 / (m11 * m22 - m12 * m12);
    // y = M^-1 z
    const COMPLEX y1 = scale(sub(scale(l, m22), scale(r, m12)), inv_det);
    const COMPLEX y2 = scale(sub(scale(r, m11), scale(l, m12)), inv_det);
    const int chosen[2] = {best_a, best_b};
    const double power[2] = {best_pa, best_pb};
    for (int i = 0; i < 2; ++i) {
        const int s = chosen[i];
        if (s < 0)
            continue;
        const double* u = d.direction[s];
        const COMPLEX phase = d.is_back[s] != 0 ? d.bin[k].back_phase : d.bin[k].front_phase;
        const COMPLEX v = add(scale(y1, u[0]), scale(y2, u[1]));
        out[SPEAKER_OUTPUT[s]] = scale(mul(conj(phase), v), power[i] / d.magnitude[s]);
    }
}

// One spectrum: analysis of the ring's FFT_SIZE samples, the decode of every
// bin, synthesis and overlap-add into the output ring.
void decode_spectrum(MATRIX_DECODER& d) {
    for (std::int32_t n = 0; n < FFT_SIZE; ++n) {
        const double* s = d.input[(d.position + n) % FFT_SIZE];
        d.work[n] = {d.window[n] * s[0], d.window[n] * s[1]};
    }
    forward_fft(d.fft, d.work);

    // Left and right spectra from the one transform of left + i right.
    COMPLEX left[DECODER_BINS], right[DECODER_BINS];
    for (std::int32_t k = 0; k < DECODER_BINS; ++k) {
        const COMPLEX a = d.work[k];
        const COMPLEX b = conj(d.work[(FFT_SIZE - k) % FFT_SIZE]);
        left[k] = scale(add(a, b), 0.5);
        const COMPLEX diff = scale(sub(a, b), 0.5); // i times right
        right[k] = {diff.im, -diff.re};
    }

    // Smoothed covariance, each bin with its neighbours.
    for (std::int32_t k = 0; k < DECODER_BINS; ++k) {
        double lp = 0.0, rp = 0.0;
        COMPLEX x{0.0, 0.0};
        for (std::int32_t j = -BAND_HALF_WIDTH; j <= BAND_HALF_WIDTH; ++j) {
            std::int32_t q = k + j;
            q = q < 0 ? -q : (q >= DECODER_BINS ? 2 * (DECODER_BINS - 1) - q : q);
            const double w = (BAND_HALF_WIDTH + 1 - (j < 0 ? -j : j)) * BAND_WEIGHT_SCALE;
            lp += w * (left[q].re * left[q].re + left[q].im * left[q].im);
            rp += w * (right[q].re * right[q].re + right[q].im * right[q].im);
            x = add(x, scale(mul(left[q], conj(right[q])), w));
        }
        BIN_COVARIANCE& c = d.covariance[k];
        c.left_power = SMOOTHING * c.left_power + (1.0 - SMOOTHING) * lp;
        c.right_power = SMOOTHING * c.right_power + (1.0 - SMOOTHING) * rp;
        c.cross = add(scale(c.cross, SMOOTHING), scale(x, 1.0 - SMOOTHING));
        // After a sound, silence would decay the estimate into subnormal
        // numbers (after about two minutes), which are slow on x86: below
        // SILENCE it is silence.
        if (!(c.left_power + c.right_power > SILENCE))
            c = {0.0, 0.0, {0.0, 0.0}};
        d.band_covariance[k] = {lp, rp, x};
    }

    for (std::int32_t k = 0; k < DECODER_BINS; ++k) {
        COMPLEX out[DECODED_CHANNELS];
        if (d.mode == DECODE_PASSIVE)
            decode_passive(d, k, left[k], right[k], out);
        else
            decode_active(d, k, left[k], right[k], out);
        out[DECODED_LFE] = mul(d.bin[k].lfe_gain, add(left[k], right[k]));
        if (k == 0 || k == DECODER_BINS - 1) {
            for (COMPLEX& o : out)
                o.im = 0.0;
        }
        for (int ch = 0; ch < DECODED_CHANNELS; ++ch)
            d.spectrum[ch][k] = out[ch];
    }

    // Two real outputs per inverse transform; the synthesis window and the
    // overlap of four (the squared window sums to 2) scale by 1/2.
    for (int pair = 0; pair < DECODED_CHANNELS; pair += 2) {
        const COMPLEX* first = d.spectrum[pair];
        const bool has_second = pair + 1 < DECODED_CHANNELS;
        for (std::int32_t k = 0; k < DECODER_BINS; ++k) {
            const COMPLEX a = first[k];
            const COMPLEX b = has_second ? d.spectrum[pair + 1][k] : COMPLEX{0.0, 0.0};
            d.work[k] = {a.re - b.im, a.im + b.re};
            if (k > 0 && k < DECODER_BINS - 1)
                d.work[FFT_SIZE - k] = {a.re + b.im, b.re - a.im};
        }
        inverse_fft(d.fft, d.work);
        for (std::int32_t n = 0; n < FFT_SIZE; ++n) {
            double* o = d.output[(d.position + n) % FFT_SIZE];
            const double w = 0.5 * d.window[n];
            o[pair] += w * d.work[n].re;
            if (has_second)
                o[pair + 1] += w * d.work[n].im;
        }
    }
}

} // namespace

void init_decoder(MATRIX_DECODER& d, std::int32_t mode) {
    d.mode = mode;
    d.hop_fill = 0;
    d.position = 0;
    init_fft(d.fft);
    for (std::int32_t n = 0; n < FFT_SIZE; ++n)
        d.window[n] = std::sqrt(0.5 - 0.5 * unit_circle(n).re);

    // The cross gains the encoder's steering law settles on for a back left
    // alone, a back right alone and a back centre alone.
    const double m = MIX_GAIN;
    const double g = MIX_GAIN;
    const CROSS_GAINS back_left = steady_cross_gains(0.5f, 0.0f);
    const CROSS_GAINS back_right = steady_cross_gains(0.0f, 0.5f);
    const CROSS_GAINS back_center = steady_cross_gains(0.5f, 0.5f);
    const double raw[SPEAKERS][2] = {
        {1.0, 0.0},
        {0.0, 1.0},
        {m, m},
        {m, -back_left.right_cross_gain},
        {back_right.left_cross_gain, -m},
        {m * (m + back_center.left_cross_gain), -m * (m + back_center.right_cross_gain)},
    };
    for (int s = 0; s < SPEAKERS; ++s) {
        const double len = std::sqrt(raw[s][0] * raw[s][0] + raw[s][1] * raw[s][1]);
        d.direction[s][0] = raw[s][0] / len;
        d.direction[s][1] = raw[s][1] / len;
        d.magnitude[s] = g * len;
        d.is_back[s] = s >= SPEAKER_BACK_LEFT ? 1 : 0;
    }
    for (int a = 0; a < SPEAKERS; ++a) {
        double wa[4];
        outer_coordinates(d.direction[a], wa);
        for (int b = 0; b < SPEAKERS; ++b) {
            double wb[4];
            outer_coordinates(d.direction[b], wb);
            d.gram[a][b] = wa[0] * wb[0] + wa[1] * wb[1] + wa[2] * wb[2];
        }
    }
    d.back_center_passive =
        1.0 / (g * m * (2.0 * m + back_center.left_cross_gain + back_center.right_cross_gain));

    for (std::int32_t k = 0; k < DECODER_BINS; ++k) {
        const COMPLEX p = unit_circle(k);
        const COMPLEX e{p.re, -p.im}; // z^-1
        const COMPLEX hp = unit(biquad(HIGHPASS_COEFS, e));
        const COMPLEX a = cascade(0, e);
        const COMPLEX b = cascade(3, e);
        d.bin[k].front_phase = unit(mul(hp, a));
        d.bin[k].back_phase = unit(mul(hp, b));
        d.bin[k].lfe_gain = scale(conj(mul(biquad(LOWPASS_COEFS, e), a)), 1.0 / (2.0 * g * m));
        d.covariance[k] = {0.0, 0.0, {0.0, 0.0}};
    }
    for (auto& s : d.input)
        s[0] = s[1] = 0.0;
    for (auto& o : d.output)
        for (double& v : o)
            v = 0.0;
}

void decode_block(MATRIX_DECODER& d, const float* in, float* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // A NaN or infinity would stay in the smoothed estimate for good: it
        // enters as silence.
        const float l = in[2 * i], r = in[2 * i + 1];
        d.input[d.position][0] = std::isfinite(l) ? l : 0.0f;
        d.input[d.position][1] = std::isfinite(r) ? r : 0.0f;
        d.position = (d.position + 1) % FFT_SIZE;
        // The ring now holds the last FFT_SIZE samples, oldest at position.
        if (++d.hop_fill == DECODER_HOP) {
            d.hop_fill = 0;
            decode_spectrum(d);
        }
        // The oldest slot is complete: every spectrum that covers it is in.
        double* o = d.output[d.position];
        for (int ch = 0; ch < DECODED_CHANNELS; ++ch) {
            out[DECODED_CHANNELS * i + ch] = static_cast<float>(o[ch]);
            o[ch] = 0.0;
        }
    }
}
