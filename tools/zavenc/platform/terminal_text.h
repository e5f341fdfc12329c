// SPDX-License-Identifier: Zlib
// Text from files and names, made safe to print on a terminal.
#pragma once

#include <cstddef>
#include <string>

// A count with its noun, singular for one: "1 frame", "2 frames" (the plural
// adds an s).
std::string count_text(long long count, const char* noun);

// text as it may reach a terminal: every control character (C0, DEL, and C1
// in UTF-8) and every byte that is not part of valid UTF-8 as \xHH, and a
// backslash as \\ (on Linux; on Windows, where it separates folders, as it
// is), so that no file name, tag or label can move the cursor,
// set the title or forge a line. Printable UTF-8 passes as it is.
std::string escape_text(const std::string& text);

// The length of the valid multi-byte UTF-8 sequence at text[i] and its code
// point, or 0 when the bytes there are not one (or an ASCII byte) (overlong forms, surrogates and
// code points above U+10FFFF included).
std::size_t utf8_sequence(const std::string& text, std::size_t i, unsigned& code);

// Whether text is valid UTF-8 throughout (ASCII, or utf8_sequence, at every
// position):
// what a Vorbis comment must be.
bool valid_utf8(const std::string& text);
