// The new file's bytes, piece by piece, beside the source's, for its digest.
#include "image/ResultLane.h"

#include <algorithm>
#include <cstring>

#include "platform/Interrupts.h"

namespace {

constexpr FileOffset kBlock = 64;
// The most of the new file held at once where a code lands in a piece: on the stack.
constexpr std::uint32_t kWindow = 4096;

FileOffset EndOf(const PatchCodeRef& code) { return code.offset + code.bytes.size(); }

}  // namespace

ResultLane::ResultLane(const PatchCodeList& codes, FileOffset size, FileOffset imageSize)
    : codes_(codes), size_(size), imageSize_(imageSize) {
  // Collected codes fit in the new file, so an offset plus a length never wraps.
  FileOffset first = size;
  FileOffset lastEnd = 0;
  for (const PatchCodeRef code : codes) {
    if (code.bytes.empty()) continue;
    first = std::min(first, code.offset);
    inOrder_ = inOrder_ && code.offset >= lastEnd;
    lastEnd = EndOf(code);
    codesEnd_ = std::max(codesEnd_, lastEnd);
  }
  fork_ = first / kBlock * kBlock;
}

void ResultLane::Fork(DigestStream& source) {
  forked_ = true;
  lost_ = !source.CopyTo(&result_);
}

bool ResultLane::Touched(FileOffset offset, FileOffset count) const {
  // Past the last code's end, as the zeros of a line that grows a file mostly are, nothing is.
  if (offset >= codesEnd_) return false;
  for (const PatchCodeRef code : codes_) {
    if (!code.bytes.empty() && code.offset < offset + count && EndOf(code) > offset) return true;
  }
  return false;
}

void ResultLane::SkipTo(FileOffset offset) {
  while (next_ < codes_.size() && (codes_[next_].bytes.empty() || EndOf(codes_[next_]) <= offset)) ++next_;
}

std::size_t ResultLane::EndOfCodesBefore(FileOffset end) const {
  std::size_t last = next_;
  for (; last < codes_.size(); ++last) {
    const PatchCodeRef code = codes_[last];
    if (!code.bytes.empty() && code.offset >= end) break;
  }
  return last;
}

void ResultLane::Take(DigestStream& source, FileOffset offset, std::uint8_t* piece, std::uint32_t count) {
  FileOffset at = offset;
  const FileOffset end = offset + count;
  if (!forked_) {
    if (end <= fork_) {
      source.Update(piece, count);
      return;
    }
    source.Update(piece, static_cast<std::uint32_t>(fork_ - at));
    at = fork_;
    Fork(source);
  }
  const auto bytesAt = [&](FileOffset where) { return piece + static_cast<std::size_t>(where - offset); };
  if (!inOrder_) {
    // Codes in no order, or over each other, as a hand may write them: a piece they land in is
    // hashed as it is, then changed where it lies, each code in turn so that a later one wins.
    if (!Touched(at, end - at)) {
      DigestStream::UpdatePair(source, result_, bytesAt(at), bytesAt(at), static_cast<std::uint32_t>(end - at));
      return;
    }
    source.Update(bytesAt(at), static_cast<std::uint32_t>(end - at));
    ApplyPatchCodes(codes_, at, bytesAt(at), static_cast<std::uint32_t>(end - at));
    result_.Update(bytesAt(at), static_cast<std::uint32_t>(end - at));
    return;
  }
  // In order: the bytes no code lands in go to both digests as they are; where one lands, a small
  // window of the new file goes beside them.
  std::uint8_t window[kWindow];
  while (at < end) {
    SkipTo(at);
    const FileOffset next = next_ < codes_.size() ? codes_[next_].offset : end;
    const FileOffset plain = std::min(end, std::max(at, next / kBlock * kBlock));
    if (plain > at) {
      DigestStream::UpdatePair(source, result_, bytesAt(at), bytesAt(at), static_cast<std::uint32_t>(plain - at));
      at = plain;
      continue;
    }
    const auto length = static_cast<std::uint32_t>(std::min<FileOffset>(kWindow, end - at));
    std::memcpy(window, bytesAt(at), length);
    ApplyPatchCodes(codes_, next_, EndOfCodesBefore(at + length), at, window, length);
    DigestStream::UpdatePair(source, result_, bytesAt(at), window, length);
    at += length;
  }
}

bool ResultLane::TakeZeros(DigestStream& source, std::uint8_t* scratch, std::uint32_t scratchSize, const Told& told) {
  if (!forked_) Fork(source);
  std::memset(scratch, 0, scratchSize);
  for (FileOffset at = size_; at < imageSize_;) {
    if (InterruptRequested()) return false;
    const auto length = static_cast<std::uint32_t>(std::min<FileOffset>(scratchSize, imageSize_ - at));
    std::size_t first = 0;
    std::size_t last = codes_.size();
    if (inOrder_) {
      SkipTo(at);
      first = next_;
      last = EndOfCodesBefore(at + length);
    }
    const bool touched = inOrder_ ? first < last : Touched(at, length);
    if (touched) ApplyPatchCodes(codes_, first, last, at, scratch, length);
    result_.Update(scratch, length);
    if (touched) std::memset(scratch, 0, length);
    at += length;
    if (told) told(at, imageSize_);
  }
  complete_ = true;
  return true;
}

bool ResultLane::Finish(std::uint8_t digest[kDigestSize]) { return !lost_ && result_.Finish(digest); }
