// vornbek-make ORIGINAL_DIR MODIFIED_DIR: the set of vornbek lines that turns the files of one folder
// into those of another, whole, or no set at all.
#pragma once

#include <functional>

#include "make/Quoting.h"
#include "text/Text.h"

// Where a folder set goes. Without line, each line is printed on standard output.
struct FolderSetOutput {
  bool partial = false;                    // a set of what has lines, when some difference has none
  std::function<void()> start;             // called once before the first line, when there is a set
  std::function<void(const Text&)> line;   // takes each of the set's lines, without its line end
};

// Walks the folders at originalPath and modifiedPath side by side, following no link, and finds every
// difference between them. When each has a line (a file that differs and keeps or grows its size; a
// file only in MODIFIED, made from an empty source), it writes the set to be run in originalPath with
// `vornbek --set FILE`: a comment saying what it is, then those lines in the order of their paths'
// bytes, each patching its file in place, its path relative to originalPath and quoted for quoting.
// Links with one target, and special files of one kind and number, are no difference. When some
// difference has no line, each is said on standard error and no set is written, unless output.partial
// asks for the set all the same, whose first comments then say what it leaves as it is. Returns 0
// for a whole set, 1 otherwise. A file that fails to be read once the set has begun ends it with a
// line that no vornbek runs, so that a set that is not whole is never applied.
int RunFolderSet(const WCHAR* originalPath, const WCHAR* modifiedPath, Quoting quoting,
                 const FolderSetOutput& output = {});
