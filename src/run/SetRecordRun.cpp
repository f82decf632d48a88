// The set's record: its text, its reading, settling what an earlier run of the set left, and the
// files put in place under it.
#include "run/SetMember.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "run/Run.h"
#include "text/Hex.h"

namespace {

constexpr std::size_t kLargestRecord = std::size_t{16} << 20;
constexpr char kRecordHead[] = "vornbek set record 2\n";

// What a record says of one line's new file: the hidden name it waits under, and which file it is.
struct Waiting {
  std::string hidden;
  bool wasMissing = false;  // the destination did not exist when the file was made
};

// True where the set's paths name the same files from any folder: every destination's is absolute.
bool SameFromAnyFolder(const std::vector<SetMember>& members) {
  return std::none_of(members.begin(), members.end(),
                      [](const SetMember& m) { return StartsInCurrentFolder(m.Argument(kDestination)); });
}

// Which folder the run is in, where a run from another folder could find the same record while the
// set's relative paths name other files there: where the first line's destination leads out of the
// run's folder ("/srv/one.bin", "../shared/one.bin", "link/one.bin" through a link that leads
// elsewhere) and some destination starts in it. All zero otherwise: a record beside a file whose
// path stays in the run's folder is found only from there (and a disk's device number, which the
// identity holds, need not outlast a restart).
FileIdentity RunFolder(const std::vector<SetMember>& members) {
  if (SameFromAnyFolder(members) || StaysInCurrentFolder(members.front().Argument(kDestination))) return {};
  return CurrentFolder();
}

// The record's text: its head, whether the files are being made ready ("ready") or put in place
// ("commit"), folder, the folder the run was in where it counts ("folder VOLUME FILE", see
// RunFolder), then for each line its number, the hidden name its new file waits under, and whether it
// makes a new destination ("new") or replaces one ("over").
std::string RecordText(const char* state, const FileIdentity& folder, std::vector<SetMember>& members) {
  std::string text = kRecordHead;
  text += state;
  text += '\n';
  if (folder != FileIdentity{}) {
    text += "folder " + std::to_string(folder.volume) + " " + std::to_string(folder.file) + "\n";
  }
  for (SetMember& member : members) {
    text += std::to_string(member.line->number) + " " + member.writer->WaitingName() + " " +
            (member.writer->destination()->Facts().kind == FileFacts::Kind::kMissing ? "new" : "over") + "\n";
  }
  return text;
}

// The digits of a number the record wrote, read back; false for anything else.
bool ReadNumber(const std::string& digits, std::uint64_t* number) {
  if (digits.empty() || digits.size() > 20) return false;
  *number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (*number > (UINT64_MAX - digit) / 10) return false;
    *number = *number * 10 + digit;
  }
  return true;
}

// What a record says: the state, the folder its run was in (all zero where it does not say), and each
// line's new file, by the member's place. False for a record this program did not write, or one that
// does not name each of this set's lines once.
bool ParseRecord(const std::string& text, const std::vector<SetMember>& members, std::string* state,
                 FileIdentity* folder, std::vector<Waiting>* waiting) {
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
  *folder = FileIdentity{};
  std::string line;
  std::size_t named = 0;
  bool first = true;
  while (nextLine(&line)) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= line.size();) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    const bool folderLine = first && !words.empty() && words[0] == "folder";
    first = false;
    if (folderLine) {
      if (words.size() != 3 || !ReadNumber(words[1], &folder->volume) || !ReadNumber(words[2], &folder->file)) {
        return false;
      }
      continue;
    }
    if (words.size() != 3 || (words[2] != "new" && words[2] != "over")) return false;
    const auto member = std::find_if(members.begin(), members.end(), [&](const SetMember& m) {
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

}  // namespace

// The record's name: one for each set's text, so that only a run of the same set finds it.
std::string SetRecordName(const std::string& setBytes, const ProviderContext& provider) {
  DigestStream digest(provider);
  std::uint8_t sum[kDigestSize] = {};
  if (digest.ok()) {
    digest.Update(reinterpret_cast<const std::uint8_t*>(setBytes.data()), setBytes.size());
    digest.Finish(sum);
  }
  return ".vornbek-set-" + LowerHex(sum, kDigestSize);
}

// What an earlier run of the same set left, finished or undone. False, with the messages printed,
// when the run ends here: the set was finished, or what it left cannot be dealt with.
bool SettleEarlierRun(std::vector<SetMember>& members, const std::string& record, const Reasons& reasons) {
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
  FileIdentity folder;
  std::vector<Waiting> waiting;
  if (status && !ParseRecord(text, members, &state, &folder, &waiting)) {
    PrintMessage(kFileError);
    reasons.Say("the record " + record + " beside " + Quoted(members.front().Argument(kDestination)) +
                " is not one this set's run writes; nothing was changed");
    return false;
  }
  // From another folder the set's relative paths name other files: what the record names waits beside
  // those, and only a run from the folder it was written in can finish it or take it back. That is the
  // folder the record names, or, where it names none, one whose first path stays inside it.
  const bool fromItsFolder = folder != FileIdentity{}
                                 ? folder == CurrentFolder()
                                 : StaysInCurrentFolder(members.front().Argument(kDestination));
  if (status && !SameFromAnyFolder(members) && !fromItsFolder) {
    PrintMessage(kFileError);
    reasons.Say("an earlier run of this set in another folder was cut short, and its record " + record + " beside " +
                Quoted(members.front().Argument(kDestination)) + " waits for a run of the set from that folder; "
                "nothing was changed");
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

// Puts every ready file in place under the record. False, with the message printed.
bool PlaceAll(std::vector<SetMember>& members, const std::string& record, const Reasons& reasons) {
  const DestinationFile& beside = *members.front().writer->destination();
  // From the record's first word to its removal, no interrupt splits the set.
  const HeldInterrupts held;
  // The record names each new file before it has a name, so that no crash leaves one that no run
  // knows of; once every name has reached the disk, and no destination changed meanwhile, the record
  // says they go in place.
  const FileIdentity folder = RunFolder(members);
  Status status = WriteRecord(beside, record, RecordText("ready", folder, members));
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
  if (status) status = WriteRecord(beside, record, RecordText("commit", folder, members));
  if (!status) {
    PrintMessage(kFileError);
    reasons.Say(status);
    // Nothing was put in place: the new files go with their writers, and the record with them.
    RemoveRecord(beside, record);
    return false;
  }
  // Committed: from here every file goes in place, now or at the next run of the set.
  for (SetMember& member : members) member.writer->KeepWaiting();
  std::size_t failed = 0;
  for (SetMember& member : members) {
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
