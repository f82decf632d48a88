// A set's lines and their words: one splitter, over UTF-16 text or over the set's own bytes.
#include "set/SetText.h"

#include "set/SplitWords.h"
#include "text/PathParts.h"

namespace {

constexpr char kNulWhy[] = "it holds a NUL character, or on Windows a byte that is not UTF-8, which no command line can";

// True when line, from start, is word in any case.
template <typename Line>
bool StartsWithAnyCase(const Line& line, std::size_t start, const char* word) {
  for (; *word != '\0'; ++start, ++word) {
    if (start >= line.size() || LowerAscii(line[start]) != static_cast<unsigned char>(*word)) return false;
  }
  return true;
}

// True when a cmd.exe line is a comment: REM alone or before a blank, or ::.
template <typename Line>
bool IsCmdComment(const Line& line, std::size_t start) {
  if (StartsWithAnyCase(line, start, "::")) return true;
  if (!StartsWithAnyCase(line, start, "rem")) return false;
  return start + 3 == line.size() || IsSplitBlank(line[start + 3]);
}

}  // namespace

std::string SplitFaultText(const SplitFault& fault) {
  switch (fault.kind) {
    case SplitFault::Kind::kNone:
      return "";
    case SplitFault::Kind::kNul:
      return kNulWhy;
    case SplitFault::Kind::kCommandMark:
      return std::string("it holds more than one command (an unquoted ") + fault.mark + ")";
    case SplitFault::Kind::kOpenQuote:
      return "it ends inside quotes";
    case SplitFault::Kind::kLinesOfTheirOwn:
      return "it holds more than one command, on lines of their own";
  }
  return "";
}

bool IsProgramName(TextView word) {
  const std::size_t start = LastPathPartStart(word, IsSlashOrBackslash);
  const std::size_t length = word.size() - start;
  const TextUnits units(word);
  if (!StartsWithAnyCase(units, start, "vornbek")) return false;
  return length == 7 || (length == 11 && StartsWithAnyCase(units, start + 7, ".exe"));
}

bool SplitSetLine(const Text& line, std::vector<Text>* words, std::string* why) {
  words->clear();
  bool starts = true;
  const auto take = [words, &starts](int, TextView piece, bool last) {
    if (starts) words->emplace_back();
    words->back().append(piece);
    starts = last;
  };
  const SplitFault fault = SplitWords(TextUnits(line), SplitRules::kOneLine, take);
  *why = SplitFaultText(fault);
  return !fault.found();
}

bool ReadSetText(std::string_view text, ConvertUtf8 convert, int held, std::vector<SetLine>* lines,
                 std::string* why, SetTextFault* fault) {
  lines->clear();
  std::size_t number = 0;
  // A byte order mark, as some Windows editors put before UTF-8, is not part of the first line.
  for (std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; start <= text.size();) {
    // Lines end in LF, CR LF, or a CR alone, as old Mac editors end them.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    const std::string_view bytes = text.substr(start, end - start);
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    const ByteUnits line(bytes, convert);
    std::size_t first = 0;
    while (first < line.size() && IsSplitBlank(line[first])) ++first;
    if (first == line.size() || line[first] == u'#' || IsCmdComment(line, first)) continue;
    SetLine set{number, bytes, 0, {}};
    Text program;
    Text word;  // a held word, or the program's name, as its pieces come
    const SplitFault split = SplitWords(line, SplitRules::kOneLine, [&](int position, TextView piece, bool last) {
      if (position >= held && position > 0) {
        set.count += last ? 1 : 0;
        return;
      }
      word.append(piece);
      if (!last) return;
      if (position == 0) program = word;
      if (position < held) set.held.push_back(std::move(word));
      word.clear();
      ++set.count;
    });
    if (split.found()) {
      *why = "line " + std::to_string(number) + ": " + SplitFaultText(split);
      if (fault != nullptr) *fault = {number, split, {}};
      return false;
    }
    if (set.count == 0) continue;  // words that were all a comment
    if (!IsProgramName(program)) {
      *why = "line " + std::to_string(number) + " is not a vornbek line: its first word is not vornbek, and it is "
             "not a comment (# or REM)";
      if (fault != nullptr) *fault = {number, {}, program};
      return false;
    }
    lines->push_back(std::move(set));
  }
  return true;
}

SetLineWords::SetLineWords(const SetLine& line, ConvertUtf8 convert)
    : Words(line.count), bytes_(line.bytes), convert_(convert) {
  heldWords_.reserve(line.held.size());
  for (const Text& word : line.held) heldWords_.push_back(word.c_str());
  Hold(static_cast<int>(heldWords_.size()), heldWords_.data());
}

void SetLineWords::ForEach(int first, const Take& take) const { JoinPieces(first, take); }

void SetLineWords::ForEachPiece(int first, const TakePiece& take) const {
  // The line was read whole once: it splits.
  SplitWords(ByteUnits(bytes_, convert_), SplitRules::kOneLine, [&](int position, TextView piece, bool last) {
    if (position >= first) take(position, piece, last);
  });
}
