// Hex pairs read and written: whole UTF-16 code units, ASCII digits only.
#include "patch/HexPairs.h"

#include "text/Hex.h"

int HexDigitValue(WCHAR unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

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
