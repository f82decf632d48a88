// Hex pairs in a line: the one reader of hex pairs, shared by the digest argument and the patch
// codes, and the pairs written back (each digit through text/Hex.h, the one hex reader and writer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/Text.h"

// Returns the number of complete hex pairs at the start of text. With an output buffer, also stores
// pair i as byte i (first digit high); the caller counts first and sizes the buffer from the count.
std::uint32_t DecodeHexPairs(const WCHAR* text, std::uint8_t* output);

// Appends each of count bytes as two upper-case hex digits, high digit first: text that
// DecodeHexPairs reads back as the same bytes.
void AppendHexPairs(Text& out, const std::uint8_t* bytes, std::size_t count);
