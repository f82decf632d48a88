// The script around a vornbek command: its head, which finds vornbek (beside the script only when
// the script is read from its own file), the run line, and its tail, which reads vornbek's last line.
#include "make/Script.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "make/PatchCommand.h"
#include "text/Ascii.h"
#include "text/Hex.h"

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
