// SPDX-License-Identifier: Zlib
// What the VST3 plug-ins' shells share: texts, switches and the
// little-endian words of their saved states.
#pragma once

#include <cstdint>

#include <pluginterfaces/base/ftypes.h>
#include <pluginterfaces/vst/vsttypes.h>

// A normalized value of a switch as on or off.
inline bool switched_on(Steinberg::Vst::ParamValue value) {
    return value >= 0.5;
}

// A String128 (or size TChars) from ASCII text.
inline void copy_text(Steinberg::Vst::TChar* to, const char* from, int size = 128) {
    int i = 0;
    for (; from[i] != '\0' && i < size - 1; ++i)
        to[i] = static_cast<Steinberg::Vst::TChar>(from[i]);
    to[i] = 0;
}

// Whether text is the ASCII text.
inline bool text_is(const Steinberg::Vst::TChar* text, const char* ascii) {
    int i = 0;
    for (; ascii[i] != '\0'; ++i)
        if (text[i] != static_cast<Steinberg::Vst::TChar>(ascii[i]))
            return false;
    return text[i] == 0;
}

// A switch's normalized value from its text: "On" or "1", "Off" or "0";
// false (and value untouched) for any other.
inline bool switch_from_text(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& value) {
    if (text_is(text, "On") || text_is(text, "1"))
        value = 1.0;
    else if (text_is(text, "Off") || text_is(text, "0"))
        value = 0.0;
    else
        return false;
    return true;
}

inline void put_u32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t get_u32(const unsigned char* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}
