// A set's paths as the page compares them: the page has no file's identity to go by (a picked file
// carries its name alone), so two lines name one file where their paths lead to one place inside the
// folder the set runs in.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "text/Text.h"

// The parts of path inside the folder the set runs in, with either slash between them and "." and
// ".." taken as a shell would: "data/./old/../b.bin" is {"data", "b.bin"}. Nothing where the path is
// not inside that folder: absolute, on a drive ("C:"), or climbing out of it with "..".
std::optional<std::vector<Text>> PartsInFolder(TextView path);

// The file a path names, as a set's lines are compared: its parts inside the folder joined by "/", or
// the path as it is where it has none.
Text PathKey(TextView path);

// A line of a set by its paths: its number, and its source's and destination's keys (PathKey);
// empty where it reads the empty source, which is no file of the folder.
struct SetLinePaths {
  std::size_t number = 0;
  bool empty = false;
  Text source;
  Text destination;
};

// Why lines cannot be one set, before anything is read: every line's source is proven against the
// files as they are before the set, and every result replaces its destination at the end, so a file
// that two lines write (kBothWrite), or that a line reads after an earlier line has written it
// (kReadsWritten), would be patched from a file that is no longer there. line is the later line's
// index in lines, and other the earlier line's.
struct SetEdge {
  enum class Kind { kNone, kReadsWritten, kBothWrite };
  Kind kind = Kind::kNone;
  std::size_t line = 0;
  std::size_t other = 0;
};
SetEdge FindSetEdge(const std::vector<SetLinePaths>& lines);
