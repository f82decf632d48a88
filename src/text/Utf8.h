// UTF-8 written from code points and from UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/Text.h"

// Appends the UTF-8 bytes of codePoint (up to U+10FFFF; a surrogate's value too, as three bytes).
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// Returns the UTF-8 form of the count code units at text: a surrogate pair as its character, a lone
// surrogate as U+FFFD, as Windows converts text for a file or a pipe.
std::string Utf16ToUtf8(const WCHAR* text, std::size_t count);

// True when text holds a surrogate without its other half: on POSIX, a byte of a name that is not
// UTF-8, which a set, written in UTF-8, cannot hold.
bool HoldsLoneSurrogate(const Text& text);
