// The set's sequence: read, check, take turns, prove each line, make each new file ready, then put
// them all in place under a record.
#include "run/SetRun.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/Image.h"
#include "patch/HashArgument.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Notes.h"
#include "run/Number.h"
#include "run/Progress.h"
#include "run/Run.h"
#include "set/SetText.h"
#include "text/Hex.h"

namespace {

// Larger than any set a person or vornbek-make writes: a thousand lines with long codes.
constexpr FileOffset kLargestSet = FileOffset{256} << 20;
constexpr std::size_t kLargestRecord = std::size_t{16} << 20;
constexpr char kRecordHead[] = "vornbek set record 2\n";
constexpr std::size_t kFilesPerLine = 6;
constexpr std::size_t kFilesOfTheRun = 32;

// One line of the set as it runs.
struct Member {
  const SetLine* line = nullptr;
  std::vector<const WCHAR*> arguments;  // the program's name first, as a command line has them
  FileOffset size = 0;
  FileOffset imageSize = 0;
  std::uint8_t expected[kDigestSize] = {};
  std::unique_ptr<ImageWriter> writer;
  std::unique_ptr<SourceFile> source;
  Status opened;  // how the source opened
  PatchCodeList codes;

  std::string Name() const { return "line " + std::to_string(line->number) + ": "; }
  const WCHAR* Argument(int position) const { return arguments[position]; }
};

// The set's file, read whole; false, with the message printed and the reason said, when it cannot be.
bool ReadSetFile(const WCHAR* path, const Reasons& reasons, std::string* bytes, FileIdentity* identity) {
  SourceFile file;
  Status status = file.Open(path);
  *identity = file.Identity();
  if (status && file.Size() > kLargestSet) {
    status = Status::Failed("read the set", "it is larger than a set can be (256 MiB)", file.Name());
  }
  if (status) {
    bytes->resize(static_cast<std::size_t>(file.Size()));
    std::uint32_t got = 0;
    status = file.ReadAt(0, bytes->data(), static_cast<std::uint32_t>(bytes->size()), &got);
    if (status && got != bytes->size()) status = Status::Failed("read the set", "it ended early", file.Name());
  }
  if (status) return true;
  PrintMessage(kFileError);
  reasons.Say(status);
  return false;
}

// The record's name: one for each set's text, so that only a run of the same set finds it.
std::string RecordName(const std::string& setBytes, const ProviderContext& provider) {
  DigestStream digest(provider);
  std::uint8_t sum[kDigestSize] = {};
  if (digest.ok()) {
    digest.Update(reinterpret_cast<const std::uint8_t*>(setBytes.data()), setBytes.size());
    digest.Finish(sum);
  }
  return ".vornbek-set-" + LowerHex(sum, kDigestSize);
}

// What a record says of one line's new file: the hidden name it waits under, and which file it is.
struct Waiting {
  std::string hidden;
  bool wasMissing = false;  // the destination did not exist when the file was made
};

// The record's text: its head, whether the files are being made ready ("ready") or put in place
// ("commit"), then for each line its number, the hidden name its new file waits under, and whether
// it makes a new destination ("new") or replaces one ("over").
std::string RecordText(const char* state, std::vector<Member>& members) {
  std::string text = kRecordHead;
  text += state;
  text += '\n';
  for (Member& member : members) {
    text += std::to_string(member.line->number) + " " + member.writer->WaitingName() + " " +
            (member.writer->destination()->Facts().kind == FileFacts::Kind::kMissing ? "new" : "over") + "\n";
  }
  return text;
}

// What a record says: the state and each line's new file, by the member's place. False for a record
// this program did not write, or one that does not name each of this set's lines once.
bool ParseRecord(const std::string& text, const std::vector<Member>& members, std::string* state,
                 std::vector<Waiting>* waiting) {
  const std::string head = kRecordHead;
  if (text.compare(0, head.size(), head) != 0) return false;
  std::size_t at = head.size();
  const auto nextLine = [&](std::string* line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    *line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  if (!nextLine(state) || (*state != "ready" && *state != "commit")) return false;
  waiting->assign(members.size(), Waiting{});
  std::string line;
  std::size_t named = 0;
  while (nextLine(&line)) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= line.size();) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (words.size() != 3 || (words[2] != "new" && words[2] != "over")) return false;
    const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) {
      return std::to_string(m.line->number) == words[0];
    });
    if (member == members.end() || !IsWaitingName(words[1])) return false;
    Waiting& entry = (*waiting)[static_cast<std::size_t>(member - members.begin())];
    if (!entry.hidden.empty()) return false;  // a line named twice
    entry.hidden = words[1];
    entry.wasMissing = words[2] == "new";
    ++named;
  }
  return at == text.size() && named == members.size();
}

// The lines' arguments checked as one line's are; false, with the message printed, for the first
// line that is not a valid vornbek line.
bool CheckLines(std::vector<Member>& members, const Reasons& reasons) {
  for (Member& member : members) {
    const int count = static_cast<int>(member.arguments.size());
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
    member.size = size;
    member.imageSize = std::max(size, newsize);
    DecodeHexPairs(digestText, member.expected);
    // Whoever can be told is told of what a line probably did not mean, as for a line of its own.
    NoteArgumentMistakes(reasons.For(member.Name()), count, member.arguments.data(), size, newsize);
  }
  return true;
}

// Opens every destination, refuses two lines for one, and takes their turns in one order, the
// files' identities, so that two sets never wait on each other. False, with the message printed,
// when the set cannot go on.
bool TakeTurns(std::vector<Member>& members, const FileIdentity& set, const Reasons& reasons) {
  // Whoever waits, for the set's turn or a file's, is told once what for.
  bool told = false;
  const std::function<void()> stillWaiting = [&] {
    if (reasons.shown() && !told) PrintNotice(kNoticeWaiting);
    told = true;
  };
  // First the set's own turn, on the folder of its record: two runs of one set whose destinations are
  // all new have no other lock to take turns by. Taken before any file's lock, and only one, so no two
  // runs can each hold what the other waits for; the destinations are opened once it is ours, so
  // that the run sees what the one before it made.
  {
    const ImageWriter first(members.front().Argument(kDestination), ImageWriter::Turn::kLater);
    const Status turn =
        first.destination() != nullptr ? TakeSetTurn(*first.destination(), stillWaiting) : Status();
    if (!turn) {
      PrintMessage(kFileError);
      reasons.Say(members.front().Name(), turn);
      return false;
    }
  }
  for (Member& member : members) {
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
  std::vector<Member*> order;
  for (Member& member : members) order.push_back(&member);
  const auto key = [](const Member* m) {
    const DestinationFile* d = m->writer->destination();
    const FileIdentity identity = d != nullptr ? d->Facts().identity : FileIdentity{};
    return std::make_pair(identity.volume, identity.file);
  };
  std::stable_sort(order.begin(), order.end(), [&](const Member* a, const Member* b) { return key(a) < key(b); });
  for (Member* member : order) member->writer->TakeTurn(stillWaiting);
  return true;
}

// What an earlier run of the same set left, finished or undone. False, with the messages printed,
// when the run ends here: the set was finished, or what it left cannot be dealt with.
bool SettleEarlierRun(std::vector<Member>& members, const std::string& record, const Reasons& reasons) {
  const DestinationFile* beside = members.front().writer->destination();
  if (beside == nullptr) return true;  // the first line fails by itself
  std::string text;
  bool found = false;
  Status status = ReadRecord(*beside, record, kLargestRecord, &text, &found);
  // A record an earlier run was cut short while it wrote never took its name: it goes, whatever this
  // run does next.
  RemoveRecord(*beside, record + ".new");
  if (status && !found) return true;
  std::string state;
  std::vector<Waiting> waiting;
  if (status && !ParseRecord(text, members, &state, &waiting)) {
    PrintMessage(kFileError);
    reasons.Say("the record " + record + " beside " + Quoted(members.front().Argument(kDestination)) +
                " is not one this set's run writes; nothing was changed");
    return false;
  }
  // A committed record whose files no longer wait was left by a run cut short after its last rename,
  // or its files were put back since: nothing says which, so the set is proven again, not taken as
  // done.
  bool anyWaiting = false;
  for (std::size_t i = 0; status && state == "commit" && i < members.size(); ++i) {
    const DestinationFile* destination = members[i].writer->destination();
    anyWaiting = anyWaiting || (destination != nullptr && IsWaiting(*destination, waiting[i].hidden));
  }
  if (status && state == "commit" && !anyWaiting) {
    status = RemoveRecord(*beside, record);
    if (status) {
      reasons.Say("an earlier run of this set was cut short after it put every file in place, or its files were "
                  "put back since: the set is proven again");
      return true;
    }
  }
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    const DestinationFile* destination = members[i].writer->destination();
    const Waiting& entry = waiting[i];
    if (destination == nullptr) {
      status = members[i].writer->WriteStatus();
    } else if (state == "commit") {
      status = FinishWaiting(*destination, entry.hidden, entry.wasMissing);
    } else {
      status = DropWaiting(*destination, entry.hidden);
    }
    if (!status) reasons.Say(members[i].Name(), status);
  }
  const bool said = !status;  // a line's failure, said already
  if (status) status = RemoveRecord(*beside, record);
  if (!status) {
    PrintMessage(kFileError);
    if (!said) reasons.Say(status);
    reasons.Say("an earlier run of this set was cut short, and what it left could not be settled: run the set "
                "again, or see " + record);
    return false;
  }
  if (state == "ready") {
    reasons.Say("an earlier run of this set was cut short before it changed any file; what it left is removed");
    return true;
  }
  for (std::size_t i = 0; i < members.size(); ++i) PrintMessage(kPatchedSuccessfully);
  reasons.Say("an earlier run of this set was cut short while it put the files in place; every file is in "
              "place now");
  return false;
}

// Opens every source and refuses a line that reads what an earlier line writes. False, with the
// message printed.
bool OpenSources(std::vector<Member>& members, const Reasons& reasons) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member& member = members[i];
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

// Proves one line's source and makes its new file, up to "Compared successfully". False, with the
// message printed and the reason said.
bool Prove(Member& member, const Reasons& reasons, const ProviderContext& provider, PieceRing& ring) {
  SourceFile& source = *member.source;
  const FileOffset found = source.IsOpen() ? source.Size() : 0;
  if (found != member.size || !source.IsOpen()) {
    PrintMessage(found != member.size ? kDifferentFileSize : kFileError);
    if (source.IsOpen()) {
      reasons.Say(member.Name() + Quoted(member.Argument(kSource)) + " is " + std::to_string(found) + " bytes, not " +
                  std::to_string(member.size));
    } else {
      reasons.Say(member.Name(), member.opened);
    }
    return false;
  }
  ImageWriter& writer = *member.writer;
  writer.Prepare(source, member.size, member.imageSize, provider);
  if (writer.mode() != WriteMode::kReplace) {
    PrintMessage(kFileError);
    if (!writer.WriteStatus()) {
      reasons.Say(member.Name(), writer.WriteStatus());
    } else {
      reasons.Say(member.Name() + Quoted(member.Argument(kDestination)) + " cannot be replaced, only written " +
                  "directly, so it cannot be put in place with the others; nothing was written");
    }
    return false;
  }
  DigestStream digest(provider);
  if (!digest.ok()) {
    PrintMessage(kMemoryError);
    reasons.Say(member.Name() + "cannot make an MD5 digest");
    return false;
  }
  ProgressLine progressLine;
  const StreamResult streamed = writer.Stream(digest, ring, [&progressLine](FileOffset done, FileOffset total) {
    progressLine.Update(done, total);
  });
  progressLine.Erase();
  if (streamed != StreamResult::kDone) {
    PrintMessage(streamed == StreamResult::kNoMemory ? kMemoryError : kFileError);
    if (streamed == StreamResult::kNoMemory) {
      reasons.Say(member.Name() + "cannot make an MD5 digest");
    } else {
      reasons.Say(member.Name(), writer.StreamStatus());
    }
    return false;
  }
  std::uint8_t computed[kDigestSize];
  const bool made = digest.Finish(computed);
  switch (VerifyDigest(made ? computed : nullptr, member.expected)) {
    case DigestOutcome::kNone:
      PrintMessage(kMemoryError);
      reasons.Say(member.Name() + "cannot make an MD5 digest");
      return false;
    case DigestOutcome::kDiffers:
      PrintMessage(kDifferentFileHash);
      reasons.Say(member.Name() + "the MD5 digest of " + Quoted(member.Argument(kSource)) + " is " +
                  LowerHex(computed, kDigestSize) + ", not " + LowerHex(member.expected, kDigestSize) +
                  ": another version of it, or one already patched; nothing was written");
      return false;
    case DigestOutcome::kMatch:
      PrintMessage(kComparedSuccessfully);
      break;
  }
  member.codes = CollectPatchCodes(static_cast<int>(member.arguments.size()), member.arguments.data(),
                                   member.imageSize);
  return true;
}

// Puts every ready file in place under the record. False, with the message printed.
bool PlaceAll(std::vector<Member>& members, const std::string& record, const Reasons& reasons) {
  const DestinationFile& beside = *members.front().writer->destination();
  // From the record's first word to its removal, no interrupt splits the set.
  const HeldInterrupts held;
  // The record names each new file before it has a name, so that no crash leaves one that no run
  // knows of; once every name has reached the disk, and no destination changed meanwhile, the record
  // says they go in place.
  Status status = WriteRecord(beside, record, RecordText("ready", members));
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    ImageWriter& writer = *members[i].writer;
    if (!writer.Seal() || !writer.KeepWaitingName()) {
      status = writer.WriteStatus();
      reasons.Say(members[i].Name(), status);
    }
  }
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    ImageWriter& writer = *members[i].writer;
    if (!writer.StillUnchanged()) {
      status = writer.WriteStatus();
      reasons.Say(members[i].Name(), status);
    }
  }
  if (status) status = WriteRecord(beside, record, RecordText("commit", members));
  if (!status) {
    PrintMessage(kFileError);
    reasons.Say(status);
    // Nothing was put in place: the new files go with their writers, and the record with them.
    RemoveRecord(beside, record);
    return false;
  }
  // Committed: from here every file goes in place, now or at the next run of the set.
  for (Member& member : members) member.writer->KeepWaiting();
  std::size_t failed = 0;
  for (Member& member : members) {
    if (!member.writer->Place()) {
      if (failed++ == 0) PrintMessage(kFileError);
      reasons.Say(member.Name(), member.writer->WriteStatus());
    }
  }
  if (failed != 0) {
    reasons.Say("the set is in place only in part; its record " + record + " beside " +
                Quoted(members.front().Argument(kDestination)) + " lets the next run of the same set finish it");
    return false;
  }
  // Every file is in place; a record left behind is finished by the next run with nothing to do.
  status = RemoveRecord(beside, record);
  if (!status) {
    reasons.Say(status);
    reasons.Say("every file is in place; the next run of the same set removes the record");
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
  if (!ReadSetText(TextFromUtf8(bytes), &lines, &why) || lines.empty()) {
    PrintMessage(kInvalidArguments);
    reasons.Say(lines.empty() && why.empty() ? Quoted(path) + " holds no vornbek line" : why);
    return;
  }
  std::vector<Member> members(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    members[i].line = &lines[i];
    for (const Text& word : lines[i].words) members[i].arguments.push_back(word.c_str());
  }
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
  const std::string record = RecordName(bytes, provider);
  if (!SettleEarlierRun(members, record, reasons) || !OpenSources(members, reasons)) return;
  PieceRing ring;
  if (!ring.Allocate()) {
    PrintMessage(kMemoryError);
    reasons.Say("cannot have memory for the stream's buffers");
    return;
  }
  for (Member& member : members) {
    if (!Prove(member, reasons, provider, ring)) return;
  }
  for (Member& member : members) {
    if (!member.writer->Ready(member.codes)) {
      PrintMessage(kFileError);
      reasons.Say(member.Name(), member.writer->WriteStatus());
      return;
    }
  }
  if (!PlaceAll(members, record, reasons)) return;
  for (Member& member : members) {
    if (member.writer->HasOtherLinks()) PrintNotice(kNoticeHardLinks);
    if (member.writer->Lost().Any()) PrintNotice(LostAttributesNotice(member.writer->Lost()).c_str());
    PrintMessage(kPatchedSuccessfully);
  }
}
