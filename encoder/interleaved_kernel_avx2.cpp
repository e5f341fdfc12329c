// SPDX-License-Identifier: Zlib
// The block kernel on interleaved frames, with AVX2 (built as block_kernel_avx2.cpp).
#if !defined(__AVX2__) || !defined(__FMA__)
#error "interleaved_kernel_avx2.cpp must be compiled with -mavx2 -mfma"
#endif
#define ZAV_KERNEL_ISA avx2
#include "interleaved_kernel.inc"
