// The patch code scan. Every argument is a candidate, the program path and the fixed five included.
//
//   characters   meaning
//   1 to 8       offset: 8 hex digits, an unsigned 32-bit offset, most significant byte first
//   9            ':'
//   10 onward    data: hex pairs, one byte each, written from the offset upward; the data ends at the
//                first character that does not complete a pair, and may be empty
#include "patch/PatchCodes.h"

#include <algorithm>

#include "patch/HexPairs.h"

namespace {

constexpr std::uint32_t kOffsetPairs = 4;
constexpr std::size_t kColonPosition = 2 * kOffsetPairs;

// Decodes one argument into *code when it is a usable patch code.
bool DecodePatchCode(const WCHAR* argument, std::uint32_t imageSize, PatchCode* code) {
  // Exactly four pairs: eight digits, and the ninth and tenth characters are not both digits.
  if (DecodeHexPairs(argument, nullptr) != kOffsetPairs) return false;
  std::uint8_t offsetBytes[kOffsetPairs];
  DecodeHexPairs(argument, offsetBytes);
  const std::uint32_t offset = (std::uint32_t{offsetBytes[0]} << 24) |
                               (std::uint32_t{offsetBytes[1]} << 16) |
                               (std::uint32_t{offsetBytes[2]} << 8) | offsetBytes[3];
  if (argument[kColonPosition] != u':') return false;
  if (offset >= imageSize) return false;
  const WCHAR* data = argument + kColonPosition + 1;
  // Unsigned and cannot wrap: offset < imageSize, so imageSize - offset is the room left.
  const std::uint32_t count = DecodeHexPairs(data, nullptr);
  if (count > imageSize - offset) return false;
  code->offset = offset;
  code->bytes.resize(count);
  DecodeHexPairs(data, code->bytes.data());
  return true;
}

}  // namespace

std::vector<PatchCode> CollectPatchCodes(int argumentCount, const WCHAR* const* arguments,
                                         std::uint32_t imageSize) {
  std::vector<PatchCode> codes;
  PatchCode code;
  for (int i = 0; i < argumentCount; ++i) {
    if (DecodePatchCode(arguments[i], imageSize, &code)) codes.push_back(std::move(code));
  }
  return codes;
}

void ApplyPatchCodes(const std::vector<PatchCode>& codes, std::uint64_t windowStart,
                     std::uint8_t* window, std::uint32_t count) {
  const std::uint64_t windowEnd = windowStart + count;
  for (const PatchCode& code : codes) {
    const std::uint64_t start = std::max<std::uint64_t>(code.offset, windowStart);
    const std::uint64_t end = std::min<std::uint64_t>(code.offset + code.bytes.size(), windowEnd);
    if (start >= end) continue;
    std::copy(code.bytes.begin() + static_cast<std::ptrdiff_t>(start - code.offset),
              code.bytes.begin() + static_cast<std::ptrdiff_t>(end - code.offset),
              window + (start - windowStart));
  }
}

void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize) {
  ApplyPatchCodes(CollectPatchCodes(argumentCount, arguments, imageSize), 0, image, imageSize);
}
