// Why a difference between two folders has no line, in the words of a set's comments and of
// vornbek-make's reasons: what the path is on each side, or a file of ORIGINAL that a line already
// patches under another name.
#pragma once

#include <optional>
#include <string>

#include "platform/Files.h"
#include "text/Text.h"

// Why no line makes the difference between what a path is in each folder (none: not there), when it
// is not a file in both, a folder in both, nor a file only in MODIFIED.
std::string WhyNoLine(const std::optional<FolderEntry>& original, const std::optional<FolderEntry>& modified);

// Returns why no line patches a file that is one file with the one at name in ORIGINAL (name as
// CommentName writes it), whose line comes first.
Text WhyHardLinked(const Text& name);
