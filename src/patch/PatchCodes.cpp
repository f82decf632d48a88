// The patch-code format and the application of codes. Every argument is a candidate, the program
// path and the fixed five included.
#include "patch/PatchCodes.h"

#include <algorithm>

// A patch code, character by character:
//
//   characters      meaning
//   1 to 2n         offset: n hex pairs, most significant byte first; n is 4, or 5 to 8 for an
//                   offset of 4 GiB or more (a longer offset below 4 GiB is no code: each offset
//                   has one form, and a reader of 8-digit offsets alone ignores the same arguments)
//   2n + 1          ':'
//   2n + 2 onward   data: hex pairs, one byte each, written from the offset upward; the data ends
//                   at the first character that does not complete a pair, and may be empty
namespace {

constexpr std::uint32_t kShortPairs = 4;  // the offset of every code below 4 GiB
constexpr std::uint32_t kLongestPairs = 8;
constexpr FileOffset kLongFrom = FileOffset{1} << 32;

// The number of the offset's pairs when text has the form of a patch code, else 0. *offset gets
// the offset.
std::uint32_t OffsetPairs(const WCHAR* text, FileOffset* offset) {
  // The pairs run to the first character that does not complete one: the character after them is
  // then at worst the terminating NUL, never past the text.
  const std::uint32_t pairs = DecodeHexPairs(text, nullptr);
  if (pairs < kShortPairs || pairs > kLongestPairs || text[2 * pairs] != u':') return 0;
  std::uint8_t bytes[kLongestPairs];
  DecodeHexPairs(text, bytes);
  *offset = 0;
  for (std::uint32_t i = 0; i < pairs; ++i) *offset = *offset << 8 | bytes[i];
  return pairs == kShortPairs || *offset >= kLongFrom ? pairs : 0;
}

}  // namespace

bool HasPatchCodeForm(const WCHAR* text) {
  FileOffset offset;
  return OffsetPairs(text, &offset) != 0;
}

bool DecodePatchCode(const WCHAR* text, PatchCode* code) {
  FileOffset offset;
  const std::uint32_t pairs = OffsetPairs(text, &offset);
  if (pairs == 0) return false;
  code->offset = offset;
  const WCHAR* data = text + 2 * pairs + 1;
  code->bytes.resize(DecodeHexPairs(data, nullptr));
  DecodeHexPairs(data, code->bytes.data());
  return true;
}

void AppendPatchCodeHead(Text& out, FileOffset offset) {
  std::uint32_t pairs = kShortPairs;
  while (pairs < kLongestPairs && offset >> (8 * pairs) != 0) ++pairs;
  std::uint8_t offsetBytes[kLongestPairs];
  for (std::uint32_t i = 0; i < pairs; ++i) {
    offsetBytes[i] = static_cast<std::uint8_t>(offset >> (8 * (pairs - 1 - i)));
  }
  AppendHexPairs(out, offsetBytes, pairs);
  out.push_back(u':');
}

void AppendPatchCode(Text& out, const PatchCode& code) {
  AppendPatchCodeHead(out, code.offset);
  AppendHexPairs(out, code.bytes.data(), code.bytes.size());
}

PatchCodeList::PatchCodeList(const std::vector<PatchCode>& codes) {
  Reserve(codes.size());
  for (const PatchCode& code : codes) Add(code.offset, code.bytes);
}

void PatchCodeList::Add(FileOffset offset, std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  offsets_.push_back(offset);
  ends_.push_back(bytes_.size());
}

PatchCodeRef PatchCodeList::Iterator::operator*() const {
  const std::size_t start = index_ == 0 ? 0 : list_->ends_[index_ - 1];
  const std::size_t end = list_->ends_[index_];
  return {list_->offsets_[index_], std::span<const std::uint8_t>(list_->bytes_.data() + start, end - start)};
}

PatchCodeList CollectPatchCodes(const Words& arguments, FileOffset imageSize) {
  PatchCodeList codes;
  codes.Reserve(static_cast<std::size_t>(arguments.size()));
  PatchCode code;  // each code decoded into the same bytes, then copied into the list's
  arguments.ForEach(0, [&](int, const WCHAR* argument) {
    // A code fits when it starts inside the new file and its data ends by the file's end. Unsigned
    // and cannot wrap: offset < imageSize, so imageSize - offset is the room left.
    if (DecodePatchCode(argument, &code) && code.offset < imageSize && code.bytes.size() <= imageSize - code.offset) {
      codes.Add(code.offset, code.bytes);
    }
  });
  return codes;
}

PatchCodeList CollectPatchCodes(int argumentCount, const WCHAR* const* arguments, FileOffset imageSize) {
  return CollectPatchCodes(Words(argumentCount, arguments), imageSize);
}

void ApplyPatchCodes(const PatchCodeList& codes, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count) {
  for (const PatchCodeRef code : codes) {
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
