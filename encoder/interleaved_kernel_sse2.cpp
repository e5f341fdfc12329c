// SPDX-License-Identifier: Zlib
// The block kernel on interleaved frames, on the SSE2 baseline.
#define ZAV_KERNEL_ISA sse2
#include "interleaved_kernel.inc"
