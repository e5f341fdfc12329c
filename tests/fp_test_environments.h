// SPDX-License-Identifier: Zlib
// Floating-point environments that a host may call the encoder in, and a way
// to make one call in each, for the tests that every entry gives the same
// bytes whatever the caller's environment and hands it back exactly.
#pragma once

#include <cstdint>
#include <ostream>

#include "fp_environment.h"

struct FP_TEST_ENVIRONMENT {
    const char* name;
    std::uint32_t mxcsr;       // settings and sticky flags
    std::uint16_t x87_control; // control word
    std::uint16_t x87_flags;   // exception flags of the status word
};

inline bool operator==(const FP_TEST_ENVIRONMENT& a, const FP_TEST_ENVIRONMENT& b) {
    return a.mxcsr == b.mxcsr && a.x87_control == b.x87_control && a.x87_flags == b.x87_flags;
}

inline std::ostream& operator<<(std::ostream& out, const FP_TEST_ENVIRONMENT& e) {
    const auto flags = out.flags();
    out << std::hex << "MXCSR 0x" << e.mxcsr << ", x87 control 0x" << e.x87_control
        << ", x87 flags 0x" << e.x87_flags;
    out.flags(flags);
    return out;
}

// MXCSR: rounding control in bits 13-14 (down 0x2000, up 0x4000, toward zero
// 0x6000), flush-to-zero 0x8000, denormals-are-zero 0x40, exception masks
// 0x1F80, flags 0x3F. x87 control word: rounding in bits 10-11 (toward zero
// 0x0C00, up 0x0800), precision in bits 8-9 (24-bit 0x0000, 53-bit 0x0200),
// exception masks 0x3F; 0x037F is its initial value.
inline constexpr FP_TEST_ENVIRONMENT DEFAULT_FP_ENVIRONMENT = {"default", 0x1F80, 0x037F, 0};
inline constexpr FP_TEST_ENVIRONMENT HOST_FP_ENVIRONMENTS[] = {
    DEFAULT_FP_ENVIRONMENT,
    {"round down", 0x3F80, 0x037F, 0},
    {"round up", 0x5F80, 0x037F, 0},
    {"round toward zero", 0x7F80, 0x037F, 0},
    {"flush to zero", 0x9F80, 0x037F, 0},
    {"denormals are zero", 0x1FC0, 0x037F, 0},
    {"toward zero, flush to zero and denormals are zero", 0xFFC0, 0x037F, 0},
    {"every SSE flag raised", 0x1FBF, 0x037F, 0},
    // the encoder's first inexact result would trap in the caller's mode
    {"every SSE exception unmasked", 0x0000, 0x037F, 0},
    {"x87 toward zero at 24-bit precision", 0x1F80, 0x0C7F, 0},
    {"x87 round up at 53-bit precision, every x87 flag raised", 0x1F80, 0x0A7F, 0x3F},
    // a denormal float returned through the x87 stack would trap
    {"every x87 exception unmasked", 0x1F80, 0x0340, 0},
};

// What the calling thread holds now, in the terms above.
inline FP_TEST_ENVIRONMENT current_fp_environment() {
    return {"current", read_mxcsr(), read_x87_control(),
            static_cast<std::uint16_t>(read_x87_status() & X87_FLAGS)};
}

// Puts e in place: MXCSR, then the x87 flags while every x87 exception is
// still masked, then the x87 control word.
inline void set_fp_environment(const FP_TEST_ENVIRONMENT& e) {
    write_mxcsr(e.mxcsr);
    write_x87_control(ENCODER_X87_CONTROL);
    write_x87_flags(e.x87_flags);
    write_x87_control(e.x87_control);
}

// Runs call() in e and returns the environment it left, with the default
// environment back in place for the test's own work. call must reach the
// code under test through calls only, with its data in memory.
template <typename CALL>
[[gnu::noinline]] FP_TEST_ENVIRONMENT call_in(const FP_TEST_ENVIRONMENT& e, CALL&& call) {
    set_fp_environment(e);
    call();
    const FP_TEST_ENVIRONMENT left = current_fp_environment();
    set_fp_environment(DEFAULT_FP_ENVIRONMENT);
    return left;
}
