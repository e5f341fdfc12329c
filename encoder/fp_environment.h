// The floating-point environment the encoder's arithmetic is defined in, and
// the scope that puts it in place for one call from outside.
//
// Every rounding in the signal path is round-to-nearest, ties to even, with
// denormals kept as they are: MXCSR 0x1F80 (all exceptions masked, no
// flush-to-zero, no denormals-are-zero). A host may call with another mode
// set (round toward zero, flush-to-zero), which would change the output bits,
// or with x87 exceptions unmasked, which the 32-bit calling convention's
// float returns through the x87 stack could raise. Each entry point that a
// caller outside the library reaches (the module's entries, the library's
// encoding calls, the LV2 plug-in's run) therefore saves the caller's
// environment, sets the encoder's and, on return, hands the caller's back
// exactly as it was, its sticky exception flags included.
//
// Loading MXCSR costs tens of cycles, so each register is written only when it
// differs; per block of frames the cost vanishes.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

// The caller's environment, as saved on entry.
struct FP_ENVIRONMENT {
    std::uint32_t mxcsr;        // SSE control and status
    std::uint16_t x87_control;  // x87 control word
    std::uint16_t x87_reserved; // keeps the record a fixed 8 bytes
};

// MXCSR for the encoder: round to nearest, every exception masked, no
// flush-to-zero or denormals-are-zero, no flags raised.
inline constexpr std::uint32_t ENCODER_MXCSR = 0x1F80;
// x87 control word for the encoder: what FNINIT sets, every exception masked,
// round to nearest, 64-bit precision. The x87 unit does no arithmetic of ours;
// on 32-bit x86 it only carries float and double returns, which an unmasked
// denormal-operand exception would trap.
inline constexpr std::uint16_t ENCODER_X87_CONTROL = 0x037F;

#if defined(__i386__) || defined(__x86_64__)
inline std::uint16_t read_x87_control() {
    std::uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}

inline void write_x87_control(std::uint16_t control) {
    __asm__ volatile("fldcw %0" : : "m"(control));
}

// Saves the caller's environment and sets the encoder's.
//   returns: the caller's environment, for leave_encoder_environment
inline FP_ENVIRONMENT enter_encoder_environment() {
    FP_ENVIRONMENT saved{_mm_getcsr(), read_x87_control(), 0};
    if (saved.mxcsr != ENCODER_MXCSR)
        _mm_setcsr(ENCODER_MXCSR);
    if (saved.x87_control != ENCODER_X87_CONTROL)
        write_x87_control(ENCODER_X87_CONTROL);
    return saved;
}

// Puts the caller's environment back: the control settings and the status
// flags exactly as they were on entry.
//   saved: in, what enter_encoder_environment returned
inline void leave_encoder_environment(const FP_ENVIRONMENT& saved) {
    if (_mm_getcsr() != saved.mxcsr)
        _mm_setcsr(saved.mxcsr);
    if (read_x87_control() != saved.x87_control)
        write_x87_control(saved.x87_control);
}
#else
inline FP_ENVIRONMENT enter_encoder_environment() {
    FP_ENVIRONMENT saved{static_cast<std::uint32_t>(std::fegetround()), 0, 0};
    std::fesetround(FE_TONEAREST);
    return saved;
}

inline void leave_encoder_environment(const FP_ENVIRONMENT& saved) {
    std::fesetround(static_cast<int>(saved.mxcsr));
}
#endif

// The encoder's environment for the lifetime of the scope: declare one first
// thing in an entry point, before any floating-point work.
struct ENCODER_FP_SCOPE {
    FP_ENVIRONMENT saved;
    ENCODER_FP_SCOPE() : saved(enter_encoder_environment()) {}
    ~ENCODER_FP_SCOPE() { leave_encoder_environment(saved); }
    ENCODER_FP_SCOPE(const ENCODER_FP_SCOPE&) = delete;
    ENCODER_FP_SCOPE& operator=(const ENCODER_FP_SCOPE&) = delete;
};
