// The one reader of hexadecimal text, shared by the digest argument and the patch codes.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// Returns the number of complete hex pairs at the start of text. With an output buffer, also stores
// pair i as byte i (first digit high); the caller counts first and sizes the buffer from the count.
std::uint32_t DecodeHexPairs(const WCHAR* text, std::uint8_t* output);
