// SPDX-License-Identifier: Zlib
#include "spectrum.h"

#include <fftw3.h>

// Converts between real samples and their half spectrum with one-off FFTW plans. For n samples
// there are n / 2 + 1 bins, so 8 give 5. Neither direction scales, so a round trip multiplies the
// signal by n.
std::vector<std::complex<double>> real_spectrum(const std::vector<double>& samples) {
    const int n = static_cast<int>(samples.size());
    std::vector<double> in(samples);
    std::vector<std::complex<double>> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

std::vector<double> real_signal(const std::vector<std::complex<double>>& half, int n) {
    // The complex-to-real transform overwrites its input: work on a copy.
    std::vector<std::complex<double>> in(half);
    // Missing bins become zero and surplus ones are dropped, matching the count the plan reads.
    in.resize(n / 2 + 1);
    std::vector<double> out(n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(in.data()), out.data(),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}
