// Patch codes, quoting and the command of vornbek-make, as a shell line and as a page's object.
#include "make/PatchCommand.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "patch/HashArgument.h"
#include "patch/ResultDigest.h"
#include "platform/Files.h"
#include "text/Ascii.h"
#include "text/Hex.h"
#include "text/ShownName.h"

namespace {

// The program's name, first on every line BuildCommand writes.
constexpr char kProgramName[] = "vornbek";

bool IsAsciiAlphanumeric(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Returns the first offset from i on where modified differs from original (zeros past originalCount),
// or count when there is none. Whole blocks that match are passed over with one comparison.
std::uint32_t NextDifference(const std::uint8_t* original, std::uint32_t originalCount,
                             const std::uint8_t* modified, std::uint32_t count, std::uint32_t i) {
  constexpr std::uint32_t kBlock = 64;
  static constexpr std::uint8_t kZeros[kBlock] = {};
  while (i < count) {
    const std::uint32_t block = std::min(kBlock, count - i);
    const std::uint8_t* was = block <= originalCount && i <= originalCount - block ? original + i
                              : i >= originalCount                                ? kZeros
                                                                                  : nullptr;
    if (was != nullptr && std::memcmp(modified + i, was, block) == 0) {
      i += block;
      continue;
    }
    for (const std::uint32_t end = i + block; i < end; ++i) {
      if (modified[i] != (i < originalCount ? original[i] : 0)) return i;
    }
  }
  return count;
}

std::optional<Text> QuotePosix(const Text& path) {
  // No quoting that every POSIX sh reads spells a control character in plain text (dash, Debian's
  // sh, has no $'...'), so such a name is refused rather than printed raw.
  if (HoldsControlCharacter(path) || HoldsBidirectionalControl(path)) return std::nullopt;
  bool plain = !path.empty();
  for (WCHAR c : path) plain = plain && (IsAsciiAlphanumeric(c) || IsOneOf(c, u"@%+=:,./_-"));
  if (plain) return path;
  // Inside single quotes every byte is itself; a single quote ends the quoting, is escaped, and
  // the quoting starts again.
  Text out(1, u'\'');
  for (WCHAR c : path) {
    if (c == u'\'') {
      AppendAscii(out, "'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'\'');
  return out;
}

std::optional<Text> QuoteCmd(const Text& path) {
  bool plain = !path.empty();
  for (WCHAR c : path) {
    // A quote cannot be in a Windows file name, and cmd.exe expands % and ! even inside quotes. The
    // line goes out as UTF-8 and cmd.exe reads a batch file in the console's code page, so past
    // ASCII it would name another file.
    if (IsTerminalControl(c) || c > 0x7F || IsOneOf(c, u"\"%!")) return std::nullopt;
    plain = plain && (IsAsciiAlphanumeric(c) || IsOneOf(c, u"_.:\\/-+@#~"));
  }
  if (plain) return path;
  // Backslashes before the closing quote are doubled, so that the quote still closes.
  std::size_t trailing = 0;
  while (trailing < path.size() && path[path.size() - 1 - trailing] == u'\\') ++trailing;
  Text out(1, u'"');
  out += path;
  out.append(trailing, u'\\');
  out.push_back(u'"');
  return out;
}

}  // namespace

bool PatchCodeWriter::Add(const std::uint8_t* original, std::uint32_t originalCount,
                          const std::uint8_t* modified, std::uint32_t count) {
  if (stopped_) return false;
  // A piece that holds the original's bytes, with no code open, only moves the position: one
  // comparison of the whole piece passes it.
  if (!open_ && originalCount == count && std::memcmp(original, modified, count) == 0) {
    position_ += count;
    return true;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!open_) {
      i = NextDifference(original, originalCount, modified, count, i);
      if (i == count) break;
    }
    const FileOffset at = position_ + i;
    const FileOffset gap = at - runEnd_;  // unchanged bytes since the last code's end, while open_
    if (modified[i] == (i < originalCount ? original[i] : 0)) {
      // Only an open code gets here; one more unchanged byte than may be bridged closes it.
      if (gap < kLongestBridgedGap) {
        gap_[gap] = modified[i];
      } else {
        open_ = false;
      }
      continue;
    }
    if (open_) {
      AppendHexPairs(codes_, gap_, static_cast<std::size_t>(gap));  // at most kLongestBridgedGap
    } else {
      codes_.push_back(u' ');
      AppendPatchCodeHead(codes_, at);
    }
    AppendHexPairs(codes_, modified + i, 1);
    open_ = true;
    runEnd_ = at + 1;
    if (codes_.size() > longest_) {
      stopped_ = true;
      return false;
    }
  }
  position_ += count;
  return true;
}

bool HoldsControlCharacter(const Text& path) {
  for (WCHAR c : path) {
    if (IsTerminalControl(c)) return true;
  }
  return false;
}

bool HoldsBidirectionalControl(const Text& path) {
  return std::any_of(path.begin(), path.end(), IsBidirectionalControl);
}

bool HoldsNonAscii(const Text& path) {
  return std::any_of(path.begin(), path.end(), [](WCHAR c) { return c > 0x7F; });
}

Text WhyUnprintable(const Text& path, Quoting quoting) {
  const auto says = [&path](std::string_view why) {
    Text message = ShownName(path);
    AppendAscii(message, why);
    return message;
  };
  if (HoldsControlCharacter(path)) {
    return says(" holds a control character, which a terminal would act on; vornbek-make does not print it");
  }
  if (HoldsBidirectionalControl(path)) {
    return says(" holds a bidirectional control, which makes a line read otherwise than it runs; "
                "vornbek-make does not print it");
  }
  if (quoting == Quoting::kWindowsCmd && HoldsNonAscii(path)) {
    return says(" holds a character outside ASCII, which cmd.exe would read in the console's code page, "
                "not in the UTF-8 written here");
  }
  return says(" cannot be written safely for cmd.exe");
}

Text CommandPath(const Text& path) {
  Text word;
  if (HasPatchCodeForm(path.c_str())) AppendAscii(word, "./");
  word += path;
  return word;
}

std::optional<Text> QuotePath(const Text& path, Quoting quoting) {
  const Text word = CommandPath(path);
  if (quoting == Quoting::kWindowsCmd) return QuoteCmd(word);
  return QuotePosix(word);
}

LeadingWords CommandWords(const Text& original, FileOffset originalSize, const std::uint8_t md5[16],
                          const Text& modified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16]) {
  Text hash;
  AppendHashArgument(hash, md5, originalSize, modifiedSize);
  Text size;
  AppendAscii(size, std::to_string(originalSize));
  Text newSize;
  AppendAscii(newSize, std::to_string(modifiedSize));
  Text newHash;
  AppendResultDigestArgument(newHash, modifiedMd5);
  return {original, size, hash, newSize, modified, newHash};
}

Text BuildCommand(const Text& quotedOriginal, FileOffset originalSize, const std::uint8_t md5[16],
                  const Text& quotedModified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16],
                  const Text& codes) {
  Text line;
  AppendAscii(line, kProgramName);
  for (const Text& word :
       CommandWords(quotedOriginal, originalSize, md5, quotedModified, modifiedSize, modifiedMd5)) {
    line.push_back(u' ');
    line += word;
  }
  line += codes;
  return line;
}

namespace {

// A script's mark: 16 hex digits that tell its own file from any other file, another script of
// vornbek-make too. Each script holds its mark in its second line and takes a vornbek beside itself
// only when the file its shell names as the script holds that mark. In a script's lines, kMarkPlace
// stands for the mark.
constexpr std::string_view kMarkPlace = "{mark}";

// Returns the mark of the script that runs runLine: FNV-1a (64 bits) over the line's UTF-16 code
// units, low byte first.
Text ScriptMark(const Text& runLine) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (WCHAR c : runLine) {
    const auto unit = static_cast<std::uint16_t>(c);
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)}) {
      hash = (hash ^ byte) * 0x100000001B3;
    }
  }
  Text mark;
  AppendHexDigits(mark, hash, 16);
  return mark;
}

// The POSIX sh script around its run line. vornbek's own standard output is the only thing read
// back; its standard error (the reasons) goes to the user as it comes. Only a script that the shell
// reads from its file has a folder to look in, and $0 alone does not tell it: piped into sh or given
// to sh -c, $0 is the shell's name ("sh", "/bin/sh", "-sh"), which may name some file here or on a
// path; sourced, it names the file that sourced it. So the script looks beside the file $0 names
// only when the shell's options ($-) hold neither s (commands from standard input, which dash and
// bash say) nor c (a -c string, which bash says), and that file's second line is this script's mark.
// A name without a slash is a file of the current folder: ./NAME, whose folder is ".".
const char* const kPosixScriptHead[] = {
    "#!/bin/sh",
    "# vornbek-make script mark {mark}",
    "# Made by vornbek-make: runs vornbek on the files named below, from the current folder, and",
    "# succeeds only when vornbek's last line is \"Patched successfully\".",
    "set -u",
    "# A vornbek next to this script is taken only when the shell reads this script from its file:",
    "# then $0 names that file, and its second line is the mark above.",
    "beside=",
    "case $- in",
    "  *[cs]*) ;;",
    "  *)",
    "    case $0 in",
    "      */*) self=$0 ;;",
    "      *) self=./$0 ;;",
    "    esac",
    "    mark=",
    "    if [ -f \"$self\" ]; then",
    "      { IFS= read -r mark && IFS= read -r mark; } 2>/dev/null <\"$self\"",
    "    fi",
    "    if [ \"$mark\" = '# vornbek-make script mark {mark}' ]; then",
    "      beside=${self%/*}/vornbek",
    "    fi",
    "    ;;",
    "esac",
    "if [ -n \"$beside\" ] && [ -f \"$beside\" ] && [ -x \"$beside\" ]; then",
    "  vornbek=$beside",
    "elif command -v vornbek >/dev/null 2>&1; then",
    "  vornbek=vornbek",
    "else",
    "  echo 'vornbek is neither next to this script nor on the PATH' >&2",
    "  exit 1",
    "fi",
};
const char* const kPosixScriptTail[] = {
    "if [ \"$(printf '%s\\n' \"$said\" | tail -n 1)\" = 'Patched successfully' ]; then",
    "  exit 0",
    "fi",
    "printf '%s\\n' \"$said\" >&2",
    "exit 1",
};

// The .cmd script around its run line. Delayed expansion stays off, so a ! in a folder's name is
// itself; names come quoted by QuoteCmd, which lets no % or ! into them. vornbek's output goes to a
// file in a folder of the script's own in the user's temporary folder, read back line by line (no
// command is run a second time to read it) and removed either way. The folder is made, not only
// chosen: %RANDOM% follows the clock's seconds, so scripts started in the same second choose alike,
// and only one of them can make a given folder. (call ) clears the error level, which a folder
// made leaves as it was; errorlevel is read rather than ||, which not every cmd.exe takes from mkdir.
//
// Lines piped into cmd.exe are no batch file: each runs as if typed, where %~dp0 and a variable not
// set stay as they stand, and so name files of the current folder, and where goto fails. The
// script's first goto is what lets it go on; without it, it stops. In a batch file, %~f0 and %~dp0
// name the script's own file only when cmd.exe was given its path: started by a quoted name found on
// the PATH, the script is named as if it were in the current folder. So vornbek.exe beside the
// script is taken only when the file %~f0 names holds the script's mark. find.exe reads that file
// from standard input, since under Wine it cannot open the running batch file (nor can for /f read
// its lines back), and is called by its full path, since a PATH may hold another find first; its
// error level is read rather than &&, which Wine's cmd.exe takes from no program.
const char* const kCmdScriptHead[] = {
    "@echo off",
    "rem vornbek-make script mark {mark}",
    "rem Made by vornbek-make: runs vornbek.exe on the files named below, from the current folder,",
    "rem and succeeds only when vornbek's last line is \"Patched successfully\".",
    "setlocal DisableDelayedExpansion",
    "goto batch",
    ">&2 echo This script runs as a batch file, by its name or path, not from standard input.",
    "exit 1",
    ":batch",
    "rem A vornbek.exe next to this script is taken only when the file named as the running script",
    "rem holds the mark above.",
    "set \"vornbek=\"",
    "if exist \"%~f0\" (",
    "  \"%SystemRoot%\\System32\\find.exe\" \"vornbek-make script mark {mark}\" <\"%~f0\" >nul",
    "  if not errorlevel 1 set \"vornbek=%~dp0vornbek.exe\"",
    ")",
    "if defined vornbek if not exist \"%vornbek%\" set \"vornbek=\"",
    "if not defined vornbek for %%P in (vornbek.exe) do set \"vornbek=%%~$PATH:P\"",
    "if not defined vornbek (",
    "  >&2 echo vornbek.exe is neither next to this script nor on the PATH",
    "  exit /b 1",
    ")",
    "set \"tries=0\"",
    ":record",
    "set /a tries+=1",
    "if %tries% gtr 100 (",
    "  >&2 echo cannot make a folder for vornbek's output in the temporary folder",
    "  exit /b 1",
    ")",
    "set \"record=%TEMP%\\vornbek-%RANDOM%%RANDOM%\"",
    "(call )",
    "mkdir \"%record%\" 2>nul",
    "if errorlevel 1 goto record",
    "set \"said=%record%\\said.txt\"",
};
const char* const kCmdScriptTail[] = {
    "set \"patched=\"",
    "for /f \"usebackq delims=\" %%L in (\"%said%\") do (",
    "  set \"patched=\"",
    "  if \"%%L\"==\"Patched successfully\" set \"patched=1\"",
    ")",
    "if defined patched (",
    "  del \"%said%\"",
    "  rd \"%record%\"",
    "  exit /b 0",
    ")",
    ">&2 type \"%said%\"",
    "del \"%said%\"",
    "rd \"%record%\"",
    "exit /b 1",
};

// Appends lines, each ended in '\n', with mark in place of each kMarkPlace.
template <std::size_t count>
void AppendLines(Text& out, const char* const (&lines)[count], const Text& mark = Text()) {
  for (const char* line : lines) {
    std::string_view rest = line;
    for (std::size_t at; (at = rest.find(kMarkPlace)) != std::string_view::npos;) {
      AppendAscii(out, rest.substr(0, at));
      out += mark;
      rest.remove_prefix(at + kMarkPlace.size());
    }
    AppendAscii(out, rest);
    out.push_back(u'\n');
  }
}

}  // namespace

Text ScriptRunLine(const Text& command, Quoting quoting) {
  // What follows the program's name: the words and the codes, each after a space.
  const Text arguments = command.substr(std::strlen(kProgramName));
  Text line;
  if (quoting == Quoting::kWindowsCmd) {
    AppendAscii(line, "\"%vornbek%\"");
    line += arguments;
    AppendAscii(line, " >\"%said%\"");
  } else {
    AppendAscii(line, "said=$(\"$vornbek\"");
    line += arguments;
    line.push_back(u')');
  }
  return line;
}

Text BuildScript(const Text& command, Quoting quoting) {
  const bool forCmd = quoting == Quoting::kWindowsCmd;
  Text script;
  const Text runLine = ScriptRunLine(command, quoting);
  const Text mark = ScriptMark(runLine);
  if (forCmd) {
    AppendLines(script, kCmdScriptHead, mark);
  } else {
    AppendLines(script, kPosixScriptHead, mark);
  }
  script += runLine;
  script.push_back(u'\n');
  if (forCmd) {
    AppendLines(script, kCmdScriptTail);
  } else {
    AppendLines(script, kPosixScriptTail);
  }
  return script;
}

void AppendJsonString(std::string& out, const Text& text) {
  out.push_back('"');
  AppendJsonCharacters(out, text);
  out.push_back('"');
}

void AppendJsonCharacters(std::string& out, const Text& text) {
  for (WCHAR c : text) {
    const auto unit = static_cast<std::uint16_t>(c);
    if (unit >= 0x20 && unit < 0x7F && !IsOneOf(c, u"<>&'\"\\")) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    out += "\\u";
    AppendHexDigits(out, unit, 4);
  }
}

std::string BuiltInObject(const Text& original, const Text& modified, FileOffset originalSize,
                          const LeadingWords& words, const Text& codes) {
  std::string object = "{\"original\":";
  AppendJsonString(object, original);
  object += ",\"modified\":";
  AppendJsonString(object, modified);
  // The size as text: a script reads a JSON number as a double, exact only up to 2^53.
  object += ",\"size\":\"" + std::to_string(originalSize) + "\",\"arguments\":[";
  const char* separator = "";
  for (const Text& word : words) {
    object += separator;
    AppendJsonString(object, word);
    separator = ",";
  }
  // The codes are each after a space, and hold none.
  for (std::size_t start = 0; start < codes.size();) {
    const std::size_t end = std::min(codes.find(u' ', start + 1), codes.size());
    object += ",";
    AppendJsonString(object, codes.substr(start + 1, end - start - 1));
    start = end;
  }
  object += "]}";
  return object;
}
