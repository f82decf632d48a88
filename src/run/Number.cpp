// Our own number conversion, the same on every platform: only ASCII digits and white space count.
#include "run/Number.h"

namespace {

bool IsAsciiSpace(WCHAR unit) {
  return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' ||
         unit == u'\r';
}

// Returns the value of unit as a digit of base, or -1.
int DigitValue(WCHAR unit, unsigned base) {
  int value = -1;
  if (unit >= u'0' && unit <= u'9') value = unit - u'0';
  if (unit >= u'a' && unit <= u'z') value = unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'Z') value = unit - u'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The conversion itself; *end gets the first character it did not read, *digits whether it read any.
FileOffset Convert(const WCHAR* text, const WCHAR** end, bool* digits) {
  constexpr FileOffset kLargest32 = 0xFFFFFFFF;
  constexpr FileOffset kLargest = ~FileOffset{0};
  const WCHAR* p = text;
  while (IsAsciiSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  unsigned base = 10;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    base = 16;
    p += 2;  // "0x" without a hex digit after it is 0 either way
  } else if (p[0] == u'0') {
    base = 8;
  }
  const WCHAR* const firstDigit = p;
  FileOffset value = 0;
  for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
    // Saturated: once past 64 bits, it stays at the largest value. Checked without wrapping.
    const auto next = static_cast<unsigned>(digit);
    value = value > (kLargest - next) / base ? kLargest : value * base + next;
  }
  *end = p;
  *digits = p != firstDigit;
  if (!negative) return value;
  // A value past 32 bits was taken as 4294967295 before the sign, which makes 1.
  const auto low = static_cast<std::uint32_t>(value > kLargest32 ? kLargest32 : value);
  return std::uint32_t{0} - low;
}

}  // namespace

FileOffset ConvertSize(const WCHAR* text) {
  const WCHAR* end;
  bool digits;
  return Convert(text, &end, &digits);
}

bool IsWholeSize(const WCHAR* text) {
  const WCHAR* end;
  bool digits;
  Convert(text, &end, &digits);
  while (IsAsciiSpace(*end)) ++end;
  return digits && *end == 0;
}
