// A set's record: its text, read and written, and what a later run does with each line's files.
#include "set/SetRecord.h"

#include <cstdint>
#include <string>
#include <vector>

#include "text/Digits.h"

namespace {

constexpr char kHead[] = "vornbek set record 3\n";
// A record of the version before, which named the new files but did not say what they were.
constexpr char kOlderHead[] = "vornbek set record 2\n";

// A new file's look ("VOLUME FILE OWNER SIZE MODIFIED"), or a destination's
// ("VOLUME FILE SIZE MODIFIED CHANGED").
void AppendLook(std::string& text, const FileLook& look, bool made) {
  text += ' ' + std::to_string(look.identity.volume) + ' ' + std::to_string(look.identity.file);
  if (made) text += ' ' + std::to_string(look.owner);
  text += ' ' + std::to_string(look.size) + ' ' + std::to_string(look.modified);
  if (!made) text += ' ' + std::to_string(look.changed);
}

// The digits of an unsigned number the record wrote; false for anything else.
bool ReadUnsigned(const std::string& digits, std::uint64_t* number) {
  if (digits.empty() || digits.size() > 20) return false;
  *number = 0;
  for (const char c : digits) {
    const int digit = DigitValue(static_cast<unsigned char>(c), 10);
    if (digit < 0 || !AppendDigit(number, static_cast<unsigned>(digit), 10)) return false;
  }
  return true;
}

// A signed number the record wrote: a time may lie before the epoch.
bool ReadSigned(const std::string& text, std::int64_t* number) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!ReadUnsigned(negative ? text.substr(1) : text, &magnitude)) return false;
  if (magnitude > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
  *number = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= line.size();) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// One line's entry: "LINE HIDDEN new VOLUME FILE OWNER SIZE MODIFIED", or for a replacement
// "LINE HIDDEN over VOLUME FILE OWNER SIZE MODIFIED VOLUME FILE SIZE MODIFIED CHANGED".
bool ReadEntry(const std::vector<std::string>& words, RecordLine* entry) {
  if (words.size() < 3) return false;
  entry->wasMissing = words[2] == "new";
  if (!entry->wasMissing && words[2] != "over") return false;
  if (words.size() != (entry->wasMissing ? 8u : 13u)) return false;
  std::uint64_t line = 0;
  if (!ReadUnsigned(words[0], &line) || line == 0 || !IsWaitingName(words[1])) return false;
  entry->line = static_cast<std::size_t>(line);
  entry->hidden = words[1];
  FileLook& made = entry->made;
  made.kind = FileFacts::Kind::kRegular;
  if (!ReadUnsigned(words[3], &made.identity.volume) || !ReadUnsigned(words[4], &made.identity.file) ||
      !ReadUnsigned(words[5], &made.owner) || !ReadUnsigned(words[6], &made.size) ||
      !ReadSigned(words[7], &made.modified)) {
    return false;
  }
  if (entry->wasMissing) return true;
  FileLook& proven = entry->proven;
  proven.kind = FileFacts::Kind::kRegular;
  return ReadUnsigned(words[8], &proven.identity.volume) && ReadUnsigned(words[9], &proven.identity.file) &&
         ReadUnsigned(words[10], &proven.size) && ReadSigned(words[11], &proven.modified) &&
         ReadSigned(words[12], &proven.changed);
}

// True when two looks at names in one folder show one file. Both names are on the folder's disk, so
// its file numbers alone tell files apart; the disk's own number is not compared, since a disk may
// come back after a crash under another (another order of disks, another loop device).
bool SameFileNumber(const FileLook& a, const FileLook& b) { return a.identity.file == b.identity.file; }

// True when a look shows the file the record made: the same file, owner, length and last write. (Its
// change time moves as it is renamed; its links as it is linked in. A file number freed and given to
// another file has another last write.)
bool IsMade(const FileLook& look, const FileLook& made) {
  return look.kind == FileFacts::Kind::kRegular && SameFileNumber(look, made) && look.owner == made.owner &&
         look.size == made.size && look.modified == made.modified;
}

// True when a look shows the destination as the run proved it: a write, or another file under its
// name, changes one of these.
bool IsProven(const FileLook& look, const FileLook& proven) {
  return look.kind == FileFacts::Kind::kRegular && SameFileNumber(look, proven) && look.size == proven.size &&
         look.modified == proven.modified && look.changed == proven.changed;
}

// What a file under the hidden name is, where it is not the one the record made.
std::string Differs(const FileLook& look, const FileLook& made) {
  if (look.kind != FileFacts::Kind::kRegular) return "something other than a file (a link, a folder)";
  if (!SameFileNumber(look, made)) return "another file";
  if (look.owner != made.owner) return "a file of another owner";
  if (look.size != made.size) return "a file of another size";
  return "a file written at another time";
}

RecordDecision Refuse(std::string why) { return {RecordDecision::Act::kRefuse, false, std::move(why)}; }

}  // namespace

std::string RecordText(const SetRecord& record) {
  std::string text = kHead;
  text += record.state == SetRecord::State::kCommit ? "commit\n" : "ready\n";
  if (record.folder != FileIdentity{}) {
    text += "folder " + std::to_string(record.folder.volume) + " " + std::to_string(record.folder.file) + "\n";
  }
  for (const RecordLine& line : record.lines) {
    text += std::to_string(line.line) + ' ' + line.hidden + (line.wasMissing ? " new" : " over");
    AppendLook(text, line.made, /*made=*/true);
    if (!line.wasMissing) AppendLook(text, line.proven, /*made=*/false);
    text += '\n';
  }
  return text;
}

RecordRead ReadRecordText(const std::string& text, SetRecord* record) {
  const std::string head = kHead;
  if (text.compare(0, head.size(), head) != 0) {
    return text.compare(0, sizeof kOlderHead - 1, kOlderHead) == 0 ? RecordRead::kOlder : RecordRead::kForeign;
  }
  *record = SetRecord{};
  std::size_t at = head.size();
  bool first = true;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return RecordRead::kForeign;  // cut short: no record is written so
    const std::vector<std::string> words = SplitWords(text.substr(at, end - at));
    at = end + 1;
    if (first) {
      first = false;
      if (words.size() != 1 || (words[0] != "ready" && words[0] != "commit")) return RecordRead::kForeign;
      record->state = words[0] == "commit" ? SetRecord::State::kCommit : SetRecord::State::kReady;
      if (at < text.size() && text.compare(at, 7, "folder ") == 0) {
        const std::size_t folderEnd = text.find('\n', at);
        if (folderEnd == std::string::npos) return RecordRead::kForeign;
        const std::vector<std::string> folder = SplitWords(text.substr(at, folderEnd - at));
        at = folderEnd + 1;
        if (folder.size() != 3 || !ReadUnsigned(folder[1], &record->folder.volume) ||
            !ReadUnsigned(folder[2], &record->folder.file) || record->folder == FileIdentity{}) {
          return RecordRead::kForeign;
        }
      }
      continue;
    }
    RecordLine entry;
    if (!ReadEntry(words, &entry)) return RecordRead::kForeign;
    record->lines.push_back(std::move(entry));
  }
  return first ? RecordRead::kForeign : RecordRead::kRead;
}

RecordDecision DecideLine(SetRecord::State state, const RecordLine& line, const FileLook& waiting,
                          const FileLook& destination) {
  const bool waits = waiting.kind != FileFacts::Kind::kMissing;
  const bool waitingIsMade = IsMade(waiting, line.made);
  const std::string other = "has beside it, as " + line.hidden + ", " + (waits ? Differs(waiting, line.made) : "") +
                            ", which the earlier run did not make; it is left alone";
  if (state == SetRecord::State::kReady) {
    // No destination changed: our own new file goes, and a name someone else gave a file stays.
    if (waitingIsMade && waiting.links == 1) return {RecordDecision::Act::kRemove, false, {}};
    return {RecordDecision::Act::kNothing, false, waits && !waitingIsMade ? other : std::string()};
  }
  if (waitingIsMade && IsMade(destination, line.made) && waiting.links == 1) {
    // One file with one name: the destination's name leads, through a link, to the hidden one.
    return Refuse("leads, through a link, to " + line.hidden + ", the hidden name of its own new file");
  }
  if (IsMade(destination, line.made)) {
    // In place already. The hidden name goes only where it is the same file's second name, as a new
    // destination linked in has until it goes.
    return {RecordDecision::Act::kNothing, waitingIsMade, waits && !waitingIsMade ? other : std::string()};
  }
  if (!waits) {
    return Refuse("is not the new file the earlier run made, and that file, " + line.hidden + ", is gone");
  }
  if (!waitingIsMade) {
    return Refuse("has beside it, as " + line.hidden + ", " + Differs(waiting, line.made) +
                  ", which the earlier run did not make, in place of the new file it made");
  }
  if (waiting.links != 1) {
    return Refuse("has a new file waiting as " + line.hidden + " that has been given other names since");
  }
  if (line.wasMissing) {
    if (destination.kind == FileFacts::Kind::kMissing) return {RecordDecision::Act::kPutInPlace, true, {}};
    return Refuse("was made by another program after the earlier run found no file there; the new file waits as " +
                  line.hidden);
  }
  if (!IsProven(destination, line.proven)) {
    return Refuse(destination.kind == FileFacts::Kind::kMissing
                      ? "is gone since the earlier run proved it; the new file waits as " + line.hidden
                      : "changed since the earlier run proved it; the new file waits as " + line.hidden);
  }
  return {RecordDecision::Act::kPutInPlace, false, {}};
}
