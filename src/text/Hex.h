// Hexadecimal digits written: the one writer behind every hex text the programs make (a digest, a
// patch code's data, an escape in a shown name or a JSON string, a temporary or a mutex's name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class HexCase { kUpper, kLower };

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
