// A set's text: vornbek lines, one command a line, with comments and blank lines, in the quoting of a
// POSIX shell or of cmd.exe, as vornbek-make writes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "text/Text.h"

// One vornbek line of a set: its number in the file, counting every line from 1, and its words, the
// program's name first.
struct SetLine {
  std::size_t number = 0;
  std::vector<Text> words;
};

// Splits one line of a set into its words, as a POSIX shell or cmd.exe would: 'single quotes' keep
// everything, "double quotes" keep all but \" \\ \$ and \` (a backslash before those), and outside
// quotes a backslash keeps the next character when it is a space, a tab, a quote, a backslash, $ or
// `; any other backslash is the character itself, so that Windows paths come through. A # that starts
// a word starts a comment. False, with *why, for a line that is not one plain command: a NUL, an
// unquoted ; & or |, an open quote.
bool SplitSetLine(const Text& line, std::vector<Text>* words, std::string* why);

// Reads a set's text into its vornbek lines. Blank lines, and lines that are comments (# in a POSIX
// shell, REM or :: in cmd.exe), are passed over; every other line must start with the program's name
// (vornbek or vornbek.exe, any case, after a folder or not). A leading byte order mark is passed over. False, with *why naming the line, when a
// line is neither, or cannot be split.
bool ReadSetText(const Text& text, std::vector<SetLine>* lines, std::string* why);
