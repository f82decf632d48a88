// The patch-code format and the application of codes. Every argument is a candidate, the program
// path and the fixed five included.
#include "patch/PatchCodes.h"

#include <algorithm>

// A patch code, character by character:
//
//   characters   meaning
//   1 to 8       offset: 8 hex digits, an unsigned 32-bit offset, most significant byte first
//   9            ':'
//   10 onward    data: hex pairs, one byte each, written from the offset upward; the data ends at the
//                first character that does not complete a pair, and may be empty
namespace {

constexpr std::uint32_t kOffsetPairs = 4;
constexpr std::size_t kColonPosition = 2 * kOffsetPairs;

}  // namespace

bool HasPatchCodeForm(const WCHAR* text) {
  // Exactly four pairs: eight digits, and the ninth and tenth characters are not both digits. The
  // ninth is then at worst the terminating NUL: never read past the text.
  return DecodeHexPairs(text, nullptr) == kOffsetPairs && text[kColonPosition] == u':';
}

bool DecodePatchCode(const WCHAR* text, PatchCode* code) {
  if (!HasPatchCodeForm(text)) return false;
  std::uint8_t offsetBytes[kOffsetPairs];
  DecodeHexPairs(text, offsetBytes);
  code->offset = 0;
  for (const std::uint8_t byte : offsetBytes) code->offset = code->offset << 8 | byte;
  const WCHAR* data = text + kColonPosition + 1;
  code->bytes.resize(DecodeHexPairs(data, nullptr));
  DecodeHexPairs(data, code->bytes.data());
  return true;
}

void AppendPatchCodeHead(Text& out, FileOffset offset) {
  std::uint8_t offsetBytes[kOffsetPairs];
  for (std::uint32_t i = 0; i < kOffsetPairs; ++i) {
    offsetBytes[i] = static_cast<std::uint8_t>(offset >> (8 * (kOffsetPairs - 1 - i)));
  }
  AppendHexPairs(out, offsetBytes, kOffsetPairs);
  out.push_back(u':');
}

void AppendPatchCode(Text& out, const PatchCode& code) {
  AppendPatchCodeHead(out, code.offset);
  AppendHexPairs(out, code.bytes.data(), code.bytes.size());
}

std::vector<PatchCode> CollectPatchCodes(int argumentCount, const WCHAR* const* arguments,
                                         FileOffset imageSize) {
  std::vector<PatchCode> codes;
  PatchCode code;
  for (int i = 0; i < argumentCount; ++i) {
    // A code fits when it starts inside the new file and its data ends by the file's end. Unsigned
    // and cannot wrap: offset < imageSize, so imageSize - offset is the room left.
    if (DecodePatchCode(arguments[i], &code) && code.offset < imageSize &&
        code.bytes.size() <= imageSize - code.offset) {
      codes.push_back(std::move(code));
    }
  }
  return codes;
}

void ApplyPatchCodes(const std::vector<PatchCode>& codes, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count) {
  for (const PatchCode& code : codes) {
    // Where code and window meet, from differences of offsets only: an offset plus a length, which
    // could wrap at the top of the offsets, is never taken. skip bytes of the code lie before the
    // window, and the rest lands at window[at].
    const FileOffset skip = code.offset < windowStart ? windowStart - code.offset : 0;
    const FileOffset at = code.offset > windowStart ? code.offset - windowStart : 0;
    if (skip >= code.bytes.size() || at >= count) continue;
    const FileOffset length = std::min<FileOffset>(code.bytes.size() - skip, count - at);
    std::copy_n(code.bytes.begin() + static_cast<std::ptrdiff_t>(skip), static_cast<std::size_t>(length),
                window + static_cast<std::size_t>(at));
  }
}

void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize) {
  ApplyPatchCodes(CollectPatchCodes(argumentCount, arguments, imageSize), 0, image, imageSize);
}
