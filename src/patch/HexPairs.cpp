// Hex pairs read and written: whole UTF-16 code units, ASCII digits only.
#include "patch/HexPairs.h"

#include "text/Hex.h"

std::uint32_t DecodeHexPairs(const WCHAR* text, std::uint8_t* output) {
  std::uint32_t count = 0;
  for (const WCHAR* pair = text;; pair += 2, ++count) {
    const int high = HexDigitValue(pair[0]);
    if (high < 0) break;
    // pair[0] is a digit, so pair[1] is at worst the terminating NUL: never read past the text.
    const int low = HexDigitValue(pair[1]);
    if (low < 0) break;
    if (output != nullptr) output[count] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return count;
}

void AppendHexPairs(Text& out, const std::uint8_t* bytes, std::size_t count) { AppendHexBytes(out, bytes, count); }
