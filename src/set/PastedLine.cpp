// A pasted line: its prompt, its words, and the program's name among them.
#include "set/PastedLine.h"

#include "set/SplitWords.h"
#include "text/Ascii.h"

namespace {

// The white space a prompt's words end at: what JavaScript's \s takes, as a person's text may hold
// any of it (a no-break space copied from a web page).
bool IsWhiteSpace(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U' ' || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The character at i of text, UTF-8, and its length in bytes, read as far as telling white space
// takes: a lead byte's length, its continuation bytes as they are.
char32_t CharacterAt(std::string_view text, std::size_t i, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  *length = i + size <= text.size() ? size : 1;
  if (*length == 1) return lead;
  char32_t c = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

// Where a run of the bytes in text from i that are none of stops ends: at the first of them, or at
// the end. stops are ASCII.
std::size_t RunEnd(std::string_view text, std::size_t i, std::string_view stops) {
  const std::size_t end = text.find_first_of(stops, i);
  return end == std::string_view::npos ? text.size() : end;
}

// Where the prompt's own mark ends when one starts at i, or 0 (a prompt never ends at the start),
// the first of these that is there:
//   "[user@host dir]$" or "]#"    up to the first ] of the line, then $ or #
//   "PS anything>"                 up to the first > of the line
//   "C:\anything>"                 the same after a drive and a backslash
//   "user@host:~$", "%", ">"       the last $ # % or > of the first run of non-blank characters
std::size_t PromptMarkEnd(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '[') {
    const std::size_t close = RunEnd(text, i + 1, "]\n");
    if (close + 1 < text.size() && text[close] == ']' && (text[close + 1] == '$' || text[close + 1] == '#')) {
      return close + 2;
    }
  }
  const bool letter = i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'));
  const bool drive = letter && text.substr(i + 1).starts_with(":\\");
  if (text.substr(i).starts_with("PS ") || drive) {
    const std::size_t close = RunEnd(text, i + 3, ">\n");
    if (close < text.size() && text[close] == '>') return close + 1;
  }
  std::size_t end = 0;
  for (std::size_t at = i, length = 0; at < text.size(); at += length) {
    const char32_t c = CharacterAt(text, at, &length);
    if (IsWhiteSpace(c)) break;
    if (c == U'$' || c == U'#' || c == U'%' || c == U'>') end = at + 1;
  }
  return end;
}

// Text's first word as the prompt's test reads it: up to the next quote, where it starts with one,
// else up to a blank or a line's end.
std::string_view FirstWord(std::string_view text) {
  if (text.starts_with('"')) return text.substr(1, RunEnd(text, 1, "\"") - 1);
  return text.substr(0, RunEnd(text, 0, " \t\r\n"));
}

}  // namespace

std::size_t PromptEnd(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t end = PromptMarkEnd(text, start);
  if (end == 0) return 0;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  // Each byte a unit: the program's name is ASCII, and a byte outside it names no part of it.
  const std::string_view first = FirstWord(text.substr(end));
  Text units;
  for (const char byte : first) units.push_back(static_cast<unsigned char>(byte));
  return IsProgramName(units) ? end : 0;
}

SplitFault ReadPastedLine(std::string_view text, ConvertUtf8 convert, int held, PastedLine* line) {
  *line = PastedLine();
  if (text.find('\0') != std::string_view::npos) {
    SplitFault nul;
    nul.kind = SplitFault::Kind::kNul;
    return nul;
  }
  line->bytes = text.substr(PromptEnd(text));
  line->held.push_back(Ascii("vornbek"));
  int words = 0;
  Text word;  // a held word, or the first one, as its pieces come
  const auto take = [&](int position, TextView piece, bool last) {
    // The first word is taken whole, to tell whether it names the program; each later one has its
    // place after the name.
    const int place = position == 0 ? 0 : position + (line->named ? 0 : 1);
    words += last ? 1 : 0;
    if (position > 0 && place >= held) return;
    word.append(piece);
    if (!last) return;
    if (position == 0) line->named = IsProgramName(word);
    if (position > 0 || (!line->named && held > 1)) line->held.push_back(word);
    word.clear();
  };
  const SplitFault fault = SplitWords(ByteUnits(line->bytes, convert), SplitRules::kPasted, take);
  line->count = words + (line->named ? 0 : 1);
  return fault;
}

PastedLineWords::PastedLineWords(const PastedLine& line, ConvertUtf8 convert)
    : Words(line.count), bytes_(line.bytes), named_(line.named), convert_(convert) {
  heldWords_.reserve(line.held.size());
  for (const Text& word : line.held) heldWords_.push_back(word.c_str());
  Hold(static_cast<int>(heldWords_.size()), heldWords_.data());
}

void PastedLineWords::ForEach(int first, const Take& take) const { JoinPieces(first, take); }

void PastedLineWords::ForEachPiece(int first, const TakePiece& take) const {
  // The name put first, where the line gives none.
  if (!named_ && first == 0) take(0, TextView(heldWords_[0]), true);
  const int shift = named_ ? 0 : 1;
  // The line was read whole once: it splits.
  SplitWords(ByteUnits(bytes_, convert_), SplitRules::kPasted, [&](int position, TextView piece, bool last) {
    if (position + shift >= first) take(position + shift, piece, last);
  });
}
