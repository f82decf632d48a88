// The set's sequence: read, check, take turns, prove each line, make each new file ready, then put
// them all in place under a record.
#include "run/SetRun.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/Image.h"
#include "platform/Interrupts.h"
#include "patch/HashArgument.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "patch/ResultDigest.h"
#include "run/Notes.h"
#include "run/Number.h"
#include "run/Proof.h"
#include "run/Run.h"
#include "run/SetMember.h"
#include "set/SetText.h"
#include "text/Hex.h"

namespace {

// Larger than any set a person or vornbek-make writes: a thousand lines with long codes.
constexpr FileOffset kLargestSet = FileOffset{256} << 20;
constexpr std::size_t kFilesPerLine = 6;
constexpr std::size_t kFilesOfTheRun = 32;

// Makes bytes count bytes long; false when the memory cannot be had.
bool MakeRoom(std::string* bytes, std::size_t count) {
#if __cpp_exceptions
  try {
    bytes->resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
#else
  // Built without exceptions (the browser's WebAssembly, whose page runs a set's lines itself): a
  // failed allocation ends the run.
  bytes->resize(count);
#endif
  return true;
}

// The set's file, read whole: the one copy of its text that the run holds. False, with the message
// printed and the reason said, when it cannot be.
bool ReadSetFile(const WCHAR* path, const Reasons& reasons, std::string* bytes, FileIdentity* identity) {
  SourceFile file;
  Status status = file.Open(path);
  *identity = file.Identity();
  if (status && file.Size() > kLargestSet) {
    status = Status::Failed("read the set", "it is larger than a set can be (256 MiB)", file.Name());
  }
  if (status && !MakeRoom(bytes, static_cast<std::size_t>(file.Size()))) {
    PrintMessage(kMemoryError);
    reasons.Say("cannot have memory for the set's " + std::to_string(file.Size()) + " bytes");
    return false;
  }
  if (status) {
    std::uint32_t got = 0;
    status = file.ReadAt(0, bytes->data(), static_cast<std::uint32_t>(bytes->size()), &got);
    if (status && got != bytes->size()) status = Status::Failed("read the set", "it ended early", file.Name());
  }
  if (status) return true;
  PrintMessage(kFileError);
  reasons.Say(status);
  return false;
}

// A line's words: its fixed ones at hand, its codes read from the set's bytes as they are reached.
SetLineWords WordsOf(const SetMember& member) { return SetLineWords(*member.line, AppendTextFromUtf8); }

// The lines' arguments checked as one line's are; false, with the message printed, for the first
// line that is not a valid vornbek line.
bool CheckLines(std::vector<SetMember>& members, const Reasons& reasons) {
  for (SetMember& member : members) {
    const int count = member.line->count;
    const FileOffset size = count >= kFixedCount ? ConvertSize(member.Argument(kSize)) : 0;
    const FileOffset newsize = count >= kFixedCount ? ConvertSize(member.Argument(kNewSize)) : 0;
    const WCHAR* digestText = count >= kFixedCount ? DigestText(member.Argument(kHash), size, newsize) : nullptr;
    if (digestText == nullptr) {
      PrintMessage(kInvalidArguments);
      reasons.Say(member.Name() + (count < kFixedCount
                                       ? "expected source, size, hash, newsize and destination after vornbek"
                                       : Quoted(member.Argument(kHash)) + " is not an MD5 digest of 32 hex digits"));
      return false;
    }
    const ResultDigest result = FindResultDigest(WordsOf(member), kFixedCount);
    if (result.found == ResultDigest::Found::kDamaged || result.found == ResultDigest::Found::kTwice) {
      PrintMessage(kInvalidArguments);
      reasons.Say(member.Name() + ResultDigestFault(result, "its md5= argument"));
      return false;
    }
    member.hasResult = result.found == ResultDigest::Found::kDigest;
    std::copy(result.digest, result.digest + kDigestSize, member.result);
    member.size = size;
    member.imageSize = std::max(size, newsize);
    DecodeHexPairs(digestText, member.expected);
    // Whoever can be told is told of what a line probably did not mean, as for a line of its own.
    NoteArgumentMistakes(reasons.For(member.Name()), WordsOf(member), size, newsize);
  }
  return true;
}

// Opens every destination, refuses two lines for one, and takes their turns in one order, the
// files' identities, so that two sets never wait on each other. The set's waits, for its own turn and
// for each file's, share one budget of two minutes: once it is spent, each turn still held is tried
// once more and not waited for. False, with the message printed, when the set cannot go on; each line
// whose turn could not be had is said, with who holds it where the system tells.
bool TakeTurns(std::vector<SetMember>& members, const FileIdentity& set, const Reasons& reasons) {
  const WaitStart since = StartWaiting();
  // Whoever is shown reasons is told, of each wait that lasts a second, what it waits for ("the set's
  // turn in the folder of 'a'", "'b'") and who holds it.
  const auto waitingFor = [&reasons](const SetMember& member, const std::string& what) -> StillWaiting {
    if (!reasons.shown()) return nullptr;
    return [&reasons, &member, what](const std::string& holder) {
      reasons.Say(member.Name() + "waiting for another program to release " + what +
                  (holder.empty() ? "" : ": " + holder));
    };
  };
  // First the set's own turn, on the folder of its record: two runs of one set whose destinations are
  // all new have no other lock to take turns by. Taken before any file's lock, and only one, so no two
  // runs can each hold what the other waits for; the destinations are opened once it is ours, so
  // that the run sees what the one before it made.
  {
    const SetMember& front = members.front();
    const ImageWriter first(front.Argument(kDestination), ImageWriter::Turn::kLater);
    const Status turn =
        first.destination() != nullptr
            ? TakeSetTurn(*first.destination(),
                          waitingFor(front, "the set's turn in the folder of " + Quoted(front.Argument(kDestination))),
                          &since)
            : Status();
    if (!turn) {
      PrintMessage(kFileError);
      reasons.Say(members.front().Name(), turn);
      return false;
    }
  }
  for (SetMember& member : members) {
    member.writer = std::make_unique<ImageWriter>(member.Argument(kDestination), ImageWriter::Turn::kLater);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const DestinationFile* mine = members[i].writer->destination();
    if (mine != nullptr && mine->Facts().kind == FileFacts::Kind::kRegular && mine->Facts().identity == set) {
      // The record is named by the set's bytes: a set that rewrites itself could not be finished.
      PrintMessage(kInvalidArguments);
      reasons.Say(members[i].Name() + Quoted(members[i].Argument(kDestination)) + " is the set itself, which a set "
                  "may not write");
      return false;
    }
    for (std::size_t j = 0; mine != nullptr && j < i; ++j) {
      const DestinationFile* earlier = members[j].writer->destination();
      if (earlier == nullptr || !SameDestination(*mine, *earlier)) continue;
      PrintMessage(kInvalidArguments);
      reasons.Say(members[i].Name() + Quoted(members[i].Argument(kDestination)) + " is written by line " +
                  std::to_string(members[j].line->number) + " too: a set writes each file once (one line "
                  "from the first version to the last does what both would)");
      return false;
    }
  }
  std::vector<SetMember*> order;
  for (SetMember& member : members) order.push_back(&member);
  const auto key = [](const SetMember* m) {
    const DestinationFile* d = m->writer->destination();
    const FileIdentity identity = d != nullptr ? d->Facts().identity : FileIdentity{};
    return std::make_pair(identity.volume, identity.file);
  };
  std::stable_sort(order.begin(), order.end(), [&](const SetMember* a, const SetMember* b) { return key(a) < key(b); });
  // A destination that could not be opened is said when its line is proven, as a single run says it.
  std::vector<bool> turnFailed(members.size(), false);
  for (SetMember* member : order) {
    if (member->writer->destination() == nullptr) continue;
    turnFailed[static_cast<std::size_t>(member - members.data())] =
        !member->writer->TakeTurn(waitingFor(*member, Quoted(member->Argument(kDestination))), since);
  }
  if (std::find(turnFailed.begin(), turnFailed.end(), true) == turnFailed.end()) return true;
  PrintMessage(kFileError);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (turnFailed[i]) reasons.Say(members[i].Name(), members[i].writer->WriteStatus());
  }
  return false;
}

// Opens every source and refuses a line that reads what an earlier line writes. False, with the
// message printed.
bool OpenSources(std::vector<SetMember>& members, const Reasons& reasons) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    SetMember& member = members[i];
    member.source = std::make_unique<SourceFile>();
    member.opened = member.source->Open(member.Argument(kSource));
    if (!member.opened) continue;  // said when the line is proven
    for (std::size_t j = 0; j < i; ++j) {
      const DestinationFile* earlier = members[j].writer->destination();
      if (earlier == nullptr || earlier->Facts().kind != FileFacts::Kind::kRegular ||
          !(earlier->Facts().identity == member.source->Identity())) {
        continue;
      }
      PrintMessage(kInvalidArguments);
      reasons.Say(member.Name() + Quoted(member.Argument(kSource)) + " is what line " +
                  std::to_string(members[j].line->number) + " writes: a set proves every source as it is "
                  "before the set, so a chain of lines cannot be applied in one set (make one line from the first "
                  "version to the last)");
      return false;
    }
  }
  return true;
}

}  // namespace

void RunSet(const WCHAR* path, const Reasons& reasons, const ProviderContext& provider) {
  std::string bytes;
  FileIdentity set;
  if (!ReadSetFile(path, reasons, &bytes, &set)) return;
  std::vector<SetLine> lines;
  std::string why;
  if (!ReadSetText(bytes, AppendTextFromUtf8, kFixedCount, &lines, &why) || lines.empty()) {
    PrintMessage(kInvalidArguments);
    reasons.Say(lines.empty() && why.empty() ? Quoted(path) + " holds no vornbek line" : why);
    return;
  }
  std::vector<SetMember> members(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) members[i].line = &lines[i];
  if (!CheckLines(members, reasons)) return;
  // Each line holds its source, its destination, the destination's folder, its new file and that
  // file's folder open until all are in place, with a few more for the run itself.
  if (!MakeRoomForOpenFiles(members.size() * kFilesPerLine + kFilesOfTheRun)) {
    PrintMessage(kFileError);
    reasons.Say("a set of " + std::to_string(members.size()) + " lines needs " +
                std::to_string(members.size() * kFilesPerLine + kFilesOfTheRun) +
                " files open at once, more than the system lets this program have (ulimit -n)");
    return;
  }
  if (!TakeTurns(members, set, reasons)) return;
  const std::string record = SetRecordName(bytes, provider);
  if (!SettleEarlierRun(members, record, reasons) || !OpenSources(members, reasons)) return;
  PieceRing ring;
  for (SetMember& member : members) {
    // A line that gives its new file's digest has its codes read for the proof too, and let go after.
    const PatchCodeList codes =
        member.hasResult ? CollectPatchCodes(WordsOf(member), member.imageSize) : PatchCodeList();
    const LineSource line{member.Argument(kSource), member.Argument(kDestination), member.size, member.imageSize,
                          member.expected, member.hasResult ? member.result : nullptr, &codes};
    if (!ProveLine(line, *member.source, member.opened, *member.writer, /*replaceOnly=*/true, provider, ring,
                   reasons.For(member.Name()))) {
      return;
    }
  }
  for (SetMember& member : members) {
    // A line's codes are read from the set as its file is made ready, and go once they are written.
    if (!member.writer->Ready(CollectPatchCodes(WordsOf(member), member.imageSize))) {
      PrintMessage(kFileError);
      reasons.Say(member.Name(), member.writer->WriteStatus());
      return;
    }
  }
  // From the record's first word to the last line said, no interrupt splits the set or keeps its outcome
  // from being said: one that comes meanwhile ends the run after that.
  const HeldInterrupts held;
  if (!PlaceAll(members, record, reasons)) return;
  for (SetMember& member : members) {
    if (member.writer->HasOtherLinks()) PrintNotice(kNoticeHardLinks);
    if (member.writer->Lost().Any()) PrintNotice(LostAttributesNotice(member.writer->Lost()).c_str());
    PrintMessage(kPatchedSuccessfully);
    if (!member.writer->LeftBehind()) {
      reasons.Say(member.Name(), member.writer->LeftBehind());
      reasons.Say(member.Name() + Quoted(member.Argument(kDestination)) + " is patched; the next run on it removes "
                  "that name");
    }
  }
}
