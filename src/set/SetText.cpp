// A set's lines and their words: one splitter, over UTF-16 text or over the set's own bytes.
#include "set/SetText.h"

#include "text/PathParts.h"

namespace {

constexpr char kNulWhy[] = "it holds a NUL character, or on Windows a byte that is not UTF-8, which no command line can";

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r'; }

WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// A line as UTF-16 text: each unit outside ASCII is a character of a word as it stands.
class TextUnits {
 public:
  explicit TextUnits(const Text& text) : text_(text) {}
  std::size_t size() const { return text_.size(); }
  WCHAR operator[](std::size_t i) const { return text_[i]; }
  // Appends what stands at i, outside ASCII, to word; returns where the line goes on.
  std::size_t AppendOther(Text& word, std::size_t i, bool* nul) const {
    word.push_back(text_[i]);
    *nul = false;
    return i + 1;
  }

 private:
  const Text& text_;
};

// A line as the set's UTF-8 bytes: an ASCII byte is its character; the bytes outside ASCII are
// made text a run at a time, as convert makes them.
class ByteUnits {
 public:
  ByteUnits(std::string_view bytes, ConvertUtf8 convert) : bytes_(bytes), convert_(convert) {}
  std::size_t size() const { return bytes_.size(); }
  // An ASCII byte as its character; any other as a unit outside ASCII, which no rule of the split names.
  WCHAR operator[](std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
  std::size_t AppendOther(Text& word, std::size_t i, bool* nul) const {
    std::size_t end = i;
    while (end < bytes_.size() && static_cast<unsigned char>(bytes_[end]) >= 0x80) ++end;
    const std::size_t from = word.size();
    convert_(word, bytes_.substr(i, end - i));
    *nul = word.find(WCHAR{0}, from) != Text::npos;
    return end;
  }

 private:
  std::string_view bytes_;
  ConvertUtf8 convert_;
};

// True when line, from start, is word in any case.
template <typename Line>
bool StartsWithAnyCase(const Line& line, std::size_t start, const char* word) {
  for (; *word != '\0'; ++start, ++word) {
    if (start >= line.size() || Lower(line[start]) != static_cast<unsigned char>(*word)) return false;
  }
  return true;
}

// True when a cmd.exe line is a comment: REM alone or before a blank, or ::.
template <typename Line>
bool IsCmdComment(const Line& line, std::size_t start) {
  if (StartsWithAnyCase(line, start, "::")) return true;
  if (!StartsWithAnyCase(line, start, "rem")) return false;
  return start + 3 == line.size() || IsBlank(line[start + 3]);
}

// True when word names the program: vornbek or vornbek.exe, any case, after a folder or not.
bool IsProgramName(const Text& word) {
  const std::size_t start = LastPathPartStart(word, IsSlashOrBackslash);
  const std::size_t length = word.size() - start;
  const TextUnits units(word);
  if (!StartsWithAnyCase(units, start, "vornbek")) return false;
  return length == 7 || (length == 11 && StartsWithAnyCase(units, start + 7, ".exe"));
}

// Splits line as SplitSetLine says, calling take(position, piece, last) on each word's text a piece
// at a time (see Words::TakePiece), each piece in one buffer that lasts for that call. False, with
// *why, where SplitSetLine refuses the line, which may come after some of its pieces were taken.
template <typename Line, typename Take>
bool SplitWords(const Line& line, std::string* why, const Take& take) {
  Text word;
  int position = 0;
  bool inWord = false;
  WCHAR quote = 0;
  const auto end = [&] {
    take(position++, TextView(word), true);
    word.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A long word goes on in pieces, so that a code of a hundred million digits is never held whole.
    if (word.size() >= kWordPiece) {
      take(position, TextView(word), false);
      word.clear();
    }
    const WCHAR c = line[i];
    if (c >= 0x80) {
      // Outside ASCII: a character of a word, in quotes or not, or a NUL on Windows for a byte that
      // is not UTF-8 (AppendTextFromUtf8): it names no file there.
      bool nul = false;
      i = line.AppendOther(word, i, &nul) - 1;
      if (nul) {
        *why = kNulWhy;
        return false;
      }
      inWord = true;
      continue;
    }
    const WCHAR next = i + 1 < line.size() ? line[i + 1] : 0;
    if (c == 0) {
      *why = kNulWhy;
      return false;
    }
    if (quote == u'\'') {
      if (c == u'\'') {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (quote == u'"') {
      if (c == u'\\' && next != 0 && IsOneOf(next, u"\"\\$`")) {
        word.push_back(line[++i]);
      } else if (c == u'"') {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (IsBlank(c)) {
      if (inWord) end();
      word.clear();
      inWord = false;
    } else if (c == u'#' && !inWord) {
      break;
    } else if (IsOneOf(c, u";&|")) {
      *why = std::string("it holds more than one command (an unquoted ") + static_cast<char>(c) + ")";
      return false;
    } else {
      inWord = true;
      if (c == u'\'' || c == u'"') {
        quote = c;
      } else if (c == u'\\' && next != 0 && IsOneOf(next, u" \t'\"\\$`")) {
        word.push_back(line[++i]);
      } else {
        word.push_back(c);
      }
    }
  }
  if (quote != 0) {
    *why = "it ends inside quotes";
    return false;
  }
  if (inWord) end();
  return true;
}

}  // namespace

bool SplitSetLine(const Text& line, std::vector<Text>* words, std::string* why) {
  words->clear();
  bool starts = true;
  return SplitWords(TextUnits(line), why, [words, &starts](int, TextView piece, bool last) {
    if (starts) words->emplace_back();
    words->back().append(piece);
    starts = last;
  });
}

bool ReadSetText(std::string_view text, ConvertUtf8 convert, int held, std::vector<SetLine>* lines,
                 std::string* why) {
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
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == u'#' || IsCmdComment(line, first)) continue;
    SetLine set{number, bytes, 0, {}};
    Text program;
    Text word;  // a held word, or the program's name, as its pieces come
    std::string splitWhy;
    const bool split = SplitWords(line, &splitWhy, [&](int position, TextView piece, bool last) {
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
    if (!split) {
      *why = "line " + std::to_string(number) + ": " + splitWhy;
      return false;
    }
    if (set.count == 0) continue;  // words that were all a comment
    if (!IsProgramName(program)) {
      *why = "line " + std::to_string(number) + " is not a vornbek line: its first word is not vornbek, and it is "
             "not a comment (# or REM)";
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
  std::string refused;  // the line was read whole once: it splits
  SplitWords(ByteUnits(bytes_, convert_), &refused, [&](int position, TextView piece, bool last) {
    if (position >= first) take(position, piece, last);
  });
}
