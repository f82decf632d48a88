// The one splitter of a vornbek line's words, shared by a set's lines (set/SetText.cpp) and a line
// pasted into the page (set/PastedLine.cpp): over UTF-16 text or over UTF-8 bytes, a word handed on a
// piece at a time. Internal to set/.
#pragma once

#include <cstddef>
#include <string_view>

#include "set/SetText.h"
#include "text/Text.h"
#include "text/Words.h"

inline bool IsSplitBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r'; }

inline WCHAR LowerAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// A line as UTF-16 text: each unit outside ASCII is a character of a word as it stands.
class TextUnits {
 public:
  explicit TextUnits(TextView text) : text_(text) {}
  std::size_t size() const { return text_.size(); }
  WCHAR operator[](std::size_t i) const { return text_[i]; }
  // Appends what stands at i, outside ASCII, to word; returns where the line goes on.
  std::size_t AppendOther(Text& word, std::size_t i, bool* nul) const {
    word.push_back(text_[i]);
    *nul = false;
    return i + 1;
  }

 private:
  TextView text_;
};

// A line as UTF-8 bytes: an ASCII byte is its character; the bytes outside ASCII are made text a run
// at a time, as convert makes them.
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

// How a line is split: a set's line is one line; a pasted command may run over several, a line feed
// being a blank and a backslash before it joining the two lines, and a comment ends where its line
// does. Words on a line after one that held words are another command.
enum class SplitRules { kOneLine, kPasted };

// Splits line as SplitSetLine says (with rules), calling take(position, piece, last) on each word's
// text a piece at a time (see Words::TakePiece), each piece in one buffer that lasts for that call.
// Returns why the line is refused, which may come after some of its pieces were taken.
template <typename Line, typename Take>
SplitFault SplitWords(const Line& line, SplitRules rules, const Take& take) {
  const bool pasted = rules == SplitRules::kPasted;
  Text word;
  int position = 0;
  bool inWord = false;
  bool ended = false;  // a pasted line that held words has ended: any more words are another command
  WCHAR quote = 0;
  const auto end = [&] {
    take(position++, TextView(word), true);
    word.clear();
  };
  const auto fault = [](SplitFault::Kind kind, char mark = 0) {
    SplitFault found;
    found.kind = kind;
    found.mark = mark;
    return found;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A long word goes on in pieces, so that a code of a hundred million digits is never held whole.
    if (word.size() >= kWordPiece) {
      take(position, TextView(word), false);
      word.clear();
    }
    const WCHAR c = line[i];
    const WCHAR next = i + 1 < line.size() ? line[i + 1] : 0;
    if (c >= 0x80) {
      // Outside ASCII: a character of a word, in quotes or not, or a NUL on Windows for a byte that
      // is not UTF-8 (AppendTextFromUtf8): it names no file there.
      if (ended && quote == 0) return fault(SplitFault::Kind::kLinesOfTheirOwn);
      bool nul = false;
      i = line.AppendOther(word, i, &nul) - 1;
      if (nul) return fault(SplitFault::Kind::kNul);
      inWord = true;
      continue;
    }
    if (c == 0) return fault(SplitFault::Kind::kNul);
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
    } else if (pasted && c == u'\\' &&
               (next == u'\n' || (next == u'\r' && i + 2 < line.size() && line[i + 2] == u'\n'))) {
      i += next == u'\n' ? 1 : 2;  // the line goes on on the next
    } else if (IsSplitBlank(c) || (pasted && c == u'\n')) {
      if (inWord) end();
      word.clear();
      inWord = false;
      if (c == u'\n' && position > 0) ended = true;
    } else if (c == u'#' && !inWord) {
      if (!pasted) break;
      while (i + 1 < line.size() && line[i + 1] != u'\n') ++i;
    } else if (IsOneOf(c, u";&|")) {
      return fault(SplitFault::Kind::kCommandMark, static_cast<char>(c));
    } else {
      if (ended) return fault(SplitFault::Kind::kLinesOfTheirOwn);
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
  if (quote != 0) return fault(SplitFault::Kind::kOpenQuote);
  if (inWord) end();
  return SplitFault();
}
