// The names of a set's text: a comment's, written out where a terminal or UTF-8 would take them
// otherwise, and a line's words, each checked against the set's reader.
#include "make/SetNames.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "set/SetText.h"
#include "text/Ascii.h"
#include "text/Hex.h"
#include "text/ShownName.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

Text WithoutLoneSurrogates(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const WCHAR c = text[i];
    if (SurrogatePairAt(text, i)) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (IsSurrogate(c)) {
      const auto unit = static_cast<std::uint16_t>(c);
      const bool byte = unit >= 0xDC80 && unit <= 0xDCFF;
      out += Ascii(byte ? "\\x" : "\\u");
      AppendHexDigits(out, byte ? unit - 0xDC00 : unit, byte ? 2 : 4);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Text CommentName(const Text& name) { return WithoutLoneSurrogates(ShownName(name)); }

Text FormPath(const Text& relative, Quoting quoting) {
  Text path = relative;
  if (quoting == Quoting::kWindowsCmd) std::replace(path.begin(), path.end(), WCHAR{'/'}, WCHAR{'\\'});
  return path;
}

std::optional<Text> SetLineWord(const Text& relative, Quoting quoting, Text* why) {
  const Text path = FormPath(relative, quoting);
  if (quoting == Quoting::kWindowsCmd && std::find(relative.begin(), relative.end(), WCHAR{'\\'}) != relative.end()) {
    // Only a POSIX name holds one: with '\' as the separator it would name other folders.
    *why = CommentName(path) + Ascii(" holds a backslash in a name, which Windows reads as a folder's separator");
    return std::nullopt;
  }
  if (HoldsLoneSurrogate(path)) {
    *why = CommentName(path) + Ascii(" is not UTF-8, which a set is written in");
    return std::nullopt;
  }
  const std::optional<Text> quoted = QuotePath(path, quoting);
  if (!quoted) {
    *why = WhyUnprintable(path, quoting);
    return std::nullopt;
  }
  // The set's reader must take the word back as the path, alone. A word for cmd.exe left plain
  // may start with #, which starts a comment there: in double quotes it is the name again.
  std::vector<Text> words = {*quoted};
  if (quoting == Quoting::kWindowsCmd && quoted->front() != '"') {
    words.push_back(Ascii("\"") + *quoted + Ascii("\""));
  }
  for (const Text& word : words) {
    std::vector<Text> read;
    std::string refused;
    if (SplitSetLine(Ascii("vornbek ") + word, &read, &refused) && read.size() == 2 && read[1] == CommandPath(path)) {
      return word;
    }
  }
  *why = CommentName(path) + Ascii(" cannot be written as one word that a set's line reads back");
  return std::nullopt;
}
