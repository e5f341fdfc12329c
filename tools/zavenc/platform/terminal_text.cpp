// SPDX-License-Identifier: Zlib
#include "terminal_text.h"

#include <cstdio>

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0
// when the bytes there are not one (overlong forms, surrogates and code
// points above U+10FFFF included).
std::size_t utf8_sequence(const std::string& text, std::size_t i, unsigned& code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u)
            return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    static const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

namespace {

// Whether a backslash is shown doubled. On Windows it separates a path's
// folders and is in no file's name, so it is shown as Windows writes it; a
// name's escaped bytes are still told apart, since no name holds a '\'.
#ifdef _WIN32
constexpr bool DOUBLE_BACKSLASH = false;
#else
constexpr bool DOUBLE_BACKSLASH = true;
#endif

} // namespace

std::string count_text(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string escape_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        const std::size_t n = c >= 0x80 ? utf8_sequence(text, i, code) : 0;
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\' && DOUBLE_BACKSLASH)
                out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (n > 0 && code > 0x9F) { // printable beyond ASCII; not a C1 control
            out.append(text, i, n);
            i += n;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
        }
    }
    return out;
}

bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        unsigned code;
        const std::size_t length =
            static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8_sequence(text, i, code);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
