// SPDX-License-Identifier: Zlib
// Decoding allocates nothing: every malloc, calloc and realloc of the
// executable's own objects (the link wraps them) and every operator new is
// counted while the decoder runs in both modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "matrix_decoder.h"
#include "monitor.h"

namespace {
int allocations = 0;
}

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) {
    ++allocations;
    return __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size) {
    ++allocations;
    return __real_realloc(p, size);
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = __real_malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Every form of new and delete, so that none of them pairs another
// allocator's memory with these (AddressSanitizer's own nothrow new, which
// GoogleTest 1.16 calls, with this delete's free, for one).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return __real_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

TEST(DecoderAllocation, NoneWhileDecoding) {
    static MATRIX_DECODER decoder;
    static float in[2 * 4800], out[DECODED_CHANNELS * 4800];
    for (int i = 0; i < 2 * 4800; ++i)
        in[i] = static_cast<float>((i * 7919 % 2001) - 1000) / 4000.0f;
    for (std::int32_t mode : {DECODE_ACTIVE, DECODE_PASSIVE}) {
        init_decoder(decoder, mode);
        allocations = 0;
        for (int round = 0; round < 10; ++round)
            decode_block(decoder, in, out, 4800);
        EXPECT_EQ(allocations, 0) << "mode " << mode;
    }
}

// The monitor around it too, in both layouts, bypassed and not, and its
// display.
TEST(DecoderAllocation, NoneWhileMonitoring) {
    static DECODER_MONITOR monitor;
    static float left[4800], right[4800], planes[DECODED_CHANNELS][4800];
    for (int i = 0; i < 4800; ++i) {
        left[i] = static_cast<float>((i * 7919 % 2001) - 1000) / 4000.0f;
        right[i] = static_cast<float>((i * 104729 % 2001) - 1000) / 4000.0f;
    }
    float* outputs[DECODED_CHANNELS];
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        outputs[c] = planes[c];
    init_monitor(monitor);
    allocations = 0;
    float sum = 0.0f;
    for (int round = 0; round < 8; ++round) {
        run_monitor(monitor, left, right, outputs, round % 2 == 0 ? MONITOR_6_1 : MONITOR_5_1,
                    round % 4 < 2 ? DECODE_ACTIVE : DECODE_PASSIVE, round == 5, 4800);
        sum += monitor_steering(monitor).dominance;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(sum, 0.0f);
}

} // namespace
