// The run sequence: each stage passes on, or prints one message and ends the run.
#include "run/Run.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "digest/Digest.h"
#include "image/Image.h"
#include "patch/HashArgument.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "patch/ResultDigest.h"
#include "run/Messages.h"
#include "run/Notes.h"
#include "run/Number.h"
#include "run/Progress.h"
#include "run/Proof.h"
#include "run/SetRun.h"
#include "text/Hex.h"
#include "platform/Console.h"

namespace {

// True when text is exactly word.
bool Is(const WCHAR* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (*text != static_cast<unsigned char>(*word)) return false;
  }
  return *text == 0;
}

// The word at position, quoted as a reason shows it: whole where the words hold it by position (a
// command line's), else read in pieces (the page's), its first few hundred units.
std::string QuotedWord(const Words& words, int position) {
  if (position < words.held()) return Quoted(words[position]);
  constexpr std::size_t kShown = 256;
  Text word;
  bool cut = false;
  words.ForEachPiece(position, [&](int at, TextView piece, bool) {
    if (at != position) return;
    const std::size_t room = kShown - word.size();
    cut = cut || piece.size() > room;
    word.append(piece.substr(0, room));
  });
  return Quoted(word.c_str()) + (cut ? "…" : "");
}

// The reason for "Invalid arguments"; result is what the words after the destination hold of the new
// file's digest, where the fixed words were read.
Reason InvalidReason(const Words& arguments, const ResultDigest* result) {
  const int argumentCount = arguments.size();
  if (result != nullptr) {
    const std::string argument = QuotedWord(arguments, result->position);
    return {ResultDigestFault(*result, argument),
            result->found == ResultDigest::Found::kTwice ? kReasonResultTwice : kReasonResultDamaged, {argument}};
  }
  if (argumentCount < kFixedCount) {
    return {"expected source, size, hash, newsize and destination; got " + std::to_string(argumentCount - 1) +
                (argumentCount == 2 ? " argument" : " arguments") + " (vornbek --help explains them)",
            kReasonTooFewArguments, {std::to_string(argumentCount - 1)}};
  }
  return {Quoted(arguments[kHash]) + " is not an MD5 digest of 32 hex digits (written 64: and the digest only "
              "where a size needs more than 32 bits; vornbek --help explains the line)",
          kReasonHashInvalid, {Quoted(arguments[kHash])}};
}

}  // namespace

int Run(const Words& arguments) {
  const int argumentCount = arguments.size();
  const ProviderContext provider;  // released on every way out
  PrintMessage(kBanner);
  const Reasons reasons;

  // Exactly one argument, --help or --version: the help, or the version; --set and a file: a set.
  // Any other form is one line's arguments (source, size, hash, newsize, destination, then codes), so
  // that a file called --help or --set is still a line's source or destination among more arguments.
  if (argumentCount == 2 && Is(arguments[1], "--help")) {
    PrintHelp();
    return 0;
  }
  if (argumentCount == 2 && Is(arguments[1], "--version")) {
    PrintMessage(kVersion);
    return 0;
  }

  // --set and a file: the set of lines in it, applied as one.
  if (argumentCount == 3 && Is(arguments[1], "--set")) {
    RunSet(arguments[2], reasons, provider);
    return 0;
  }

  // A conversion never makes the arguments invalid; the hash's form may depend on its results.
  const FileOffset size = argumentCount >= kFixedCount ? ConvertSize(arguments[kSize]) : 0;
  const FileOffset newsize = argumentCount >= kFixedCount ? ConvertSize(arguments[kNewSize]) : 0;
  const WCHAR* digestText = argumentCount >= kFixedCount ? DigestText(arguments[kHash], size, newsize) : nullptr;
  // The new file's digest, where the line gives it: damaged, it must not turn into a line that is
  // not checked.
  const ResultDigest result = digestText != nullptr ? FindResultDigest(arguments, kFixedCount) : ResultDigest();
  const bool resultUsable = result.found == ResultDigest::Found::kNone || result.found == ResultDigest::Found::kDigest;
  if (digestText == nullptr || !resultUsable) {
    PrintMessage(kInvalidArguments);
    PrintUsage();
    reasons.Say(InvalidReason(arguments, digestText != nullptr ? &result : nullptr));
    return 0;
  }
  const bool hasResult = result.found == ResultDigest::Found::kDigest;
  // Whoever can be told is told of what the line probably did not mean; the run goes on as written.
  const FileOffset imageSize = std::max(size, newsize);  // a destination is never shorter than its source
  NoteArgumentMistakes(reasons, arguments, size, newsize);
  std::uint8_t expectedDigest[kDigestSize];
  DecodeHexPairs(digestText, expectedDigest);

  // The destination is opened and locked before the source is read, so that two runs on one file
  // take turns and the second sees what the first wrote. Nothing is written to it before the digest
  // is proven, and a destination that cannot be written is reported only after the digest. An
  // interrupt held off during a direct write takes effect when the writer goes, after the outcome
  // is printed.
  // Waiting on another program's lock is right; whoever is shown reasons is told what the run waits
  // for, in the notice's fixed words.
  StillWaiting stillWaiting;
  if (reasons.shown()) stillWaiting = [](const std::string&) { PrintNotice(kNoticeWaiting); };
  ImageWriter writer(arguments[kDestination], stillWaiting);
  SourceFile source;
  Status opened;
  ProbeFileSize(source, arguments[kSource], &opened);
  PieceRing ring;  // the run's memory for the file, whatever its size
  // The codes are read before the source: the new file's digest is taken from them in the same read,
  // and what is written is exactly what was proven.
  const PatchCodeList codes = CollectPatchCodes(arguments, imageSize);
  const LineSource line{arguments[kSource], arguments[kDestination], size, imageSize, expectedDigest,
                        hasResult ? result.digest : nullptr, &codes};
  if (!ProveLine(line, source, opened, writer, /*replaceOnly=*/false, provider, ring, reasons)) return 0;

  ProgressLine progressLine;
  const Progress progress = [&progressLine](std::uint64_t done, std::uint64_t total) {
    progressLine.Update(done, total);
  };
  if (writer.mode() == WriteMode::kDirectOver) PrintNotice(kNoticeDirectWrite);
  // A line with codes that change nothing was probably meant to change something; a plain copy or a
  // check (to /dev/null) has none, with or without the new file's digest.
  const bool unchanged =
      reasons.shown() && argumentCount - (hasResult ? 1 : 0) > kFixedCount && writer.ChangesNothing(codes);
  const bool published = writer.Publish(codes, ring, progress);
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
  if (published && !writer.LeftBehind()) {
    reasons.Say(writer.LeftBehind());
    reasons.Say(Quoted(arguments[kDestination]) + " is patched; the next run on it removes that name");
  }
  if (published && unchanged) {
    const std::string name = Quoted(arguments[kDestination]);
    reasons.Say({name + " is the same as its source, byte for byte: the codes change nothing and newsize adds "
                 "nothing", kReasonSameAsSource, {name}});
  }
  return 0;
}

int EndRunWithoutMemory(bool bannerPrinted) {
  if (!bannerPrinted) PrintMessage(kBanner);
  PrintMessage(kMemoryError);
  Reasons().Say("cannot have the memory the run needs");
  return 0;
}
