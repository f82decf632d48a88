// The patch code scan. Every argument is a candidate, the program path and the fixed five included.
//
//   characters   meaning
//   1 to 8       offset: 8 hex digits, an unsigned 32-bit offset, most significant byte first
//   9            ':'
//   10 onward    data: hex pairs, one byte each, written from the offset upward; the data ends at the
//                first character that does not complete a pair, and may be empty
#include "patch/PatchCodes.h"

#include "patch/HexPairs.h"

namespace {

constexpr std::uint32_t kOffsetPairs = 4;
constexpr std::size_t kColonPosition = 2 * kOffsetPairs;

// Applies one argument if it is a usable patch code.
void ApplyPatchCode(const WCHAR* argument, std::uint8_t* image, std::uint32_t imageSize) {
  // Exactly four pairs: eight digits, and the ninth and tenth characters are not both digits.
  if (DecodeHexPairs(argument, nullptr) != kOffsetPairs) return;
  std::uint8_t offsetBytes[kOffsetPairs];
  DecodeHexPairs(argument, offsetBytes);
  const std::uint32_t offset = (std::uint32_t{offsetBytes[0]} << 24) |
                               (std::uint32_t{offsetBytes[1]} << 16) |
                               (std::uint32_t{offsetBytes[2]} << 8) | offsetBytes[3];
  if (argument[kColonPosition] != u':') return;
  if (offset >= imageSize) return;
  const WCHAR* data = argument + kColonPosition + 1;
  // Unsigned and cannot wrap: offset < imageSize, so imageSize - offset is the room left.
  if (DecodeHexPairs(data, nullptr) > imageSize - offset) return;
  DecodeHexPairs(data, image + offset);
}

}  // namespace

void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize) {
  for (int i = 0; i < argumentCount; ++i) ApplyPatchCode(arguments[i], image, imageSize);
}
