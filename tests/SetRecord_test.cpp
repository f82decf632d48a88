/*
 * Tests the set record in two ways: its text, as RecordText writes it and ReadRecordText reads it
 * back, and DecideLine's choice for one recorded line, given the record's state and what is now
 * found under the hidden name and the destination. File and Over build the file looks and the line
 * that both suites start from, and each case copies and changes them. Every case sits in a table
 * run by one loop, and its text or label is streamed on failure so the failing row is named.
 */
#include "set/SetRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Act = RecordDecision::Act;
using Kind = FileFacts::Kind;

// A hidden name as this system's new files have them.
const std::string kHidden =
#ifdef _WIN32
    ".vornbek-0123456789abcdef.tmp";
#else
    ".vornbek-0123456789abcdef";
#endif

// Every look it builds is a regular file on volume 7, so only the number tells two files apart.
// With changed 0 and links 1 as defaults, File(100, 0, 40, 5000) equals Over's made file, so the
// cases that rebuild it with one field changed test that field alone.
FileLook File(std::uint64_t number, std::uint64_t owner, std::uint64_t size, std::int64_t modified,
              std::int64_t changed = 0, std::uint64_t links = 1) {
  FileLook look;
  look.kind = Kind::kRegular;
  look.identity = {7, number};
  look.owner = owner;
  look.size = size;
  look.modified = modified;
  look.changed = changed;
  look.links = links;
  return look;
}

// Used wherever the cases find nothing under a name, such as the made file gone or the destination
// gone.
const FileLook kMissing;

RecordLine Over() {
  RecordLine line;
  line.line = 4;
  line.hidden = kHidden;
  line.made = File(100, 0, 40, 5000);
  line.proven = File(50, 1000, 36, -3000, 4000);  // a time before 1970 is a time
  return line;
}

TEST(SetRecordText, ReadsBackWhatItWrites) {
  SetRecord record;
  record.state = SetRecord::State::kCommit;
  record.folder = {3, 9};
  record.lines.push_back(Over());
  RecordLine made = Over();
  made.line = 2;
  made.wasMissing = true;
  record.lines.push_back(made);
  SetRecord read;
  ASSERT_EQ(ReadRecordText(RecordText(record), &read), RecordRead::kRead) << RecordText(record);
  EXPECT_EQ(read.state, record.state);
  EXPECT_EQ(read.folder, record.folder);
  ASSERT_EQ(read.lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const RecordLine& a = read.lines[i];
    const RecordLine& b = record.lines[i];
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.hidden, b.hidden);
    EXPECT_EQ(a.wasMissing, b.wasMissing);
    EXPECT_EQ(a.made.identity, b.made.identity);
    EXPECT_EQ((std::make_tuple(a.made.owner, a.made.size, a.made.modified)),
              (std::make_tuple(b.made.owner, b.made.size, b.made.modified)));
    // The proven look is compared only for an over line. The text of a new line carries no
    // destination fields (the reading test refuses one that does), so nothing of proven comes back
    // for it.
    if (!b.wasMissing) {
      EXPECT_EQ(a.proven.identity, b.proven.identity);
      EXPECT_EQ((std::make_tuple(a.proven.size, a.proven.modified, a.proven.changed)),
                (std::make_tuple(b.proven.size, b.proven.modified, b.proven.changed)));
    }
  }
}

// Only the exact text of this version reads as kRead. The version 2 head gives kOlder, and any
// other change gives kForeign, with no partial record.
TEST(SetRecordText, RefusesWhatItDidNotWriteAndNeverGuessesAtAnOlderRecord) {
  const std::string head = "vornbek set record 3\ncommit\n";
  // After over come the made file's volume 7, number 100, owner 0, size 40 and modified 5000, then
  // the destination's volume 7, number 50, size 36, modified -3000 and changed 4000. These are the
  // fields of Over, without the destination's owner.
  const std::string line = "4 " + kHidden + " over 7 100 0 40 5000 7 50 36 -3000 4000\n";
  const struct {
    std::string text;
    RecordRead read;
  } cases[] = {
      {head + line, RecordRead::kRead},
      {"vornbek set record 2\ncommit\n4 " + kHidden + " over\n", RecordRead::kOlder},
      {"", RecordRead::kForeign},
      {"vornbek set record 3\n", RecordRead::kForeign},                                // no state
      {"vornbek set record 3\ndone\n" + line, RecordRead::kForeign},                   // another state
      {head + line.substr(0, line.size() - 1), RecordRead::kForeign},                  // cut short
      {head + "4 " + kHidden + " over 7 100 0 40 5000\n", RecordRead::kForeign},        // no destination
      {head + "4 " + kHidden + " new 7 100 0 40 5000 7 50 36 1 1\n", RecordRead::kForeign},  // new, with one
      {head + "4 ../x over 7 100 0 40 5000 7 50 36 1 1\n", RecordRead::kForeign},      // not a hidden name
      {head + "0 " + kHidden + " over 7 100 0 40 5000 7 50 36 1 1\n", RecordRead::kForeign},  // no line 0
      {head + "4 " + kHidden + " over 7 100 0 40 5000 7 50 36 1 99999999999999999999\n", RecordRead::kForeign},
      {head + "4 " + kHidden + " over 7 100 0 40 5000 7 50 36 1 -9223372036854775809\n", RecordRead::kForeign},
      {head + "folder 0 0\n" + line, RecordRead::kForeign},                            // a folder no run is in
      {head + "4  " + kHidden + " over 7 100 0 40 5000 7 50 36 1 1\n", RecordRead::kForeign},  // two spaces
  };
  // A fresh record per case keeps an earlier case's lines from counting toward a later one.
  for (const auto& c : cases) {
    SetRecord record;
    EXPECT_EQ(ReadRecordText(c.text, &record), c.read) << c.text;
  }
}

// Only the waiting file, matching the recorded made file in identity, owner, size, modified and
// links, goes over a destination still matching its proven look. A new destination must still be
// free. In the ready state a waiting file of ours is removed instead, and anything else is left
// alone.
TEST(DecideLine, PutsInPlaceOnlyTheFileItMadeOverTheDestinationItProved) {
  const RecordLine over = Over();
  RecordLine made = Over();
  made.wasMissing = true;
  const FileLook waiting = over.made;
  // Same file as made, but its change time is 9999, as a rename leaves it, so a destination
  // holding it counts as already in place.
  const FileLook inPlace = File(100, 0, 40, 5000, 9999);  // renamed: its change time moved
  const FileLook proven = over.proven;
  const struct {
    const char* what;
    SetRecord::State state;
    const RecordLine& line;
    FileLook waiting;
    FileLook destination;
    Act act;
    bool removeHidden;
  } cases[] = {
      {"waits over the proven file", SetRecord::State::kCommit, over, waiting, proven, Act::kPutInPlace, false},
      {"in place", SetRecord::State::kCommit, over, kMissing, inPlace, Act::kNothing, false},
      {"a disk back under another number", SetRecord::State::kCommit, over,
       [&] { FileLook l = waiting; l.identity.volume = 8; return l; }(), proven, Act::kPutInPlace, false},
      {"in place, a stranger under its old name", SetRecord::State::kCommit, over, File(101, 65534, 9, 1), inPlace,
       Act::kNothing, false},
      {"linked in, its hidden name left", SetRecord::State::kCommit, made, File(100, 0, 40, 5000, 1, 2),
       File(100, 0, 40, 5000, 1, 2), Act::kNothing, true},
      {"a new destination, still free", SetRecord::State::kCommit, made, waiting, kMissing, Act::kPutInPlace, true},
      {"a new destination, taken", SetRecord::State::kCommit, made, waiting, proven, Act::kRefuse, false},
      {"the new file gone", SetRecord::State::kCommit, over, kMissing, proven, Act::kRefuse, false},
      {"another owner's file", SetRecord::State::kCommit, over, File(100, 65534, 40, 5000), proven, Act::kRefuse,
       false},
      {"another file", SetRecord::State::kCommit, over, File(101, 0, 40, 5000), proven, Act::kRefuse, false},
      {"its number given to a later file", SetRecord::State::kCommit, over, File(100, 0, 40, 6000), proven,
       Act::kRefuse, false},
      {"longer", SetRecord::State::kCommit, over, File(100, 0, 41, 5000), proven, Act::kRefuse, false},
      {"a folder", SetRecord::State::kCommit, over, [&] { FileLook l = waiting; l.kind = Kind::kOther; return l; }(),
       proven, Act::kRefuse, false},
      {"given another name", SetRecord::State::kCommit, over, File(100, 0, 40, 5000, 0, 2), proven, Act::kRefuse,
       false},
      {"the destination written", SetRecord::State::kCommit, over, waiting, File(50, 1000, 36, -3000, 4001),
       Act::kRefuse, false},
      {"the destination replaced", SetRecord::State::kCommit, over, waiting, File(51, 1000, 36, -3000, 4000),
       Act::kRefuse, false},
      {"the destination gone", SetRecord::State::kCommit, over, waiting, kMissing, Act::kRefuse, false},
      {"its name a link to its own hidden name", SetRecord::State::kCommit, over, waiting, waiting, Act::kRefuse,
       false},
      {"ready: ours goes", SetRecord::State::kReady, over, waiting, proven, Act::kRemove, false},
      {"ready: nothing named yet", SetRecord::State::kReady, over, kMissing, proven, Act::kNothing, false},
      {"ready: a stranger stays", SetRecord::State::kReady, over, File(101, 65534, 40, 5000), proven, Act::kNothing,
       false},
  };
  for (const auto& c : cases) {
    // waiting is the look under the hidden name and destination the look under the line's name.
    const RecordDecision decision = DecideLine(c.state, c.line, c.waiting, c.destination);
    EXPECT_EQ(decision.act, c.act) << c.what << ": " << decision.why;
    EXPECT_EQ(decision.removeHidden, c.removeHidden) << c.what;
    // A refusal always carries a reason, and no reason given for a refusal contains "left alone".
    // Any other act has either no reason or one saying what was left alone, as in "ready: a
    // stranger stays".
    EXPECT_EQ(decision.act == Act::kRefuse, !decision.why.empty() && decision.why.find("left alone") ==
                                                                          std::string::npos)
        << c.what << ": " << decision.why;
  }
}

}  // namespace
