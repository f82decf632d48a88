// UTF-8 written from code points and from UTF-16 text.
#include "text/Utf8.h"

#include "text/Utf16.h"

// Picks the byte count by range: under 0x80 one byte, under 0x800 two, under 0x10000 three,
// otherwise four. The lead byte carries the top bits and each following byte six more. For U+00F6:
// 0xC0 | (0xF6 >> 6) = 0xC3, then 0x80 | (0xF6 & 0x3F) = 0xB6.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

std::string Utf16ToUtf8(const WCHAR* text, std::size_t count) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  const TextView units(text, count);
  std::string out;
  // Every code unit yields at least one byte, so count is a lower bound on the result's size.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto unit = static_cast<std::uint32_t>(units[i]);
    // The pair test comes before the lone-surrogate test, so a high half followed by its low half
    // becomes one four-byte character; ++i then skips the low half.
    if (SurrogatePairAt(units, i)) {
      AppendUtf8(out, JoinSurrogates(unit, units[i + 1]));
      ++i;
    } else if (IsSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// Walks pairs the same way Utf16ToUtf8 does and returns at the first unpaired surrogate; empty
// text gives false.
bool HoldsLoneSurrogate(const Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (SurrogatePairAt(text, i)) {
      ++i;
    } else if (IsSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}
