// Numbers read a digit at a time: a digit's value in its base, and a value that takes one more digit
// only while it fits in 64 bits. The one digit reader behind the arguments' sizes (run/Number.cpp)
// and the numbers of a set's record (set/SetRecord.cpp).
#pragma once

#include <cstdint>

#include "text/Hex.h"

// Returns the value of c as a digit of base (2 to 16): 0-9, then A-F or a-f; -1 for any other
// character. DigitValue(u'7', 8) is 7, DigitValue(u'8', 8) is -1.
constexpr int DigitValue(char32_t c, unsigned base) {
  const int value = HexDigitValue(c);
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// Puts digit after the digits *value holds in base: *value * base + digit. False, *value as it was,
// where that passes 64 bits; checked without wrapping.
constexpr bool AppendDigit(std::uint64_t* value, unsigned digit, unsigned base) {
  if (*value > (UINT64_MAX - digit) / base) return false;
  *value = *value * base + digit;
  return true;
}
