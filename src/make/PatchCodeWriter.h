// The patch codes between two files, written as both stream by: the codes of a vornbek line, a set's
// line and a page's object alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FileOffset.h"
#include "text/Text.h"

// A separate code costs a space, 8 offset digits and a colon; bridging a gap costs 2 digits a byte.
// So gaps of up to this many unchanged bytes are cheaper to rewrite than to skip.
constexpr std::uint32_t kLongestBridgedGap = 4;

// Writes the patch codes that turn original into modified from the two files' bytes, given piece by
// piece from the start: one code for each run of bytes where modified differs from original extended
// with zero bytes, with runs closer than a new code's cost merged. It holds only the codes.
class PatchCodeWriter {
 public:
  // The codes may take up to longest characters; past that the writer stops.
  explicit PatchCodeWriter(std::size_t longest = SIZE_MAX) : longest_(longest) {}

  // Takes the next count bytes of modified and originalCount (at most count) bytes of original at
  // the same offsets; past them the original counts as zeros. Returns false once the codes need more
  // than longest characters; the writer then stops and takes nothing more.
  bool Add(const std::uint8_t* original, std::uint32_t originalCount, const std::uint8_t* modified,
           std::uint32_t count);
  // The codes so far, each after a space; all of them once the last piece was added.
  const Text& codes() const { return codes_; }
  // The most characters the codes may take.
  std::size_t longest() const { return longest_; }

 private:
  std::size_t longest_;
  Text codes_;
  bool stopped_ = false;
  FileOffset position_ = 0;  // offset of the next byte to come
  bool open_ = false;        // the last code may still grow
  FileOffset runEnd_ = 0;    // just past the last changed byte of the last code
  std::uint8_t gap_[kLongestBridgedGap] = {};  // the unchanged bytes since then, while open_
};
