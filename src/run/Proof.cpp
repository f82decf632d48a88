// Proving one line's source: each stage passes on, or prints one message and says why.
#include "run/Proof.h"

#include <optional>
#include <string>

#include "run/Progress.h"
#include "text/Hex.h"

namespace {

// Compares the new file's digest with the one the line gives, once the source is proven: false, with
// the message printed and the reason said, when they differ.
bool ProveResult(const LineSource& line, ResultLane& lane, const ImageWriter& writer, const Reasons& reasons) {
  // A new file that could not have its length, or a length no file can have, ends the run before
  // its zeros are hashed: written without the digest, nothing would be checked.
  if (!lane.Complete()) {
    PrintMessage(kFileError);
    if (!writer.WriteStatus()) {
      reasons.Say(writer.WriteStatus());
    } else {
      reasons.Say(Quoted(line.destination) + " cannot be " + std::to_string(line.imageSize) +
                  " bytes long: no file can be; nothing was written");
    }
    return false;
  }
  std::uint8_t computed[kDigestSize];
  switch (VerifyDigest(lane.Finish(computed) ? computed : nullptr, line.result)) {
    case DigestOutcome::kNone:
      PrintMessage(kMemoryError);
      reasons.Say("cannot make an MD5 digest");
      return false;
    case DigestOutcome::kDiffers: {
      PrintMessage(kDifferentFileHash);
      const std::string name = Quoted(line.destination);
      const std::string would = LowerHex(computed, kDigestSize);
      const std::string given = LowerHex(line.result, kDigestSize);
      reasons.Say({name + " would have the MD5 digest " + would + ", not " + given + " as the line's md5= says: a "
                   "code or that digest was probably changed or lost on the way; nothing was written",
                   kReasonResultDiffers, {name, would, given}});
      return false;
    }
    case DigestOutcome::kMatch:
      return true;
  }
  return false;
}

}  // namespace

bool ProveLine(const LineSource& line, SourceFile& source, const Status& opened, ImageWriter& writer,
               bool replaceOnly, const ProviderContext& provider, PieceRing& ring, const Reasons& reasons) {
  // A source that cannot be opened counts as 0 bytes: only a size of 0 gets past this, as File error.
  const FileOffset found = source.IsOpen() ? source.Size() : 0;
  if (found != line.size || !source.IsOpen()) {
    PrintMessage(found != line.size ? kDifferentFileSize : kFileError);
    if (source.IsOpen()) {
      const std::string name = Quoted(line.name);
      const std::string size = std::to_string(found);
      const std::string expected = std::to_string(line.size);
      reasons.Say({name + " is " + size + " bytes, not " + expected, kReasonSizeDiffers, {name, size, expected}});
    } else {
      reasons.Say(opened);
    }
    return false;
  }
  // A line from the empty source makes a new file: a file already at its destination is not one the
  // line was made for, and would be lost.
  if (source.IsEmptySource() && writer.destination() != nullptr &&
      writer.destination()->Facts().kind == FileFacts::Kind::kRegular) {
    PrintMessage(kFileError);
    reasons.Say(Quoted(line.destination) + " is already there: a line whose source is " + Quoted(line.name) +
                " makes a new file and replaces none; nothing was written");
    return false;
  }
  if (!ring.Allocate()) {
    PrintMessage(kMemoryError);
    reasons.Say("cannot have memory for the stream's buffers");
    return false;
  }
  writer.Prepare(source, line.size, line.imageSize, provider);
  if (replaceOnly && writer.mode() != WriteMode::kReplace) {
    PrintMessage(kFileError);
    if (!writer.WriteStatus()) {
      reasons.Say(writer.WriteStatus());
    } else {
      reasons.Say(Quoted(line.destination) + " cannot be replaced, only written directly, so it cannot be put in "
                  "place with the others; nothing was written");
    }
    return false;
  }
  DigestStream digest(provider);
  if (!digest.ok()) {
    PrintMessage(kMemoryError);
    reasons.Say("cannot make an MD5 digest");
    return false;
  }
  ProgressLine progressLine;
  // The digest covers the source's bytes only, never the zero extension; the new file's covers it all.
  std::optional<ResultLane> lane;
  if (line.result != nullptr) lane.emplace(*line.codes, line.size, line.imageSize);
  const StreamResult streamed = writer.Stream(
      digest, ring, [&progressLine](FileOffset done, FileOffset total) { progressLine.Update(done, total); },
      lane ? &*lane : nullptr);
  progressLine.Erase();
  if (streamed != StreamResult::kDone) {
    PrintMessage(streamed == StreamResult::kNoMemory ? kMemoryError : kFileError);
    if (streamed == StreamResult::kNoMemory) {
      reasons.Say("cannot make an MD5 digest");
    } else {
      reasons.Say(writer.StreamStatus());
    }
    return false;
  }
  std::uint8_t computed[kDigestSize];
  const bool made = digest.Finish(computed);
  switch (VerifyDigest(made ? computed : nullptr, line.expected)) {
    case DigestOutcome::kNone:
      PrintMessage(kMemoryError);  // without a computed digest the source is not proven
      reasons.Say("cannot make an MD5 digest");
      return false;
    case DigestOutcome::kDiffers: {
      PrintMessage(kDifferentFileHash);
      const std::string name = Quoted(line.name);
      const std::string digest = LowerHex(computed, kDigestSize);
      const std::string expected = LowerHex(line.expected, kDigestSize);
      reasons.Say({"the MD5 digest of " + name + " is " + digest + ", not " + expected, kReasonHashDiffers,
                   {name, digest, expected}});
      return false;
    }
    case DigestOutcome::kMatch:
      PrintMessage(kComparedSuccessfully);
      return !lane || ProveResult(line, *lane, writer, reasons);
  }
  return false;
}
