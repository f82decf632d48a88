// The "md5=" argument, read and written.
#include "patch/ResultDigest.h"

#include <cstddef>

#include "patch/HexPairs.h"
#include "text/Hex.h"

namespace {

constexpr char kPrefix[] = "md5=";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
// The digest as hex digits: two per byte, so 32 for the 16-byte digest.
constexpr std::size_t kDigits = 2 * kHashArgumentPairs;

// The prefix's unit at index, compared without regard to ASCII case.
bool MatchesPrefix(WCHAR unit, std::size_t index) {
  // Only ASCII A to Z are lowered, and kPrefix is lower-case, so "MD5=" and "Md5=" both match.
  const WCHAR lower = unit >= u'A' && unit <= u'Z' ? static_cast<WCHAR>(unit - u'A' + u'a') : unit;
  return lower == static_cast<WCHAR>(kPrefix[index]);
}

// Reads one word a piece at a time.
class WordReader {
 public:
  void Add(TextView piece) {
    for (const WCHAR unit : piece) {
      if (broken_) return;
      if (seen_ < kPrefixLength) {
        if (!MatchesPrefix(unit, seen_)) broken_ = true;
        // True only once the fourth unit has matched; the digit branch never clears it, so a word
        // that breaks in its digits still counts as prefixed.
        prefixed_ = !broken_ && seen_ + 1 == kPrefixLength;
      } else {
        const int value = HexDigitValue(unit);
        const std::size_t digit = seen_ - kPrefixLength;
        // A non-hex unit or a 33rd digit breaks the word, and nothing more of it is read.
        if (value < 0 || digit >= kDigits) {
          broken_ = true;
          return;
        }
        // An even digit sets the high half, replacing any earlier byte; an odd one ORs in the low
        // half. "a1" gives 0xA0, then 0xA1.
        digest_[digit / 2] = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : digest_[digit / 2] | value);
      }
      ++seen_;
    }
  }
  bool prefixed() const { return prefixed_; }
  // Whole means exactly 4 + 32 units.
  bool whole() const { return prefixed_ && !broken_ && seen_ == kPrefixLength + kDigits; }
  const std::uint8_t* digest() const { return digest_; }

 private:
  std::size_t seen_ = 0;
  bool prefixed_ = false;
  bool broken_ = false;
  std::uint8_t digest_[kHashArgumentPairs] = {};
};

}  // namespace

ResultDigest FindResultDigest(const Words& words, int first) {
  ResultDigest result;
  WordReader reader;
  words.ForEachPiece(first, [&](int position, TextView piece, bool last) {
    reader.Add(piece);
    if (!last) return;
    // Once two are found, later ones change nothing, so position stays at the second.
    if (reader.prefixed() && result.found != ResultDigest::Found::kTwice) {
      if (result.found != ResultDigest::Found::kNone) {
        result.found = ResultDigest::Found::kTwice;
        result.position = position;
      } else {
        result.found = reader.whole() ? ResultDigest::Found::kDigest : ResultDigest::Found::kDamaged;
        result.position = position;
        for (std::size_t i = 0; i < kHashArgumentPairs; ++i) result.digest[i] = reader.digest()[i];
      }
    }
    // A fresh reader for each word.
    reader = WordReader();
  });
  return result;
}

bool HasResultDigestPrefix(const WCHAR* word) {
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    // A word shorter than the prefix stops at its NUL.
    if (word[i] == 0 || !MatchesPrefix(word[i], i)) return false;
  }
  return true;
}

void AppendResultDigestArgument(Text& out, const std::uint8_t digest[kHashArgumentPairs]) {
  for (std::size_t i = 0; i < kPrefixLength; ++i) out.push_back(static_cast<WCHAR>(kPrefix[i]));
  AppendHexPairs(out, digest, kHashArgumentPairs);
}
