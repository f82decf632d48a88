// The `64:` mark and the digest after it, read and written.
#include "patch/HashArgument.h"

#include <cstddef>

#include "patch/HexPairs.h"

namespace {

constexpr WCHAR kLongSizesMark[] = {u'6', u'4', u':'};
constexpr std::size_t kLongSizesMarkLength = sizeof kLongSizesMark / sizeof kLongSizesMark[0];
constexpr FileOffset kLargest32 = 0xFFFFFFFF;

}  // namespace

bool NeedsLongSizesMark(FileOffset size, FileOffset newsize) { return size > kLargest32 || newsize > kLargest32; }

const WCHAR* DigestText(const WCHAR* hash, FileOffset size, FileOffset newsize) {
  if (DecodeHexPairs(hash, nullptr) == kHashArgumentPairs) return hash;
  // Compared a character at a time: a shorter argument ends in a NUL, which differs from the mark.
  for (std::size_t i = 0; i < kLongSizesMarkLength; ++i) {
    if (hash[i] != kLongSizesMark[i]) return nullptr;
  }
  if (!NeedsLongSizesMark(size, newsize)) return nullptr;
  const WCHAR* digest = hash + kLongSizesMarkLength;
  return DecodeHexPairs(digest, nullptr) == kHashArgumentPairs ? digest : nullptr;
}

void AppendHashArgument(Text& out, const std::uint8_t digest[kHashArgumentPairs], FileOffset size,
                        FileOffset newsize) {
  if (NeedsLongSizesMark(size, newsize)) out.append(kLongSizesMark, kLongSizesMarkLength);
  AppendHexPairs(out, digest, kHashArgumentPairs);
}
