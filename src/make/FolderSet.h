// vornbek-make ORIGINAL_DIR MODIFIED_DIR: the set of vornbek lines that turns the files of one folder
// into those of another.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "make/PatchCommand.h"
#include "text/Text.h"

// Walks the folders at originalPath and modifiedPath side by side, following no link, and prints on
// standard output, as it goes, a set to be run in originalPath with `vornbek --set FILE`: a comment
// saying what it is, then for each regular file of both whose bytes differ, in the order of their
// paths' bytes, the line that patches it in place, its path relative to originalPath and quoted for
// quoting; each difference that no line can make gets a comment saying why. Returns 0 when every
// difference has a line, and 1 when some has none (the set is printed all the same). Given line, it
// hands each of the set's lines to it, without its line end, instead of printing them.
int RunFolderSet(const WCHAR* originalPath, const WCHAR* modifiedPath, Quoting quoting,
                 const std::function<void(const Text&)>& line = nullptr);

