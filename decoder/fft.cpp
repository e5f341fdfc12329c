// SPDX-License-Identifier: Zlib
#include "fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

// cos and sin of x in [0, pi / 4] by their Taylor series to the x^25 term
// (the first left out is below 1e-24 there), in Horner's form.
COMPLEX first_octant(double x) {
    const double x2 = x * x;
    double c = 1.0, s = 1.0;
    for (int n = 12; n >= 1; --n) {
        c = 1.0 - x2 / ((2.0 * n - 1.0) * (2.0 * n)) * c;
        s = 1.0 - x2 / ((2.0 * n) * (2.0 * n + 1.0)) * s;
    }
    return {c, x * s};
}

} // namespace

COMPLEX unit_circle(std::int32_t k) {
    constexpr std::int32_t quarter = FFT_SIZE / 4, eighth = FFT_SIZE / 8;
    const std::int32_t j = ((k % FFT_SIZE) + FFT_SIZE) % FFT_SIZE;
    const std::int32_t r = j % quarter;
    // The angle within its quadrant, from the octant nearer to it.
    COMPLEX p;
    if (r <= eighth) {
        p = first_octant(2.0 * std::numbers::pi * r / FFT_SIZE);
    } else {
        const COMPLEX q = first_octant(2.0 * std::numbers::pi * (quarter - r) / FFT_SIZE);
        p = {q.im, q.re};
    }
    switch (j / quarter) {
    case 0:
        return p;
    case 1:
        return {-p.im, p.re};
    case 2:
        return {-p.re, -p.im};
    default:
        return {p.im, -p.re};
    }
}

void init_fft(FFT_TABLES& tables) {
    for (std::int32_t k = 0; k < FFT_SIZE / 2; ++k) {
        const COMPLEX p = unit_circle(k);
        tables.twiddle[k] = {p.re, -p.im}; // exp(-2 pi i k / N)
    }
    for (std::int32_t n = 0; n < FFT_SIZE; ++n) {
        std::int32_t r = 0;
        for (std::int32_t b = 0; b < FFT_BITS; ++b)
            r |= ((n >> b) & 1) << (FFT_BITS - 1 - b);
        tables.reverse[n] = r;
    }
}

namespace {

// Decimation in time over bit-reversed input; sign -1 conjugates the
// twiddles for the inverse.
void transform(const FFT_TABLES& tables, COMPLEX* data, double sign) {
    for (std::int32_t n = 0; n < FFT_SIZE; ++n) {
        const std::int32_t r = tables.reverse[n];
        if (r > n)
            std::swap(data[n], data[r]);
    }
    for (std::int32_t half = 1; half < FFT_SIZE; half *= 2) {
        const std::int32_t stride = FFT_SIZE / (2 * half);
        for (std::int32_t start = 0; start < FFT_SIZE; start += 2 * half) {
            for (std::int32_t j = 0; j < half; ++j) {
                const COMPLEX w = tables.twiddle[j * stride];
                const double wim = sign * w.im;
                COMPLEX& a = data[start + j];
                COMPLEX& b = data[start + j + half];
                const double tre = w.re * b.re - wim * b.im;
                const double tim = w.re * b.im + wim * b.re;
                b = {a.re - tre, a.im - tim};
                a = {a.re + tre, a.im + tim};
            }
        }
    }
}

} // namespace

void forward_fft(const FFT_TABLES& tables, COMPLEX* data) {
    transform(tables, data, 1.0);
}

void inverse_fft(const FFT_TABLES& tables, COMPLEX* data) {
    transform(tables, data, -1.0);
    const double scale = 1.0 / FFT_SIZE;
    for (std::int32_t n = 0; n < FFT_SIZE; ++n)
        data[n] = {data[n].re * scale, data[n].im * scale};
}
