// A vornbek line as a person pastes it into the page: the whole command as a shell would take it,
// maybe with the shell's prompt before it and the program's name or not, maybe wrapped onto several
// lines. Read where its bytes lie, as a set's line is (set/SetText.h).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "set/SetText.h"
#include "text/Text.h"
#include "text/Words.h"

// A pasted line's words: the program's name first, whether the line gave it (named) or not, then
// the line's own words, count in all, the first few of them held as text.
struct PastedLine {
  std::string_view bytes;  // the command, after the prompt
  bool named = false;      // the command's first word is the program's name
  int count = 0;
  std::vector<Text> held;
};

// Where the command starts in text (UTF-8), past a shell's prompt copied with it: "$ ", "# ", "% ",
// "> ", "user@host:~/dir$ ", "[user@host my dir]$ ", "C:\Program Files> ", "PS C:\Games> ",
// "PS /home/me> ". Only there: a prompt is told from a first word by the program's name after it, so
// "$x foo.bin ..." keeps its "$x"; without one the command starts at 0.
std::size_t PromptEnd(std::string_view text);

// Reads text, UTF-8, as a pasted line: after its prompt, split as SplitSetLine splits a set's line,
// over several lines (a line feed is a blank, a backslash before one joins the two lines, a comment
// ends with its line). A first word that names the program (IsProgramName) is the name; without one
// the name is put first. Holds the first held words as text, the name as "vornbek". Returns why the
// text is not one plain command: it holds a NUL (anywhere, a comment too: no command line can), or
// see SplitFault.
SplitFault ReadPastedLine(std::string_view text, ConvertUtf8 convert, int held, PastedLine* line);

// A pasted line's words as a run reads them, as SetLineWords reads a set's line's: the held ones at
// hand by position, every other one split from the line's bytes as it is reached. The caller keeps the
// line and its bytes as long as the words are read.
class PastedLineWords : public Words {
 public:
  PastedLineWords(const PastedLine& line, ConvertUtf8 convert);
  void ForEach(int first, const Take& take) const override;
  void ForEachPiece(int first, const TakePiece& take) const override;

 private:
  std::string_view bytes_;
  bool named_;
  ConvertUtf8 convert_;
  std::vector<const WCHAR*> heldWords_;
};
