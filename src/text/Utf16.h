// UTF-16's surrogate pairs: a character past U+FFFF split into two code units and joined back, and
// a pair told from a lone surrogate (which on POSIX stands for a byte of a name that is not UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/Text.h"

constexpr bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// True for either half of a pair, or a code point that is one (and so no character).
constexpr bool IsSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// True when first and second, in that order, are a surrogate pair: one character past U+FFFF.
constexpr bool IsSurrogatePair(std::uint32_t first, std::uint32_t second) {
  return IsHighSurrogate(first) && IsLowSurrogate(second);
}

// Returns the character that the surrogate pair high, low stands for: U+D83D U+DE00 -> U+1F600.
constexpr std::uint32_t JoinSurrogates(std::uint32_t high, std::uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// True when the code units of text at at and at + 1 are a surrogate pair.
inline bool SurrogatePairAt(TextView text, std::size_t at) {
  return at + 1 < text.size() && IsSurrogatePair(text[at], text[at + 1]);
}

// Appends codePoint (up to U+10FFFF) to out, a std::u16string or a Text: one code unit below
// U+10000, a surrogate pair above.
template <typename String>
void AppendUtf16(String& out, std::uint32_t codePoint) {
  using Unit = typename String::value_type;
  if (codePoint < 0x10000) {
    out.push_back(static_cast<Unit>(codePoint));
  } else {
    codePoint -= 0x10000;
    out.push_back(static_cast<Unit>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + (codePoint & 0x3FF)));
  }
}
