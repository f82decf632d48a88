// Our own number conversion, the same on every platform: only ASCII digits and white space count.
#include "run/Number.h"

#include "text/Digits.h"

namespace {

bool IsAsciiSpace(WCHAR unit) {
  return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' ||
         unit == u'\r';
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
    // Saturated: once past 64 bits, it stays at the largest value.
    if (!AppendDigit(&value, static_cast<unsigned>(digit), base)) value = kLargest;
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
