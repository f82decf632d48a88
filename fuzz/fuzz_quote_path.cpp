// QuotePath against small readers of its words: what a POSIX sh or cmd.exe reads back names the same
// file as the path, is never taken for a patch code, and no word carries a raw control character.
// And ShownName, which shows the same path to a person: no control of either kind raw, and a path
// that holds none shown as it is, in quotes.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzText.h"
#include "make/Quoting.h"
#include "patch/PatchCodes.h"
#include "text/ShownName.h"

namespace {

bool IsOneOf(char16_t c, std::u16string_view set) { return set.find(c) != set.npos; }

// What a terminal would act on; on POSIX the lone units 0xDC80 to 0xDC9F print as bytes 0x80 to 0x9F.
bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDC9F);
}

bool HoldsControl(std::u16string_view text) {
  for (char16_t c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

// What can make a shown line read in another order than the one that runs.
bool ModelHoldsBidi(std::u16string_view text) {
  for (char16_t c : text) {
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      return true;
    }
  }
  return false;
}

// The one literal argument a POSIX sh makes of text, or none when the text is not exactly one word
// or anything in it would be expanded: single quotes keep everything up to the next one; in double
// quotes a backslash escapes only $ ` " \ and newline, and $ or ` expands; outside quotes a backslash
// escapes the next character, blanks and operators end the word, and $ ` * ? [ expand, as do # and ~
// at its start.
std::optional<std::u16string> ReadShWord(std::u16string_view text) {
  std::u16string word;
  bool made = false;  // quotes make a word even when it is empty
  if (!text.empty() && IsOneOf(text[0], u"#~")) return std::nullopt;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i++];
    if (c == u'\'') {
      const std::size_t end = text.find(u'\'', i);
      if (end == text.npos) return std::nullopt;
      word.append(text.substr(i, end - i));
      i = end + 1;
      made = true;
    } else if (c == u'"') {
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        const char16_t d = text[i++];
        if (d == u'"') break;
        if (d == u'$' || d == u'`') return std::nullopt;
        if (d == u'\\' && i < text.size() && IsOneOf(text[i], u"$`\"\\\n")) {
          if (text[i] != u'\n') word.push_back(text[i]);  // backslash-newline joins lines
          ++i;
        } else {
          word.push_back(d);
        }
      }
      made = true;
    } else if (c == u'\\') {
      if (i >= text.size()) return std::nullopt;
      if (text[i] != u'\n') {
        word.push_back(text[i]);
        made = true;
      }
      ++i;
    } else if (IsOneOf(c, u" \t\n|&;<>()$`*?[")) {
      return std::nullopt;
    } else {
      word.push_back(c);
      made = true;
    }
  }
  if (!made) return std::nullopt;
  return word;
}

// The one argument a Windows program gets from text typed at cmd.exe, or none. cmd.exe expands % and
// ! everywhere, and outside double quotes & | < > ^ ( ) act; then the program splits its command line:
// blanks outside quotes end an argument, 2n backslashes before a quote give n and the quote opens or
// closes, 2n + 1 give n and a literal quote, and other backslashes are themselves.
std::optional<std::u16string> ReadCmdWord(std::u16string_view text) {
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'%' || c == u'!') return std::nullopt;
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsOneOf(c, u"&|<>^()")) {
      return std::nullopt;
    }
  }
  if (quoted) return std::nullopt;
  std::u16string word;
  bool made = false;
  bool inQuotes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t backslashes = 0;
    while (i < text.size() && text[i] == u'\\') ++backslashes, ++i;
    if (i < text.size() && text[i] == u'"') {
      word.append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        word.push_back(u'"');
      } else {
        inQuotes = !inQuotes;
      }
      ++i;
      made = true;
      continue;
    }
    word.append(backslashes, u'\\');
    made = made || backslashes > 0;
    if (i == text.size()) break;
    const char16_t c = text[i++];
    if (!inQuotes && (c == u' ' || c == u'\t')) return std::nullopt;
    word.push_back(c);
    made = true;
  }
  if (!made) return std::nullopt;
  return word;
}

// The word read back must be the path, or the same relative path with "./" in front.
void CheckNamesPath(const std::u16string& read, const std::u16string& path, bool windows) {
  if (HasPatchCodeForm(read.c_str())) std::abort();  // vornbek would apply it
  if (read == path) return;
  if (read != u"./" + path) std::abort();
  const bool absolute = !path.empty() && (path[0] == u'/' || (windows && (path[0] == u'\\' ||
                                                                           (path.size() > 1 && path[1] == u':'))));
  if (absolute) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = FuzzText(data, size);

  // Refused exactly for a control character or a bidirectional one; cmd.exe also takes no ", % or !,
  // and no name beyond ASCII, which it would read in its own code page.
  const bool posixRefuses = HoldsControl(path) || ModelHoldsBidi(path);
  const auto posix = QuotePath(path, Quoting::kPosixShell);
  if (posix.has_value() == posixRefuses) std::abort();
  if (posix) {
    if (HoldsControl(*posix)) std::abort();
    const auto read = ReadShWord(*posix);
    if (!read) std::abort();
    CheckNamesPath(*read, path, /*windows=*/false);
  }

  const Text shown = ShownName(path);
  if (HoldsControl(shown) || ModelHoldsBidi(shown)) std::abort();
  if (!posixRefuses && shown != u"'" + path + u"'") std::abort();

  const auto cmd = QuotePath(path, Quoting::kWindowsCmd);
  const bool cmdRefuses = posixRefuses || path.find_first_of(u"\"%!") != path.npos ||
                          std::any_of(path.begin(), path.end(), [](char16_t c) { return c > 0x7F; });
  if (cmd.has_value() == cmdRefuses) std::abort();
  if (cmd) {
    if (HoldsControl(*cmd)) std::abort();
    const auto read = ReadCmdWord(*cmd);
    if (!read) std::abort();
    CheckNamesPath(*read, path, /*windows=*/true);
  }
  return 0;
}
