// A name shown safely: the characters that would act on a terminal or reorder a line, written out.
#include "text/ShownName.h"

#include <cstdint>

#include "text/Ascii.h"
#include "text/Hex.h"

bool IsTerminalControl(WCHAR c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDC9F);
}

bool IsBidirectionalControl(WCHAR c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

Text ShownName(const Text& name) {
  Text out(1, u'\'');
  for (const WCHAR c : name) {
    const auto unit = static_cast<std::uint32_t>(c);
    if (IsBidirectionalControl(c)) {
      AppendAscii(out, "\\u");
      AppendHexDigits(out, unit, 4);
    } else if (!IsTerminalControl(c)) {
      out.push_back(c);
    } else if (unit >= 0x80 && unit <= 0x9F) {
      AppendAscii(out, "\\u00");  // a C1 control, by its code point
      AppendHexDigits(out, unit, 2);
    } else {
      AppendAscii(out, "\\x");  // a C0 control, DEL, or the lone byte it stands for
      AppendHexDigits(out, unit & 0xFF, 2);
    }
  }
  out.push_back(u'\'');
  return out;
}
