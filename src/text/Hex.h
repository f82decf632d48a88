// Hexadecimal digits read and written: the one reader of a digit's value (behind hex pairs, numbers
// and the hidden names a record takes) and the one writer behind every hex text the programs make (a
// digest, a patch code's data, an escape in a shown name or a JSON string, a temporary or a mutex's
// name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class HexCase { kUpper, kLower };

// Returns the value of a hex digit (0-9, A-F, a-f), or -1 for any other character. c is a char, a
// UTF-16 code unit or a code point: only ASCII digits count.
constexpr int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  return -1;
}

// True for a hex digit of either case.
constexpr bool IsHexDigit(char32_t c) { return HexDigitValue(c) >= 0; }

// True when text is all hex digits of the case the writer gives hexCase ("09af" for kLower, not
// "09AF"); true for empty text.
constexpr bool IsHexText(std::string_view text, HexCase hexCase) {
  const char32_t letterA = hexCase == HexCase::kUpper ? U'A' : U'a';
  for (const char c : text) {
    const char32_t unit = static_cast<unsigned char>(c);
    if (!((unit >= U'0' && unit <= U'9') || (unit >= letterA && unit <= letterA + 5))) return false;
  }
  return true;
}

// Appends the low `digits` hex digits of value, most significant first, to out: a std::string, a
// Text or a std::wstring. AppendHexDigits(out, 0x9B, 4) appends "009B".
template <typename String>
void AppendHexDigits(String& out, std::uint64_t value, int digits, HexCase hexCase = HexCase::kUpper) {
  const char* const kDigits = hexCase == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(static_cast<typename String::value_type>(kDigits[(value >> shift) & 0xF]));
  }
}

// Appends each of count bytes as two hex digits, high digit first: {0x34, 0xAB} as "34AB".
template <typename String>
void AppendHexBytes(String& out, const std::uint8_t* bytes, std::size_t count, HexCase hexCase = HexCase::kUpper) {
  for (std::size_t i = 0; i < count; ++i) AppendHexDigits(out, bytes[i], 2, hexCase);
}

// count bytes as lower-case hex digits: how a reason shows a digest, and how a set's record is named.
inline std::string LowerHex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  AppendHexBytes(text, bytes, count, HexCase::kLower);
  return text;
}
