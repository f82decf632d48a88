// The set's record as a run uses it: settling what an earlier run of the set left, and the files put
// in place under a record of this run.
#include "run/SetMember.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "run/Run.h"
#include "set/SetRecord.h"
#include "text/Hex.h"

namespace {

constexpr std::size_t kLargestRecord = std::size_t{16} << 20;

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

// The record of this run: each line's new file, by what it is, and its destination as proven. Fails
// when a destination cannot be looked at.
Status MakeRecord(std::vector<SetMember>& members, SetRecord::State state, SetRecord* record) {
  record->state = state;
  record->folder = RunFolder(members);
  record->lines.clear();
  for (SetMember& member : members) {
    ImageWriter& writer = *member.writer;
    RecordLine line;
    line.line = member.line->number;
    line.hidden = writer.WaitingName();
    line.wasMissing = writer.destination()->Facts().kind == FileFacts::Kind::kMissing;
    line.made = member.made;
    Status looked;
    if (!line.wasMissing) looked = LookAtDestination(*writer.destination(), &line.proven);
    if (!looked) return looked;
    record->lines.push_back(std::move(line));
  }
  return {};
}

// Where the record's lines are this set's: each line of the set named once. Each member's entry, by
// place; false otherwise.
bool MatchLines(const SetRecord& record, const std::vector<SetMember>& members,
                std::vector<const RecordLine*>* entries) {
  entries->assign(members.size(), nullptr);
  if (record.lines.size() != members.size()) return false;
  for (const RecordLine& line : record.lines) {
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const SetMember& m) { return m.line->number == line.line; });
    if (member == members.end()) return false;
    const RecordLine*& entry = (*entries)[static_cast<std::size_t>(member - members.begin())];
    if (entry != nullptr) return false;  // a line named twice
    entry = &line;
  }
  return true;
}

// What a person does with a record that vouches for less than the files it names.
std::string HowToSettle(const std::string& record, const SetMember& first) {
  return "nothing was changed; the record " + record + " beside " + Quoted(first.Argument(kDestination)) +
         " names each line's new file: put back what changed and run the set again, or settle each file by hand "
         "and remove the record and the hidden files it names (docs/guarantees.md)";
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
  const std::string where = "the record " + record + " beside " + Quoted(members.front().Argument(kDestination));
  std::string text;
  bool found = false;
  const Status read = ReadRecord(*beside, record, kLargestRecord, &text, &found);
  // A record an earlier run was cut short while it wrote never took its name: it goes, whatever this
  // run does next.
  RemoveRecord(*beside, record + ".new");
  if (read && !found) return true;
  if (!read) {
    // A record this user did not write alone, or one that cannot be read, is never followed.
    PrintMessage(kFileError);
    reasons.Say(read);
    reasons.Say(where + " is not followed, and nothing was changed: remove it to run the set (docs/guarantees.md)");
    return false;
  }
  SetRecord earlier;
  std::vector<const RecordLine*> entries;
  const RecordRead form = ReadRecordText(text, &earlier);
  if (form != RecordRead::kRead || !MatchLines(earlier, members, &entries)) {
    PrintMessage(kFileError);
    if (form == RecordRead::kOlder) {
      reasons.Say(where + " was written by an older vornbek, which does not say what the files it names are, so it "
                  "is not followed; nothing was changed: bring each file to the version you want by hand, then "
                  "remove the record and the hidden files it names (docs/guarantees.md)");
    } else {
      reasons.Say(where + " is not one this set's run writes; nothing was changed");
    }
    return false;
  }
  // From another folder the set's relative paths name other files: what the record names waits beside
  // those, and only a run from the folder it was written in can finish it or take it back. That is the
  // folder the record names, or, where it names none, one whose first path stays inside it.
  const bool fromItsFolder = earlier.folder != FileIdentity{}
                                 ? earlier.folder == CurrentFolder()
                                 : StaysInCurrentFolder(members.front().Argument(kDestination));
  if (!SameFromAnyFolder(members) && !fromItsFolder) {
    PrintMessage(kFileError);
    reasons.Say("an earlier run of this set in another folder was cut short, and " + where + " waits for a run of "
                "the set from that folder; nothing was changed");
    return false;
  }
  // Every line is looked at and decided first: where the record cannot vouch for one line's files,
  // no file of any line changes.
  std::vector<RecordDecision> decisions(members.size());
  bool refused = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const DestinationFile* destination = members[i].writer->destination();
    const std::string name = members[i].Name() + Quoted(members[i].Argument(kDestination)) + " ";
    Status looked = destination != nullptr ? Status() : members[i].writer->WriteStatus();
    FileLook waiting;
    FileLook now;
    if (looked) looked = LookBeside(*destination, entries[i]->hidden, &waiting);
    if (looked) looked = LookAtDestination(*destination, &now);
    if (!looked) {
      reasons.Say(members[i].Name(), looked);
      refused = true;
      continue;
    }
    decisions[i] = DecideLine(earlier.state, *entries[i], waiting, now);
    if (!decisions[i].why.empty()) reasons.Say(name + decisions[i].why);
    refused = refused || decisions[i].act == RecordDecision::Act::kRefuse;
  }
  if (refused) {
    PrintMessage(kFileError);
    reasons.Say("an earlier run of this set was cut short, and its record cannot vouch for every file it names; " +
                HowToSettle(record, members.front()));
    return false;
  }
  Status status;
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    const DestinationFile& destination = *members[i].writer->destination();
    const RecordLine& entry = *entries[i];
    switch (decisions[i].act) {
      case RecordDecision::Act::kPutInPlace:
        status = entry.wasMissing ? LinkWaitingIn(destination, entry.hidden)
                                  : RenameWaitingOver(destination, entry.hidden);
        break;
      case RecordDecision::Act::kRemove:
      case RecordDecision::Act::kNothing:
      case RecordDecision::Act::kRefuse:
        break;
    }
    // A name of ours that cannot be removed is said; the file it names is in place or never was.
    const bool removeHidden = decisions[i].removeHidden || decisions[i].act == RecordDecision::Act::kRemove;
    if (status && removeHidden) {
      const Status removed = RemoveBeside(destination, entry.hidden);
      if (!removed) reasons.Say(members[i].Name(), removed);
    }
    // A rename an earlier run made may not have reached the disk when it ended.
    if (status && (earlier.state == SetRecord::State::kCommit || removeHidden)) status = FlushFolderOf(destination);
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
  if (earlier.state == SetRecord::State::kReady) {
    reasons.Say("an earlier run of this set was cut short before it changed any file; what it left is removed");
    return true;
  }
  for (std::size_t i = 0; i < members.size(); ++i) PrintMessage(kPatchedSuccessfully);
  const bool finished = std::any_of(decisions.begin(), decisions.end(), [](const RecordDecision& d) {
    return d.act == RecordDecision::Act::kPutInPlace;
  });
  reasons.Say(finished ? "an earlier run of this set was cut short while it put the files in place; every file is "
                         "in place now"
                       : "every file of an earlier run of this set was in place already; its record is removed");
  return false;
}

// Puts every ready file in place under the record. False, with the message printed.
bool PlaceAll(std::vector<SetMember>& members, const std::string& record, const Reasons& reasons) {
  const DestinationFile& beside = *members.front().writer->destination();
  // From the record's first word to its removal, no interrupt splits the set.
  const HeldInterrupts held;
  // The record names each new file, by what it is, before it has a name, so that no crash leaves one
  // that no run knows of; once every name has reached the disk, and no destination changed meanwhile,
  // the record says they go in place.
  Status status;
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    if (!members[i].writer->LookAtNewFile(&members[i].made)) {
      status = members[i].writer->WriteStatus();
      reasons.Say(members[i].Name(), status);
    }
  }
  // Both texts are made before the first is written, so that no memory is needed between them; the
  // destinations the second names are looked at again, just before it goes, and must be unchanged.
  SetRecord mine;
  if (status) status = MakeRecord(members, SetRecord::State::kReady, &mine);
  std::string ready;
  std::string commit;
  if (status) {
    ready = RecordText(mine);
    mine.state = SetRecord::State::kCommit;
    commit = RecordText(mine);
  }
  if (status) status = WriteRecord(beside, record, ready);
  for (std::size_t i = 0; status && i < members.size(); ++i) {
    ImageWriter& writer = *members[i].writer;
    if (!writer.Seal() || !writer.FlushWaitingName()) {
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
  if (status) status = WriteRecord(beside, record, commit);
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
  // Every file is in place; a record left behind names only files in place, and the next run of the
  // set removes it.
  status = RemoveRecord(beside, record);
  if (!status) {
    reasons.Say(status);
    reasons.Say("every file is in place; the next run of the same set removes the record");
  }
  return true;
}
