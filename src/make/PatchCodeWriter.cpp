// The patch codes between two files: each run of changed bytes found as the pieces go by, written as
// a code, with runs closer than a new code's cost merged.
#include "make/PatchCodeWriter.h"

#include <algorithm>
#include <cstring>

#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"

namespace {

// Returns the first offset from i on where modified differs from original (zeros past originalCount),
// or count when there is none. Whole blocks that match are passed over with one comparison.
std::uint32_t NextDifference(const std::uint8_t* original, std::uint32_t originalCount,
                             const std::uint8_t* modified, std::uint32_t count, std::uint32_t i) {
  constexpr std::uint32_t kBlock = 64;
  static constexpr std::uint8_t kZeros[kBlock] = {};
  while (i < count) {
    const std::uint32_t block = std::min(kBlock, count - i);
    const std::uint8_t* was = block <= originalCount && i <= originalCount - block ? original + i
                              : i >= originalCount                                ? kZeros
                                                                                  : nullptr;
    if (was != nullptr && std::memcmp(modified + i, was, block) == 0) {
      i += block;
      continue;
    }
    for (const std::uint32_t end = i + block; i < end; ++i) {
      if (modified[i] != (i < originalCount ? original[i] : 0)) return i;
    }
  }
  return count;
}

}  // namespace

bool PatchCodeWriter::Add(const std::uint8_t* original, std::uint32_t originalCount,
                          const std::uint8_t* modified, std::uint32_t count) {
  if (stopped_) return false;
  // A piece that holds the original's bytes, with no code open, only moves the position: one
  // comparison of the whole piece passes it.
  if (!open_ && originalCount == count && std::memcmp(original, modified, count) == 0) {
    position_ += count;
    return true;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!open_) {
      i = NextDifference(original, originalCount, modified, count, i);
      if (i == count) break;
    }
    const FileOffset at = position_ + i;
    const FileOffset gap = at - runEnd_;  // unchanged bytes since the last code's end, while open_
    if (modified[i] == (i < originalCount ? original[i] : 0)) {
      // Only an open code gets here; one more unchanged byte than may be bridged closes it.
      if (gap < kLongestBridgedGap) {
        gap_[gap] = modified[i];
      } else {
        open_ = false;
      }
      continue;
    }
    if (open_) {
      AppendHexPairs(codes_, gap_, static_cast<std::size_t>(gap));  // at most kLongestBridgedGap
    } else {
      codes_.push_back(u' ');
      AppendPatchCodeHead(codes_, at);
    }
    AppendHexPairs(codes_, modified + i, 1);
    open_ = true;
    runEnd_ = at + 1;
    if (codes_.size() > longest_) {
      stopped_ = true;
      return false;
    }
  }
  position_ += count;
  return true;
}
