// SPDX-License-Identifier: Zlib
// The floating-point environment the encoder's arithmetic is defined in, and
// the scope that puts it in place for one call from outside.
//
// Every rounding in the signal path is round-to-nearest, ties to even, with
// denormals kept as they are: MXCSR 0x1F80 (all exceptions masked, no
// flush-to-zero, no denormals-are-zero). A host may call with another mode
// set (round toward zero, flush-to-zero), which would change the output bits,
// or with exceptions unmasked, which the encoder's inexact results (SSE) or
// the 32-bit calling convention's float returns through the x87 stack (a
// denormal operand) would trap. Each entry point that a caller outside the
// library reaches (the module's entries, the library's encoding calls, the
// LV2 plug-in's run) therefore saves the caller's environment, sets the
// encoder's and, on return, hands the caller's back exactly as it was: MXCSR
// with its sticky exception flags, the x87 control word and the x87
// exception flags.
//
// Ordering. The compiler does not model MXCSR: it may move arithmetic on
// values already in registers across the instructions that load it. Every
// access below is therefore a volatile asm with a memory clobber, which no
// load, store or call crosses, and an entry point does its floating-point
// work in calls (out-of-line functions of the library) on data it reaches
// through memory, so no operation that depends on the mode can run outside
// the scope.
//
// Cost: reading the three registers takes a few cycles; loading MXCSR takes
// tens, so each register is written only when it differs. A nested scope
// (an entry calling another) finds the encoder's settings in place and
// writes nothing on entry.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h> // _mm_getcsr and _mm_setcsr, for callers and tests
#else
#include <cfenv>
#endif

// The caller's environment, as saved on entry.
struct FP_ENVIRONMENT {
    std::uint32_t mxcsr;       // SSE control and status
    std::uint16_t x87_control; // x87 control word
    std::uint16_t x87_status;  // x87 status word; its exception flags are handed back
};
static_assert(sizeof(FP_ENVIRONMENT) == 8);

// MXCSR for the encoder: round to nearest, every exception masked, no
// flush-to-zero or denormals-are-zero. Its low six bits, the sticky
// exception flags, do not affect arithmetic and are not cleared on entry.
inline constexpr std::uint32_t ENCODER_MXCSR = 0x1F80;
inline constexpr std::uint32_t MXCSR_FLAGS = 0x3F;
// x87 control word for the encoder: what FNINIT sets, every exception masked,
// round to nearest, 64-bit precision. The x87 unit does no arithmetic of ours;
// on 32-bit x86 it only carries float and double returns, which an unmasked
// denormal-operand exception would trap.
inline constexpr std::uint16_t ENCODER_X87_CONTROL = 0x037F;
// The x87 status word's exception flags (invalid, denormal, zero divide,
// overflow, underflow, precision), stack fault and error summary.
inline constexpr std::uint16_t X87_FLAGS = 0x00FF;

#if defined(__i386__) || defined(__x86_64__)
inline std::uint32_t read_mxcsr() {
    std::uint32_t value;
    __asm__ volatile("stmxcsr %0" : "=m"(value) : : "memory");
    return value;
}

inline void write_mxcsr(std::uint32_t value) {
    __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

inline std::uint16_t read_x87_control() {
    std::uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control) : : "memory");
    return control;
}

inline void write_x87_control(std::uint16_t control) {
    __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
}

inline std::uint16_t read_x87_status() {
    std::uint16_t status;
    __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
    return status;
}

// Sets the x87 exception flags to those of status, leaving the rest of the
// x87 environment (control word, stack, tags) as it is. The flags can only
// be written through the saved environment: FNSTENV stores it (and masks
// every exception, which FLDENV undoes), FLDENV loads it back.
inline void write_x87_flags(std::uint16_t status) {
    std::uint16_t environment[14]; // the 28-byte protected-mode layout
    __asm__ volatile("fnstenv %0" : "=m"(environment) : : "memory");
    environment[2] =
        static_cast<std::uint16_t>((environment[2] & ~X87_FLAGS) | (status & X87_FLAGS));
    __asm__ volatile("fldenv %0" : : "m"(environment) : "memory");
}

// Saves the caller's environment and sets the encoder's.
//   returns: the caller's environment, for leave_encoder_environment
inline FP_ENVIRONMENT enter_encoder_environment() {
    const FP_ENVIRONMENT saved{read_mxcsr(), read_x87_control(), read_x87_status()};
    if ((saved.mxcsr & ~MXCSR_FLAGS) != ENCODER_MXCSR)
        write_mxcsr(ENCODER_MXCSR | (saved.mxcsr & MXCSR_FLAGS));
    if (saved.x87_control != ENCODER_X87_CONTROL)
        write_x87_control(ENCODER_X87_CONTROL);
    return saved;
}

// Puts the caller's environment back exactly as it was on entry: MXCSR
// (settings and flags), the x87 exception flags, then the x87 control word
// (last, so that flags the caller left pending under its own unmasked
// exceptions are restored while every exception is still masked).
//   saved: in, what enter_encoder_environment returned
inline void leave_encoder_environment(const FP_ENVIRONMENT& saved) {
    if (read_mxcsr() != saved.mxcsr)
        write_mxcsr(saved.mxcsr);
    if (((read_x87_status() ^ saved.x87_status) & X87_FLAGS) != 0)
        write_x87_flags(saved.x87_status);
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
// thing in an entry point, before any floating-point work, and do that work
// in calls (see Ordering above).
struct ENCODER_FP_SCOPE {
    FP_ENVIRONMENT saved;
    ENCODER_FP_SCOPE() : saved(enter_encoder_environment()) {}
    ~ENCODER_FP_SCOPE() { leave_encoder_environment(saved); }
    ENCODER_FP_SCOPE(const ENCODER_FP_SCOPE&) = delete;
    ENCODER_FP_SCOPE& operator=(const ENCODER_FP_SCOPE&) = delete;
};
