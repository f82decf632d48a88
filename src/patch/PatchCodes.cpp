// The patch-code format and the application of codes. Every argument is a candidate, the program
// path and the fixed five included.
#include "patch/PatchCodes.h"

#include <algorithm>

#include "text/Hex.h"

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

}  // namespace

bool HasPatchCodeForm(const WCHAR* text) {
  PatchCodeReader reader;
  reader.Start(nullptr);
  reader.Add(text);
  return reader.IsCode();
}

bool DecodePatchCode(const WCHAR* text, PatchCode* code) {
  PatchCodeReader reader;
  reader.Start(nullptr);
  reader.Add(text);
  if (!reader.IsCode()) return false;
  code->offset = reader.offset();
  code->bytes.clear();
  code->bytes.reserve(static_cast<std::size_t>(reader.size()));
  reader.Start(&code->bytes);
  reader.Add(text);
  return true;
}

void PatchCodeReader::Start(std::vector<std::uint8_t>* data) {
  data_ = data;
  phase_ = Phase::kHead;
  headDigits_ = 0;
  offset_ = 0;
  size_ = 0;
  high_ = -1;
}

void PatchCodeReader::Add(TextView piece) {
  for (const WCHAR unit : piece) {
    if (phase_ == Phase::kDataEnded || phase_ == Phase::kNoCode) return;
    const int digit = HexDigitValue(unit);
    if (phase_ == Phase::kData) {
      if (digit < 0) {
        phase_ = Phase::kDataEnded;
      } else if (high_ < 0) {
        high_ = digit;
      } else {
        if (data_ != nullptr) data_->push_back(static_cast<std::uint8_t>(high_ * 16 + digit));
        ++size_;
        high_ = -1;
      }
    } else if (digit >= 0 && headDigits_ < 2 * static_cast<int>(kLongestPairs)) {
      head_[headDigits_++] = static_cast<std::uint8_t>(digit);
    } else if (unit == u':' && headDigits_ % 2 == 0 && headDigits_ >= 2 * static_cast<int>(kShortPairs)) {
      for (int i = 0; i < headDigits_; ++i) offset_ = offset_ << 4 | head_[i];
      const bool oneForm = headDigits_ == 2 * static_cast<int>(kShortPairs) || offset_ >= kLongFrom;
      phase_ = oneForm ? Phase::kData : Phase::kNoCode;
    } else {
      phase_ = Phase::kNoCode;
    }
  }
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
  Keep(offset);
}

void PatchCodeList::Keep(FileOffset offset) {
  offsets_.push_back(offset);
  ends_.push_back(bytes_.size());
}

PatchCodeRef PatchCodeList::operator[](std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : ends_[index - 1];
  return {offsets_[index], std::span<const std::uint8_t>(bytes_.data() + start, ends_[index] - start)};
}

PatchCodeRef PatchCodeList::Iterator::operator*() const { return (*list_)[index_]; }

PatchCodeList CollectPatchCodes(const Words& arguments, FileOffset imageSize) {
  // A code fits when it starts inside the new file and its data ends by the file's end. Unsigned and
  // cannot wrap: offset < imageSize, so imageSize - offset is the room left.
  const auto fits = [imageSize](const PatchCodeReader& code) {
    return code.IsCode() && code.offset() < imageSize && code.size() <= imageSize - code.offset();
  };
  // The codes are counted first and then read into a list made to their measure: a list that grew
  // as it went would hold twice its bytes, for a while, each time it grew.
  PatchCodeReader reader;
  bool starts = true;
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  arguments.ForEachPiece(0, [&](int, TextView piece, bool last) {
    if (starts) reader.Start(nullptr);
    reader.Add(piece);
    starts = last;
    if (last && fits(reader)) {
      ++count;
      bytes += reader.size();
    }
  });
  PatchCodeList codes;
  codes.Reserve(count, static_cast<std::size_t>(bytes));
  arguments.ForEachPiece(0, [&](int, TextView piece, bool last) {
    if (starts) reader.Start(codes.Pending());
    reader.Add(piece);
    starts = last;
    if (!last) return;
    if (fits(reader)) {
      codes.Keep(reader.offset());
    } else {
      codes.Drop();
    }
  });
  return codes;
}

PatchCodeList CollectPatchCodes(int argumentCount, const WCHAR* const* arguments, FileOffset imageSize) {
  return CollectPatchCodes(Words(argumentCount, arguments), imageSize);
}

void ApplyPatchCodes(const PatchCodeList& codes, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count) {
  ApplyPatchCodes(codes, 0, codes.size(), windowStart, window, count);
}

void ApplyPatchCodes(const PatchCodeList& codes, std::size_t first, std::size_t last, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count) {
  for (std::size_t index = first; index < last; ++index) {
    const PatchCodeRef code = codes[index];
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
