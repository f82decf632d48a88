// A set's record: what a run of the set made and is putting in place, written before any file
// changes, and the one place that decides what a record found by a later run means for each file.
// The record vouches for files by what they are (identity, owner, size, times), never by their names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Files.h"

// What the record says of one line of the set.
struct RecordLine {
  std::size_t line = 0;     // the line's number in the set
  std::string hidden;       // the name its new file waits under, beside the destination
  bool wasMissing = false;  // it makes a destination that did not exist ("new"), or replaces one ("over")
  FileLook made;            // the new file: identity, owner, size and last write
  FileLook proven;          // for "over", the destination as the run proved it: identity, size and times
};

struct SetRecord {
  enum class State {
    kReady,   // the new files are being made ready: no destination has changed
    kCommit,  // every new file is ready and the destinations were as proven: they go in place
  };
  State state = State::kReady;
  // The folder the run was in, where a run from another folder could find the record while the set's
  // relative paths name other files there; all zero otherwise.
  FileIdentity folder;
  std::vector<RecordLine> lines;
};

// The record's text (its grammar is in docs/guarantees.md).
std::string RecordText(const SetRecord& record);

// How reading a record's text went.
enum class RecordRead {
  kRead,
  kOlder,    // written by a version that did not say which files it made: refused, never guessed at
  kForeign,  // not a record this program writes
};
// Reads a record's text. Each hidden name must be one IsWaitingName accepts.
RecordRead ReadRecordText(const std::string& text, SetRecord* record);

// What a run that finds a record does with one line's files.
struct RecordDecision {
  enum class Act {
    kNothing,     // the destination is the new file already (commit), or nothing of ours waits (ready)
    kPutInPlace,  // the new file waits and the destination is as proven: it goes in place
    kRemove,      // ready: the new file waits, and goes
    kRefuse,      // what is there is not what the record names: nothing is changed
  };
  Act act = Act::kNothing;
  // After kNothing or kPutInPlace: the hidden name is the new file's second name, and goes.
  bool removeHidden = false;
  // For kRefuse, and for a name of someone else's that is left alone: what differs, in words that
  // follow the destination's name.
  std::string why;
};
// Decides for one line of a record, from a look at its hidden name and at its destination's name now.
RecordDecision DecideLine(SetRecord::State state, const RecordLine& line, const FileLook& waiting,
                          const FileLook& destination);
