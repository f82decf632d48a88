// What a page is built with: the command as a JSON object in printable ASCII, which stands as it is
// inside the page's markup.
#pragma once

#include <string>

#include "make/PatchCommand.h"
#include "platform/FileOffset.h"
#include "text/Text.h"

// Appends text to out as a JSON string of printable ASCII alone: every other UTF-16 code unit (a lone
// surrogate too), and < > & ' " \, written as \uXXXX. So the string reads the same in any encoding,
// and inside an HTML element it can neither end the element nor start markup.
void AppendJsonString(std::string& out, const Text& text);

// Appends text to out as AppendJsonString does, without the quotes around it: a string written in
// pieces.
void AppendJsonCharacters(std::string& out, const Text& text);

// Returns the object a page runs the command with, as JSON in printable ASCII:
// {"original": original, "modified": modified, "size": originalSize, "arguments": [the words, then each
// of the codes that PatchCodeWriter wrote]}.
std::string BuiltInObject(const Text& original, const Text& modified, FileOffset originalSize,
                          const LeadingWords& words, const Text& codes);
