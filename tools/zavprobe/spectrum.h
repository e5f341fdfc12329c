// SPDX-License-Identifier: Zlib
// Real discrete Fourier transforms of one signal period, through FFTW.
#pragma once

#include <complex>
#include <vector>

// Spectrum of n real samples: bins 0 to n/2, unnormalised
// (X[k] = sum of x[i] e^(-2 pi i k i / n)).
//   samples: in, n values
std::vector<std::complex<double>> real_spectrum(const std::vector<double>& samples);

// The n real samples whose spectrum (as real_spectrum gives it) is half; the
// imaginary parts of bins 0 and n/2 are ignored.
//   half: in, bins 0 to n/2
//   n:    in, length of the result
std::vector<double> real_signal(const std::vector<std::complex<double>>& half, int n);
