// The run sequence: each stage passes on, or prints one message and ends the run.
#include "run/Run.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "digest/Digest.h"
#include "image/Image.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Messages.h"
#include "run/Number.h"
#include "run/Progress.h"
#include "platform/Console.h"

namespace {

enum ArgumentPosition { kSource = 1, kSize, kHash, kNewSize, kDestination, kFixedCount };

// The mark before the digest on a line whose sizes need more than 32 bits. Earlier versions, and any
// program that reads sizes as 32-bit numbers, count no 16 pairs in such a hash and refuse the line
// ("Invalid arguments") instead of writing a file of 4 GiB less one byte.
constexpr WCHAR kLongSizesMark[] = {u'6', u'4', u':'};
constexpr std::size_t kLongSizesMarkLength = sizeof kLongSizesMark / sizeof kLongSizesMark[0];
constexpr FileOffset kLargest32 = 0xFFFFFFFF;

// The digest's text in the hash argument: after the mark, which only a line that needs it may carry;
// nullptr when the argument holds no digest.
const WCHAR* DigestText(const WCHAR* hash, FileOffset size, FileOffset newsize) {
  if (DecodeHexPairs(hash, nullptr) == kDigestSize) return hash;
  // Compared a character at a time: a shorter argument ends in a NUL, which differs from the mark.
  for (std::size_t i = 0; i < kLongSizesMarkLength; ++i) {
    if (hash[i] != kLongSizesMark[i]) return nullptr;
  }
  if (size <= kLargest32 && newsize <= kLargest32) return nullptr;
  const WCHAR* digest = hash + kLongSizesMarkLength;
  return DecodeHexPairs(digest, nullptr) == kDigestSize ? digest : nullptr;
}

}  // namespace

int Run(int argumentCount, const WCHAR* const* arguments) {
  const ProviderContext provider;  // released on every way out
  PrintMessage(kBanner);

  // A conversion never makes the arguments invalid; the hash's form may depend on its results.
  const FileOffset size = argumentCount >= kFixedCount ? ConvertSize(arguments[kSize]) : 0;
  const FileOffset newsize = argumentCount >= kFixedCount ? ConvertSize(arguments[kNewSize]) : 0;
  const WCHAR* digestText = argumentCount >= kFixedCount ? DigestText(arguments[kHash], size, newsize) : nullptr;
  if (digestText == nullptr) {
    PrintMessage(kInvalidArguments);
    PrintUsage();
    return 0;
  }
  std::uint8_t expectedDigest[kDigestSize];
  DecodeHexPairs(digestText, expectedDigest);

  // The destination is opened and locked before the source is read, so that two runs on one file
  // take turns and the second sees what the first wrote. Nothing is written to it before the digest
  // is proven, and a destination that cannot be written is reported only after the digest. An
  // interrupt held off during a direct write takes effect when the writer goes, after the outcome
  // is printed.
  // Waiting on another program's lock is right; on a terminal, whoever waits is told what for.
  std::function<void()> stillWaiting;
  if (ErrorIsTerminal()) stillWaiting = [] { PrintNotice(kNoticeWaiting); };
  ImageWriter writer(arguments[kDestination], stillWaiting);
  SourceFile source;
  if (ProbeFileSize(source, arguments[kSource]) != size) {
    PrintMessage(kDifferentFileSize);
    return 0;
  }
  if (!source.IsOpen()) {  // it probed as 0, and size was 0
    PrintMessage(kFileError);
    return 0;
  }
  // Never smaller than the source: a destination is never shorter than what it came from.
  const FileOffset imageSize = std::max(size, newsize);
  DigestStream digest(provider);
  PieceRing ring;  // the run's memory for the file, whatever its size
  if (!digest.ok() || !ring.Allocate()) {
    PrintMessage(kMemoryError);
    return 0;
  }
  writer.Prepare(source, size, imageSize, provider);
  ProgressLine progressLine;
  const Progress progress = [&progressLine](std::uint64_t done, std::uint64_t total) {
    progressLine.Update(done, total);
  };
  // The digest covers the source's bytes only, never the zero extension.
  const StreamResult streamed = writer.Stream(digest, ring, progress);
  progressLine.Erase();
  if (streamed != StreamResult::kDone) {
    PrintMessage(streamed == StreamResult::kNoMemory ? kMemoryError : kFileError);
    return 0;
  }
  std::uint8_t computedDigest[kDigestSize];
  const bool computed = digest.Finish(computedDigest);
  switch (VerifyDigest(computed ? computedDigest : nullptr, expectedDigest)) {
    case DigestOutcome::kNone:
      PrintMessage(kMemoryError);  // without a computed digest the source is not proven
      return 0;
    case DigestOutcome::kDiffers:
      PrintMessage(kDifferentFileHash);
      return 0;
    case DigestOutcome::kMatch:
      PrintMessage(kComparedSuccessfully);
      break;
  }

  if (writer.mode() == WriteMode::kDirectOver) PrintNotice(kNoticeDirectWrite);
  const bool published = writer.Publish(CollectPatchCodes(argumentCount, arguments, imageSize), ring, progress);
  progressLine.Erase();
  if (published && writer.mode() == WriteMode::kReplace && writer.HasOtherLinks()) {
    PrintNotice(kNoticeHardLinks);
  }
  if (published && writer.mode() == WriteMode::kReplace && writer.Lost().Any()) {
    PrintNotice(LostAttributesNotice(writer.Lost()).c_str());
  }
  if (writer.RestoreFailed()) PrintNotice(kNoticeNotRestored);
  PrintMessage(published ? kPatchedSuccessfully : kFileError);
  return 0;
}
