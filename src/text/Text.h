// The text the program holds: an argument, a path, a line to print, as UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

// One UTF-16 code unit, by its Windows name: wchar_t on Windows, as its calls take it, and char16_t
// elsewhere. Declared here without the system's headers, which only the platform layer includes.
#ifdef _WIN32
using WCHAR = wchar_t;
#else
using WCHAR = char16_t;
#endif

// UTF-16 text as the program holds it. On POSIX a byte of a name that is not UTF-8 is the lone code
// unit 0xDC00 + byte (platform/portable/ArgumentText.h).
using Text = std::basic_string<WCHAR>;
// A part of such text, held by someone else.
using TextView = std::basic_string_view<WCHAR>;

// True when c is one of the ASCII characters of set: IsOneOf(c, u"\"%!").
inline bool IsOneOf(WCHAR c, std::u16string_view set) { return set.find(static_cast<char16_t>(c)) != set.npos; }
