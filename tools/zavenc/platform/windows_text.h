// SPDX-License-Identifier: Zlib
// UTF-8 text, as the tools keep names and arguments, and the UTF-16 text of
// Windows' wide calls (platform_windows.cpp).
#pragma once

#include <string>

// text (UTF-8) as UTF-16.
std::wstring wide(const std::string& text);
// A terminated UTF-16 text as UTF-8.
std::string utf8(const wchar_t* text);
