// The text the program holds: an argument, a path, a line to print, as UTF-16 code units.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

// One UTF-16 code unit, by its Windows name: wchar_t where it is 16 bits wide (Windows, whose calls
// take it), and char16_t elsewhere (a 32-bit wchar_t on Linux and in the browser). Chosen by the
// compiler's own width, without the system's headers, which only the platform layer includes.
using WCHAR = std::conditional_t<sizeof(wchar_t) == sizeof(char16_t), wchar_t, char16_t>;
static_assert(sizeof(WCHAR) == 2, "a UTF-16 code unit is 16 bits wide");

// UTF-16 text as the program holds it. On POSIX a byte of a name that is not UTF-8 is the lone code
// unit 0xDC00 + byte (platform/portable/ArgumentText.h).
using Text = std::basic_string<WCHAR>;
// A part of such text, held by someone else.
using TextView = std::basic_string_view<WCHAR>;

// True when c is one of the ASCII characters of set: IsOneOf(c, u"\"%!").
inline bool IsOneOf(WCHAR c, std::u16string_view set) { return set.find(static_cast<char16_t>(c)) != set.npos; }
