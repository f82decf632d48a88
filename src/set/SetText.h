// A set's text: vornbek lines, one command a line, with comments and blank lines, in the quoting of a
// POSIX shell or of cmd.exe, as vornbek-make writes them. A set is read where its bytes lie: a line
// is a range of them, and its words become text one at a time as they are read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/Text.h"
#include "text/Words.h"

// Appends the text of UTF-8 bytes to out as the system holds names (AppendTextFromUtf8 in
// platform/Files.h). A set's reader calls it on each run of bytes outside ASCII: those are never cut
// by a quote, a blank or a line's end, so a run becomes the same text as it would in the whole set.
using ConvertUtf8 = void (*)(Text& out, std::string_view bytes);

// One vornbek line of a set: its number in the file, counting every line from 1, its bytes in the
// set, how many words it has, the program's name first, and the first few of them as text.
struct SetLine {
  std::size_t number = 0;
  std::string_view bytes;  // without the line's end
  int count = 0;
  std::vector<Text> held;  // the first words, as many as ReadSetText was asked to hold
};

// Why a line's text is not one plain command: it holds a NUL, an unquoted ; & or | (mark), or an open
// quote, or (pasted into the page, see set/PastedLine.h) words on a line after one that held words.
struct SplitFault {
  enum class Kind { kNone, kNul, kCommandMark, kOpenQuote, kLinesOfTheirOwn };
  Kind kind = Kind::kNone;
  char mark = 0;
  bool found() const { return kind != Kind::kNone; }
};

// The fault as a reason says it: "it holds more than one command (an unquoted ;)".
std::string SplitFaultText(const SplitFault& fault);

// Splits one line of a set into its words, as a POSIX shell or cmd.exe would: 'single quotes' keep
// everything, "double quotes" keep all but \" \\ \$ and \` (a backslash before those), and outside
// quotes a backslash keeps the next character when it is a space, a tab, a quote, a backslash, $ or
// `; any other backslash is the character itself, so that Windows paths come through. A # that starts
// a word starts a comment. False, with *why, for a line that is not one plain command: a NUL, an
// unquoted ; & or |, an open quote.
bool SplitSetLine(const Text& line, std::vector<Text>* words, std::string* why);

// True when word names the program: vornbek or vornbek.exe, any case, after a folder or not.
bool IsProgramName(TextView word);

// Why ReadSetText refused a set: the line's number, and what is wrong with it: it cannot be split
// (split), or it splits but its first word, firstWord, is not the program's name.
struct SetTextFault {
  std::size_t number = 0;
  SplitFault split;
  Text firstWord;
};

// Reads a set's bytes into its vornbek lines, splitting each as SplitSetLine does, its bytes outside
// ASCII made text by convert (on Windows a byte that is not UTF-8 becomes a NUL, which refuses its
// line). Blank lines, and lines that are comments (# in a POSIX shell, REM or :: in cmd.exe), are
// passed over; every other line must start with the program's name (vornbek or vornbek.exe, any case,
// after a folder or not). A leading byte order mark is passed over. Each line keeps its first held
// words as text, and only those. False, with *why naming the line, when a line is neither, or
// cannot be split, and the same in *fault where it is given. The lines refer to bytes, which the
// caller keeps as long as they are read.
bool ReadSetText(std::string_view bytes, ConvertUtf8 convert, int held, std::vector<SetLine>* lines,
                 std::string* why, SetTextFault* fault = nullptr);

// A line of a set as the run reads its words: those the line holds at hand by position, and every
// other one split from the set's bytes and made text as ForEach reaches it (into one buffer) or as
// ForEachPiece does (a piece at a time), so that a line of many codes, or of one long code, costs
// its bytes in the set and never a copy of them as text. The caller keeps the line and the set's
// bytes as long as the words are read.
class SetLineWords : public Words {
 public:
  SetLineWords(const SetLine& line, ConvertUtf8 convert);
  void ForEach(int first, const Take& take) const override;
  void ForEachPiece(int first, const TakePiece& take) const override;

 private:
  std::string_view bytes_;
  ConvertUtf8 convert_;
  std::vector<const WCHAR*> heldWords_;
};
