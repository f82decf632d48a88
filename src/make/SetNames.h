// A path in a set's text: in a comment, shown safely and in UTF-8, and as one word of a line, quoted
// for the set's form and read back by the set's own reader.
#pragma once

#include <optional>

#include "make/Quoting.h"
#include "text/Text.h"

// Returns text with each lone surrogate left in it written out, as \xHH for a byte of a POSIX name
// (0xDC80 to 0xDCFF), \uHHHH otherwise: a comment of a set stays UTF-8.
Text WithoutLoneSurrogates(const Text& text);

// Returns name as ShownName shows it, in UTF-8 too: nothing in it ends a comment's line or makes the
// set other than UTF-8.
Text CommentName(const Text& name);

// Returns relative with the separators of quoting's form: '\' for cmd.exe.
Text FormPath(const Text& relative, Quoting quoting);

// Returns the path at relative, in the separators of quoting's form, as one word of a set's line that
// the set's reader takes back as the path alone; or says in *why why it has none.
std::optional<Text> SetLineWord(const Text& relative, Quoting quoting, Text* why);
