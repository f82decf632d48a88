// Conversion of the size and newsize arguments.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// Converts text to an unsigned 32-bit number with automatic base: ASCII white space skipped, one
// optional sign, 0x or 0X for base 16, a leading 0 for base 8, else base 10; digits run to the first
// character that is not one, and the rest is ignored. A value past 32 bits becomes 4294967295 before
// a minus sign negates it modulo 2^32. Text without digits is 0.
std::uint32_t ConvertUnsigned(const WCHAR* text);
