// vornbek-make: reads both files side by side, a piece at a time, digesting both and writing the
// patch codes on the way, and prints the command line, or writes the page that runs it. Memory
// stays at two pieces and the codes (and with a page, the codes again as the page's object). Two
// folders make a set, printed or written into a page, a line at a time.
#include "make/MakeRun.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/Digest.h"
#include "make/FilePair.h"
#include "make/FolderSet.h"
#include "make/PageObject.h"
#include "make/PatchCodeWriter.h"
#include "make/PatchCommand.h"
#include "make/Quoting.h"
#include "make/Script.h"
#include "platform/Files.h"
#include "platform/Console.h"
#include "text/Ascii.h"
#include "text/PathParts.h"
#include "text/ShownName.h"
#include "text/Utf8.h"

namespace {

// A page holds the codes as data, not as a line to run: they may take this many bytes there, counted
// as in the line, each with the space before it.
constexpr std::size_t kLongestPageCodes = std::size_t{16} << 20;
// A script's line for cmd.exe grows, once run, by the folders that %~dp0 and %TEMP% stand for: the
// room of a path as long as MAX_PATH is kept free for each.
constexpr std::size_t kScriptFolderRoom = 2 * 260;
// The exit status of a command line that does not say what to do, as most tools have it.
constexpr int kUsageError = 2;

const char kUsage[] =
    "usage: vornbek-make [--cmd | --html] [--script | --set] [--in-place] [--] ORIGINAL MODIFIED\n"
    "       vornbek-make [--cmd | --html] [--partial] [--] ORIGINAL_DIR MODIFIED_DIR\n"
    "Prints the vornbek command that turns ORIGINAL into MODIFIED. Given two\n"
    "folders, prints a set instead, to be run in ORIGINAL_DIR with vornbek --set FILE:\n"
    "for each file that differs and keeps or grows its size, a line that patches it\n"
    "in place, and for each file only in MODIFIED_DIR, a line that makes it from an\n"
    "empty source. Links are never followed; a link with the same target on both\n"
    "sides is no difference. When a difference has no line (a file that shrinks or\n"
    "goes, a link that changes, a new folder), no set is written: each such\n"
    "difference is said, and the exit status is 1.\n"
    "Every line carries md5= and the new file's MD5 digest, 32 hex digits, as its\n"
    "own argument after the destination: vornbek checks the file it would write\n"
    "against it before it writes anything; older versions of vornbek ignore it.\n"
    "  --cmd       quote paths for Windows cmd.exe instead of a POSIX shell\n"
    "  --html      write instead a web page that runs the command on a copy of\n"
    "              ORIGINAL picked in the browser (up to 16 MiB of patch codes, past\n"
    "              a line's limit); given two folders, a page that applies their\n"
    "              set to the files, or the folder, picked in the browser\n"
    "  --script    write instead a script that runs the command, finding vornbek\n"
    "              next to it or on the PATH, and fails unless vornbek says Patched\n"
    "              successfully (a POSIX sh script; a Windows .cmd file with --cmd)\n"
    "  --set       write instead a set of that one line, for vornbek --set FILE:\n"
    "              a set's line may be longer than a command line\n"
    "  --in-place  name ORIGINAL as the command's destination, so that it patches\n"
    "              ORIGINAL itself; a page saves its result under ORIGINAL's name\n"
    "  --partial   given two folders, write the set of the differences that have a\n"
    "              line even when some have none; its first comments name those\n"
    "              it leaves as they are, and the exit status is 1\n"
    "  --version   print the version\n"
    "  --          end of the options: a name after it may start with -";
// Said by --html in a build without the page.
const char kNoPage[] = "this build has no page; build it where clang 14 and wasi-libc are installed";
// What --version prints.
const char kVersion[] = "vornbek-make " VORNBEK_VERSION;

int Fail(const Text& message) {
  WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: ") + message).c_str());
  return 1;
}

// Set once a failure to write standard output was said.
bool gOutputFailureSaid = false;

// Says that what (the page, the script) could not all be written to standard output.
int FailOutput(const std::string& what) {
  gOutputFailureSaid = true;
  return Fail(Ascii("cannot write " + what + " to standard output"));
}

// Says what is wrong with the command line, if anything, and shows the usage.
int FailUsage(const Text& message) {
  if (!message.empty()) Fail(message);
  WriteTextLine(/*toError=*/true, Ascii(kUsage).c_str());
  return kUsageError;
}

// Writes page with the command built in that turns the original into the modified file, written
// to destinationPath (the modified file's path, or the original's when patching in place), each named
// by the last part of its path, and returns the exit status.
int WritePage(const PageOutput& page, const WCHAR* originalPath, bool emptyOriginal, FileOffset originalSize,
              const std::uint8_t md5[kDigestSize], const WCHAR* destinationPath, FileOffset modifiedSize,
              const std::uint8_t modifiedMd5[kDigestSize], const Text& codes) {
  // The last part after this system's separator (a backslash is one only on Windows): the name the
  // page shows a file by and saves it under. The empty source is named as the page knows it, whole.
  const Text original = emptyOriginal ? Ascii("/dev/null") : LastPathPart(Text(originalPath), IsPathSeparator);
  const Text modified = LastPathPart(Text(destinationPath), IsPathSeparator);
  // The page saves its result under the destination's name: there must be one to save under.
  if (modified.empty() || modified == Ascii(".") || modified == Ascii("..")) {
    return Fail(ShownName(destinationPath) + Ascii(" ends in no name a page can save its result under"));
  }
  const LeadingWords words =
      CommandWords(CommandPath(original), originalSize, md5, CommandPath(modified), modifiedSize, modifiedMd5);
  const std::string object = BuiltInObject(original, modified, originalSize, words, codes);
  for (const std::string_view part : {page.head, std::string_view(object), page.tail}) {
    if (!page.write(part.data(), part.size())) return FailOutput("the page");
  }
  return 0;
}

// Writes the page with the set built in that turns the files of the folder at originalPath into those
// at modifiedPath, each line escaped into the page's object as soon as it is made: memory holds what a
// set printed on standard output does, never the whole set. A folder pair without a set has no page.
// Returns the set's exit status, or 1 when the page could not be written whole.
int WriteSetPage(const PageOutput& page, const WCHAR* originalPath, const WCHAR* modifiedPath, bool partial) {
  // {"original": ORIGINAL_DIR, "modified": MODIFIED_DIR, "set": the set's text, each line ended in LF}
  std::string piece = "{\"original\":";
  AppendJsonString(piece, Text(originalPath));
  piece += ",\"modified\":";
  AppendJsonString(piece, Text(modifiedPath));
  piece += ",\"set\":\"";
  // The page starts only once the set is known to be written: without a set there is no page.
  bool started = false;
  bool written = true;
  FolderSetOutput output;
  output.partial = partial;
  output.start = [&] {
    started = true;
    written = page.write(page.head.data(), page.head.size()) && page.write(piece.data(), piece.size());
  };
  output.line = [&](const Text& line) {
    piece.clear();
    AppendJsonCharacters(piece, line + Ascii("\n"));
    written = written && page.write(piece.data(), piece.size());
  };
  const int status = RunFolderSet(originalPath, modifiedPath, Quoting::kPosixShell, output);
  if (!started) return status;
  piece = "\"}";
  written = written && page.write(piece.data(), piece.size()) && page.write(page.tail.data(), page.tail.size());
  if (!written) return FailOutput("the page");
  return status;
}

// Writes script to standard output in the bytes its shell reads: a name's bytes as they came on
// POSIX, and lines ended in CR LF for cmd.exe (whose script is all ASCII), in LF for sh. Returns the
// exit status.
int WriteScript(const PageOutput& output, const Text& script, Quoting quoting) {
  std::string bytes;
  for (const char c : ToErrorBytes(script.c_str())) {
    if (c == '\n' && quoting == Quoting::kWindowsCmd) bytes.push_back('\r');
    bytes.push_back(c);
  }
  if (!output.write(bytes.data(), bytes.size())) return FailOutput("the script");
  return 0;
}

}  // namespace

namespace {

int MakeWhatIsAsked(int argumentCount, const WCHAR* const* arguments, const PageOutput& page,
                    void (*formEnd)());

}  // namespace

int RunMake(int argumentCount, const WCHAR* const* arguments, const PageOutput& page, void (*formEnd)()) {
  const int status = MakeWhatIsAsked(argumentCount, arguments, page, formEnd);
  // What was written is the work: a line, a set or a page cut short must not pass for one.
  if (!OutputLost() || gOutputFailureSaid) return status;
  Fail(Ascii("cannot write all of it to standard output (a full disk, a closed output): what was written there "
             "is not whole"));
  return status == 0 ? 1 : status;
}

namespace {

int MakeWhatIsAsked(int argumentCount, const WCHAR* const* arguments, const PageOutput& page,
                    void (*formEnd)()) {
  Quoting quoting = Quoting::kPosixShell;
  bool cmdAsked = false;
  bool html = false;
  bool script = false;
  bool inPlace = false;
  bool oneLineSet = false;
  bool partial = false;
  std::vector<const WCHAR*> names;
  bool options = true;
  for (int i = 1; i < argumentCount; ++i) {
    const Text argument = arguments[i];
    if (!options || argument.empty() || argument[0] != u'-') {
      names.push_back(arguments[i]);
    } else if (argument == Ascii("--")) {
      options = false;
    } else if (argument == Ascii("--cmd")) {
      quoting = Quoting::kWindowsCmd;
      cmdAsked = true;
    } else if (argument == Ascii("--html")) {
      html = true;
    } else if (argument == Ascii("--script")) {
      script = true;
    } else if (argument == Ascii("--in-place")) {
      inPlace = true;
    } else if (argument == Ascii("--set")) {
      oneLineSet = true;
    } else if (argument == Ascii("--partial")) {
      partial = true;
    } else if (argument == Ascii("--version")) {
      WriteTextLine(/*toError=*/false, Ascii(kVersion).c_str());
      return 0;
    } else if (argument == Ascii("--help")) {
      WriteTextLine(/*toError=*/false, Ascii(kUsage).c_str());
      return 0;
    } else {
      return FailUsage(Ascii("unknown option ") + ShownName(argument));
    }
  }
  if (names.empty()) return FailUsage(Ascii("no files given: ORIGINAL and MODIFIED are needed"));
  if (names.size() == 1) {
    return FailUsage(Ascii("one file given (") + ShownName(names[0]) +
                     Ascii("): ORIGINAL and MODIFIED are needed"));
  }
  if (names.size() > 2) {
    return FailUsage(Ascii(std::to_string(names.size())) +
                     Ascii(" files given: only ORIGINAL and MODIFIED, two of them"));
  }
  if (html && quoting == Quoting::kWindowsCmd) return FailUsage(Ascii("--html and --cmd do not go together"));
  if (html && script) return FailUsage(Ascii("--html and --script do not go together"));
  if (oneLineSet && (html || script)) {
    return FailUsage(Ascii(html ? "--set and --html do not go together" : "--set and --script do not go together"));
  }
  if (IsFolder(names[0]) && IsFolder(names[1])) {
    // Two folders: a set of lines, run with vornbek --set or by a page, for which there is no script.
    if (script) return FailUsage(Ascii("--script makes a script for two files, not for two folders"));
    if (!html) {
      FolderSetOutput output;
      output.partial = partial;
      return RunFolderSet(names[0], names[1], quoting, output);
    }
    if (page.head.empty() || page.write == nullptr) return Fail(Ascii(kNoPage));
    return WriteSetPage(page, names[0], names[1], partial);
  }
  if (partial) return FailUsage(Ascii("--partial is for two folders, whose set may leave some differences"));
  if (script && page.write == nullptr) return Fail(Ascii("this build writes no script"));
  if (html && (page.head.empty() || page.write == nullptr)) {
    return Fail(Ascii(kNoPage));
  }
  const WCHAR* originalPath = names[0];
  const WCHAR* modifiedPath = names[1];
  // The name the command writes its result to: MODIFIED's, or with --in-place ORIGINAL's own, as a
  // patch that is shipped without the modified file names it. A page saves its result under the
  // destination's name.
  const WCHAR* destinationPath = inPlace ? originalPath : modifiedPath;

  // Each form of the line to make: one, or with formEnd and none of --cmd, --html and --script both,
  // made from the same reading of the files. A form ends with its line or with why it has none.
  struct Form {
    Quoting quoting = Quoting::kPosixShell;
    std::optional<Text> failure;
    Text quotedOriginal;
    Text quotedDestination;
    std::size_t longestCodes = kLongestPageCodes;
    Text codesTooLong;  // said when the codes outgrow longestCodes
  };
  std::vector<Form> forms(formEnd != nullptr && !cmdAsked && !html && !script && !oneLineSet ? 2 : 1);
  forms[0].quoting = quoting;
  if (forms.size() == 2) forms[1].quoting = Quoting::kWindowsCmd;
  // Says each form's line or failure, in order, each followed by formEnd; 0 when every form has a line.
  const auto finish = [&](const std::vector<Text>& lines) {
    int status = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
      if (forms[i].failure) status = Fail(*forms[i].failure);
      else WriteTextLine(/*toError=*/false, lines[i].c_str());
      if (formEnd != nullptr) formEnd();
    }
    return status;
  };
  const auto live = [&forms] {
    return std::any_of(forms.begin(), forms.end(), [](const Form& form) { return !form.failure; });
  };
  // Ends every form still without a failure with message.
  const auto failAll = [&](const Text& message) {
    for (Form& form : forms) {
      if (!form.failure) form.failure = message;
    }
    return finish({});
  };

  // A path that cannot be printed ends its form before any file is read. A page refuses what a POSIX
  // line does: it shows the names, and a bidirectional control would mislead there too.
  for (Form& form : forms) {
    const auto quotedOriginal = QuotePath(originalPath, form.quoting);
    const auto quotedModified = QuotePath(modifiedPath, form.quoting);
    for (const auto& [quoted, path] : {std::pair{&quotedOriginal, originalPath}, {&quotedModified, modifiedPath}}) {
      if (!*quoted && !form.failure) form.failure = WhyUnprintable(path, form.quoting);
    }
    // A set is written in UTF-8: a POSIX name that is not cannot stand in its line.
    for (const WCHAR* path : {originalPath, modifiedPath}) {
      if (oneLineSet && !form.failure && HoldsLoneSurrogate(path)) {
        form.failure = ShownName(path) + Ascii(" is not UTF-8, which a set is written in");
      }
    }
    if (form.failure) continue;
    form.quotedOriginal = *quotedOriginal;
    form.quotedDestination = inPlace ? *quotedOriginal : *quotedModified;
  }
  if (!live()) return finish({});

  FilePair pair;
  pair.originalPath = originalPath;
  pair.modifiedPath = modifiedPath;
  if (auto error = OpenPair(&pair)) return failAll(*error);
  if (inPlace && pair.original.IsEmptySource()) {
    return failAll(ShownName(originalPath) + Ascii(" is the empty source, which --in-place cannot patch: a line from it "
                                                   "makes a new file, named by MODIFIED"));
  }
  const FileOffset originalSize = pair.originalSize;
  const FileOffset modifiedSize = pair.modifiedSize;

  std::size_t longestCodes = 0;  // the most any form takes: the codes are written once for all
  for (Form& form : forms) {
    if (form.failure) continue;
    Text tooLong = Ascii("the patch codes would be too long, more than a page takes (" +
                         std::to_string(kLongestPageCodes) + " bytes)");
    if (oneLineSet) {
      // A set is read from a file: its line is as long as its codes.
      form.longestCodes = SIZE_MAX;
    } else if (!html) {
      // The codes may fill what the line's fixed part leaves of the limit; each digest's place (the
      // source's, and the new file's md5=) is as long as any digest. A line for cmd.exe is all ASCII,
      // so the system's count is its count of characters.
      const bool forCmd = form.quoting == Quoting::kWindowsCmd;
      const CommandLineLimit limit =
          forCmd ? CommandLineLimit{kLongestCmdLine, "characters"} : LongestCommandLine();
      const std::size_t longest = limit.longest;
      tooLong = Ascii(std::string("the command would be too long, more than ") + (forCmd ? "cmd.exe" : "the system") +
                      " accepts (" + std::to_string(longest) + " " + limit.unit + ")");
      const std::uint8_t noDigest[kDigestSize] = {};
      // A script's line is counted as it stands in the script, with room for what cmd.exe expands in it.
      const Text fixedLine = BuildCommand(form.quotedOriginal, originalSize, noDigest, form.quotedDestination,
                                          modifiedSize, noDigest, Text());
      const std::size_t fixed = script ? CommandLineLength(ScriptRunLine(fixedLine, form.quoting).c_str()) +
                                             (forCmd ? kScriptFolderRoom : 0)
                                       : CommandLineLength(fixedLine.c_str());
      if (fixed > longest) {
        form.failure = tooLong;
        continue;
      }
      form.longestCodes = longest - fixed;
    }
    form.codesTooLong = tooLong + Ascii(kWhyTooLong);
    if (!html) {
      form.codesTooLong += Ascii(". vornbek-make --set writes the line as a set of one line instead, which vornbek "
                                 "--set FILE runs, whatever its length");
      if (!page.head.empty()) {
        form.codesTooLong += Ascii("; vornbek-make --html writes a page, which takes up to " +
                                   std::to_string(kLongestPageCodes >> 20) + " MiB of codes");
      }
    }
    longestCodes = std::max(longestCodes, form.longestCodes);
  }
  if (!live()) return finish({});
  PatchCodeWriter codes(longestCodes);
  // Ends each form still without a failure with its own "too long".
  const auto failTooLong = [&] {
    for (Form& form : forms) {
      if (!form.failure) form.failure = form.codesTooLong;
    }
    return finish({});
  };

  const ProviderContext provider;
  PairReader reader(provider);
  std::uint8_t md5[kDigestSize];
  // The new file's digest: the modified file's, which the line makes, in place or not.
  std::uint8_t modifiedMd5[kDigestSize];
  Text failure;
  switch (reader.Read(&pair, &codes, md5, modifiedMd5, &failure)) {
    case PairReader::Outcome::kRead:
      break;
    case PairReader::Outcome::kTooLong:
      return failTooLong();
    case PairReader::Outcome::kFailed:
      return failAll(failure);
  }
  if (html) {
    return WritePage(page, originalPath, pair.original.IsEmptySource(), originalSize, md5, destinationPath,
                     modifiedSize, modifiedMd5, codes.codes());
  }
  std::vector<Text> lines;
  for (Form& form : forms) {
    if (!form.failure && codes.codes().size() > form.longestCodes) form.failure = form.codesTooLong;
    lines.push_back(form.failure ? Text()
                                 : BuildCommand(form.quotedOriginal, originalSize, md5, form.quotedDestination,
                                                modifiedSize, modifiedMd5, codes.codes()));
  }
  // A set of one line: a comment saying what it is, then the line, run where vornbek-make ran.
  if (oneLineSet && !forms[0].failure) {
    const bool forCmd = forms[0].quoting == Quoting::kWindowsCmd;
    const Text comment = Ascii(forCmd ? "REM " : "# ") + Ascii("A vornbek set made by vornbek-make: it turns ") +
                         ShownName(originalPath) + Ascii(" into ") + ShownName(modifiedPath) +
                         Ascii(". Run it where vornbek-make ran, with: vornbek --set FILE");
    WriteTextLine(/*toError=*/false, comment.c_str());
  }
  // A script is made of the one form asked for.
  if (script && !forms[0].failure) return WriteScript(page, BuildScript(lines[0], forms[0].quoting), forms[0].quoting);
  return finish(lines);
}

}  // namespace
