// A set's lines and their words.
#include "set/SetText.h"

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r'; }

WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// True when text, from start, is word in any case.
bool StartsWithAnyCase(const Text& text, std::size_t start, const char* word) {
  for (; *word != '\0'; ++start, ++word) {
    if (start >= text.size() || Lower(text[start]) != static_cast<unsigned char>(*word)) return false;
  }
  return true;
}

// True when a cmd.exe line is a comment: REM alone or before a blank, or ::.
bool IsCmdComment(const Text& line, std::size_t start) {
  if (StartsWithAnyCase(line, start, "::")) return true;
  if (!StartsWithAnyCase(line, start, "rem")) return false;
  return start + 3 == line.size() || IsBlank(line[start + 3]);
}

// True when word names the program: vornbek or vornbek.exe, any case, after a folder or not.
bool IsProgramName(const Text& word) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == u'/' || word[i] == u'\\') start = i + 1;
  }
  const std::size_t length = word.size() - start;
  if (!StartsWithAnyCase(word, start, "vornbek")) return false;
  return length == 7 || (length == 11 && StartsWithAnyCase(word, start + 7, ".exe"));
}

}  // namespace

bool SplitSetLine(const Text& line, std::vector<Text>* words, std::string* why) {
  words->clear();
  Text word;
  bool inWord = false;
  WCHAR quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const WCHAR c = line[i];
    const WCHAR next = i + 1 < line.size() ? line[i + 1] : 0;
    if (c == 0) {
      // On Windows a byte that is not UTF-8 comes as a NUL too (AppendTextFromUtf8): it names no file there.
      *why = "it holds a NUL character, or on Windows a byte that is not UTF-8, which no command line can";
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
      if (inWord) words->push_back(word);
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
  if (inWord) words->push_back(word);
  return true;
}

bool ReadSetText(const Text& text, std::vector<SetLine>* lines, std::string* why) {
  lines->clear();
  std::size_t number = 0;
  // A byte order mark, as some Windows editors put before UTF-8, is not part of the first line.
  for (std::size_t start = !text.empty() && text[0] == 0xFEFF ? 1 : 0; start <= text.size();) {
    // Lines end in LF, CR LF, or a CR alone, as old Mac editors end them.
    static const WCHAR kLineEnds[] = {'\r', '\n', 0};  // char16_t on POSIX, wchar_t on Windows
    std::size_t end = text.find_first_of(kLineEnds, start);
    if (end == Text::npos) end = text.size();
    ++number;
    const Text line = text.substr(start, end - start);
    start = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == u'#' || IsCmdComment(line, first)) continue;
    SetLine set{number, {}};
    std::string splitWhy;
    if (!SplitSetLine(line, &set.words, &splitWhy)) {
      *why = "line " + std::to_string(number) + ": " + splitWhy;
      return false;
    }
    if (set.words.empty()) continue;  // words that were all a comment
    if (!IsProgramName(set.words[0])) {
      *why = "line " + std::to_string(number) + " is not a vornbek line: its first word is not vornbek, and it is "
             "not a comment (# or REM)";
      return false;
    }
    lines->push_back(std::move(set));
  }
  return true;
}
