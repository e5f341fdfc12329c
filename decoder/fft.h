// SPDX-License-Identifier: Zlib
// A fixed-size complex FFT for the decoder's short-time spectra: radix 2, in
// place, in double precision, with its twiddles and bit-reversal table built
// once by init_fft and nothing allocated by the transforms.
#pragma once

#include <cstdint>

// The transform length: 1024 points (21.3 ms at 48 kHz).
inline constexpr std::int32_t FFT_SIZE = 1024;
inline constexpr std::int32_t FFT_BITS = 10;
static_assert(FFT_SIZE == 1 << FFT_BITS);

struct COMPLEX {
    double re;
    double im;
};

struct FFT_TABLES {
    COMPLEX twiddle[FFT_SIZE / 2];  // exp(-2 pi i k / FFT_SIZE)
    std::int32_t reverse[FFT_SIZE]; // bit-reversed index of each position
};

// The point of the unit circle at the angle 2 pi k / FFT_SIZE, {cos, sin},
// from additions, multiplications and divisions alone, which IEEE 754 rounds
// the same on every system: the decoder's tables (twiddles, window, each
// bin's filters) are then the same bits everywhere, where the systems' own
// cos and sin (glibc's, msvcrt's) differ in the last bit for some angles and
// the decode where leakage cancels. Within 2 ulp of the exact values; any k.
COMPLEX unit_circle(std::int32_t k);

// Fills the twiddles and the bit-reversal table.
//   tables: out
void init_fft(FFT_TABLES& tables);

// Forward transform, X[k] = sum x[n] exp(-2 pi i n k / N), unscaled.
//   data: in/out, FFT_SIZE values, replaced by their transform
void forward_fft(const FFT_TABLES& tables, COMPLEX* data);

// Inverse transform, x[n] = (1 / N) sum X[k] exp(+2 pi i n k / N).
//   data: in/out, FFT_SIZE values
void inverse_fft(const FFT_TABLES& tables, COMPLEX* data);
