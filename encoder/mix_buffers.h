// SPDX-License-Identifier: Zlib
// The host's four mix buffers of one pass, as the frame loop and the
// silence skip read them.
#pragma once

#include <cstdint>

// The four mix buffers of one pass, read only; 32-bit samples, 2^26 full scale.
struct MIX_BUFFERS {
    const std::int32_t* front;       // front left, front right: frame i at 2i, 2i + 1
    const std::int32_t* center_lfe;  // centre, lfe: frame i at 2i, 2i + 1
    const std::int32_t* back;        // back left, back right: frame i at 2i, 2i + 1
    const std::int32_t* back_center; // back centre: frame i at i
};
