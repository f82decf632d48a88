// The run sequence: each stage passes on, or prints one message and ends the run.
#include "run/Run.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "digest/Digest.h"
#include "image/Image.h"
#include "patch/HashArgument.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Messages.h"
#include "run/Number.h"
#include "run/Progress.h"
#include "text/Hex.h"
#include "platform/Console.h"

namespace {

enum ArgumentPosition { kSource = 1, kSize, kHash, kNewSize, kDestination, kFixedCount };

// True when text is exactly word.
bool Is(const WCHAR* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (*text != static_cast<unsigned char>(*word)) return false;
  }
  return *text == 0;
}

bool IsHexDigit(WCHAR unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// True when text, which is no patch code, looks like one mistyped: at least four hex digits first,
// then only hex digits and the marks a code might be typed with.
bool LooksLikeACode(const WCHAR* text) {
  int leading = 0;
  while (IsHexDigit(text[leading])) ++leading;
  if (leading < 4) return false;
  for (const WCHAR* p = text + leading; *p != 0; ++p) {
    if (!IsHexDigit(*p) && *p != u':' && *p != u'=' && *p != u' ' && *p != u'-' && *p != u'.' && *p != u',') {
      return false;
    }
  }
  return true;
}

// The reason for "Invalid arguments".
std::string InvalidReason(int argumentCount, const WCHAR* const* arguments) {
  if (argumentCount < kFixedCount) {
    return "expected source, size, hash, newsize and destination; got " + std::to_string(argumentCount - 1) +
           (argumentCount == 2 ? " argument" : " arguments");
  }
  return Quoted(arguments[kHash]) + " is not an MD5 digest of 32 hex digits (written 64: and the digest only "
         "where a size needs more than 32 bits)";
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  AppendHexBytes(text, bytes, count, HexCase::kLower);
  return text;
}

}  // namespace

int Run(int argumentCount, const WCHAR* const* arguments) {
  const ProviderContext provider;  // released on every way out
  PrintMessage(kBanner);
  const Reasons reasons;

  // Exactly one argument, --help or --version: the usage, or the version. Every other form is as it
  // always was.
  if (argumentCount == 2 && Is(arguments[1], "--help")) {
    PrintUsage();
    return 0;
  }
  if (argumentCount == 2 && Is(arguments[1], "--version")) {
    PrintMessage(kVersion);
    return 0;
  }

  // A conversion never makes the arguments invalid; the hash's form may depend on its results.
  const FileOffset size = argumentCount >= kFixedCount ? ConvertSize(arguments[kSize]) : 0;
  const FileOffset newsize = argumentCount >= kFixedCount ? ConvertSize(arguments[kNewSize]) : 0;
  const WCHAR* digestText = argumentCount >= kFixedCount ? DigestText(arguments[kHash], size, newsize) : nullptr;
  if (digestText == nullptr) {
    PrintMessage(kInvalidArguments);
    PrintUsage();
    reasons.Say(InvalidReason(argumentCount, arguments));
    return 0;
  }
  // A mistyped code is passed over like any other argument; whoever can be told is told.
  for (int i = kDestination + 1; reasons.shown() && i < argumentCount; ++i) {
    if (!HasPatchCodeForm(arguments[i]) && LooksLikeACode(arguments[i])) {
      reasons.Say("ignored " + Quoted(arguments[i]) +
                  ", which is not a patch code (offset:data: 8 hex digits, or 10 to 16 for an offset of "
                  "4 GiB or more, a colon, hex pairs)");
    }
  }
  std::uint8_t expectedDigest[kDigestSize];
  DecodeHexPairs(digestText, expectedDigest);

  // The destination is opened and locked before the source is read, so that two runs on one file
  // take turns and the second sees what the first wrote. Nothing is written to it before the digest
  // is proven, and a destination that cannot be written is reported only after the digest. An
  // interrupt held off during a direct write takes effect when the writer goes, after the outcome
  // is printed.
  // Waiting on another program's lock is right; whoever is shown reasons is told what the run waits
  // for.
  std::function<void()> stillWaiting;
  if (reasons.shown()) stillWaiting = [] { PrintNotice(kNoticeWaiting); };
  ImageWriter writer(arguments[kDestination], stillWaiting);
  SourceFile source;
  Status opened;
  const FileOffset found = ProbeFileSize(source, arguments[kSource], &opened);
  if (found != size) {
    PrintMessage(kDifferentFileSize);
    if (opened) {
      reasons.Say(Quoted(arguments[kSource]) + " is " + std::to_string(found) + " bytes, not " + std::to_string(size));
    } else {
      reasons.Say(opened);
    }
    return 0;
  }
  if (!source.IsOpen()) {  // it probed as 0, and size was 0
    PrintMessage(kFileError);
    reasons.Say(opened);
    return 0;
  }
  // Never smaller than the source: a destination is never shorter than what it came from.
  const FileOffset imageSize = std::max(size, newsize);
  DigestStream digest(provider);
  PieceRing ring;  // the run's memory for the file, whatever its size
  if (!digest.ok() || !ring.Allocate()) {
    PrintMessage(kMemoryError);
    reasons.Say(digest.ok() ? "cannot have memory for the stream's buffers" : "cannot make an MD5 digest");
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
    if (streamed == StreamResult::kNoMemory) {
      reasons.Say("cannot make an MD5 digest");
    } else {
      reasons.Say(writer.StreamStatus());
    }
    return 0;
  }
  std::uint8_t computedDigest[kDigestSize];
  const bool computed = digest.Finish(computedDigest);
  switch (VerifyDigest(computed ? computedDigest : nullptr, expectedDigest)) {
    case DigestOutcome::kNone:
      PrintMessage(kMemoryError);  // without a computed digest the source is not proven
      reasons.Say("cannot make an MD5 digest");
      return 0;
    case DigestOutcome::kDiffers:
      PrintMessage(kDifferentFileHash);
      reasons.Say("the MD5 digest of " + Quoted(arguments[kSource]) + " is " + Hex(computedDigest, kDigestSize) +
                  ", not " + Hex(expectedDigest, kDigestSize));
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
  if (!published) reasons.Say(writer.WriteStatus());
  return 0;
}
