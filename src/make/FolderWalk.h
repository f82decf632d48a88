// The first of vornbek-make's two walks over two folders: both trees side by side, one folder's
// listings at a time, each pair of files of one size compared byte by byte, digesting nothing. It
// finds every difference, and whether each has a line. The second walk (FolderSet.cpp) reads only the
// files that differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "make/FilePair.h"
#include "make/Quoting.h"
#include "platform/Files.h"
#include "text/Text.h"

// A difference that has a line: the path, its word in the line, and the files as they were listed.
struct Change {
  Text relative;
  Text word;
  bool made = false;  // only in MODIFIED: its line makes it from an empty source
  FileIdentity original;
  FileIdentity modified;
};

// A difference that has no line, and why.
struct Unmade {
  Text relative;
  Text why;
};

// The path the system opens relative by: root with relative after it. '/' separates on every
// system.
Text Joined(const Text& root, const Text& relative);

// Opens the pair at relative, as it was listed, into *pair, which keeps pointers to the paths' texts;
// or returns why it cannot.
std::optional<Text> OpenListed(FilePair* pair, const Text& originalPath, const Text& modifiedPath,
                               const FileIdentity& originalListed, const FileIdentity& modifiedListed);

// Finds the differences between two folders, and sorts them into those that have a line and those
// that have none.
class FolderWalk {
 public:
  // The folders at originalRoot and modifiedRoot, whose lines are for quoting's form; reader reads
  // the pairs of files that the walk compares.
  FolderWalk(const Text& originalRoot, const Text& modifiedRoot, Quoting quoting, PairReader& reader)
      : originalRoot_(originalRoot), modifiedRoot_(modifiedRoot), quoting_(quoting), reader_(reader) {}

  // Walks the folder at relative (empty for the roots, parts joined by '/'), depth folders down, on
  // both sides, and notes each difference found there. Each side's listing must be of the folder
  // that its parent listed, when the system tells.
  void Survey(const Text& relative, int depth, const FileIdentity& originalListed,
              const FileIdentity& modifiedListed);

  // The differences that have a line, in the order of their paths' bytes.
  const std::vector<Change>& changes() const { return changes_; }
  // The differences that have none, in the order they were found.
  const std::vector<Unmade>& unmade() const { return unmade_; }

 private:
  // Notes that relative is a difference without a line, and why.
  void NoLine(const Text& relative, const Text& why) { unmade_.push_back({relative, why}); }

  // Lists the folder at relative under root into *entries, or notes why it cannot and returns false.
  bool List(const Text& relative, const Text& root, const FileIdentity& listed, std::vector<FolderEntry>* entries);

  // Finds whether the two files at relative differ, and notes the difference: each byte compared
  // until the first that differs, nothing digested.
  void Compare(const Text& relative, const FolderEntry& original, const FolderEntry& modified);

  // Notes the line that patches the file at relative, unless an earlier line patches the same file
  // of ORIGINAL under another name: a set writes each file once, and a line replaces the name it
  // writes, not the file. Turns this: lib/a.so and lib/b.so, hard links to one file that changes,
  // into a line for lib/a.so and no line for lib/b.so, which the line for lib/a.so would leave as
  // it is. A file only in MODIFIED is made: its line's source is the empty one.
  void Changed(const Text& relative, const FileIdentity& original, const FileIdentity& modified, bool made);

  const Text originalRoot_;
  const Text modifiedRoot_;
  const Quoting quoting_;
  PairReader& reader_;
  std::vector<Change> changes_;
  std::vector<Unmade> unmade_;
  // Each file of ORIGINAL that a line patches, by its identity, and where that line is in changes_.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> patched_;
};
