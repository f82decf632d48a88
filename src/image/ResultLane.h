// The new file's digest, taken in the same read as the source's: its bytes are the source's with the
// codes over them and zeros past the source's end, so a second digest takes them beside the first,
// in step (two lanes of one MD5, on the one thread that hashes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "digest/Digest.h"
#include "patch/PatchCodes.h"
#include "platform/FileOffset.h"

class ResultLane {
 public:
  // For a source of size bytes that makes a new file of imageSize bytes with codes, which must
  // outlive the lane. The new file's digest starts as a copy of the source's at the 64-byte block
  // where the first code lands (the bytes before it are the same), so a code near the end costs
  // next to nothing.
  ResultLane(const PatchCodeList& codes, FileOffset size, FileOffset imageSize);

  // Feeds source the count source bytes of piece, which start at offset, and feeds the new file's
  // bytes there to the lane's own digest. The pieces come in order. piece may be changed: it is the
  // stream's, and not used after.
  void Take(DigestStream& source, FileOffset offset, std::uint8_t* piece, std::uint32_t count);
  // After the last piece: the rest of the new file, zeros with any codes over them, through scratch
  // (scratchSize bytes, which it changes); told done and total after each part. False when an
  // interrupt came before the end.
  using Told = std::function<void(FileOffset done, FileOffset total)>;
  bool TakeZeros(DigestStream& source, std::uint8_t* scratch, std::uint32_t scratchSize, const Told& told);
  // True once TakeZeros has taken the whole new file.
  bool Complete() const { return complete_; }
  // Writes the new file's digest; false when there is none (its digest could not be had).
  bool Finish(std::uint8_t digest[kDigestSize]);

 private:
  // Copies the source's digest as it stands; the two go on in step from here.
  void Fork(DigestStream& source);
  // True when a code that is not empty lands in count bytes at offset.
  bool Touched(FileOffset offset, FileOffset count) const;
  // Passes over the codes that end at or before offset (only where they are in order).
  void SkipTo(FileOffset offset);
  // The codes from next_ that land before end, in order; one past the last.
  std::size_t EndOfCodesBefore(FileOffset end) const;

  const PatchCodeList& codes_;
  FileOffset size_;
  FileOffset imageSize_;
  FileOffset fork_;      // where the two digests part: a block's start
  FileOffset codesEnd_ = 0;  // where the last code's bytes end
  bool inOrder_ = true;  // the codes are ascending and apart, as vornbek-make writes them
  bool forked_ = false;
  bool lost_ = false;    // the copy could not be made
  bool complete_ = false;
  std::size_t next_ = 0;  // in order: the first code that may still land at or after the bytes to come
  DigestStream result_;
};
