// vornbek-make: reads both files with the tool's own file image operations, digests the original with
// its MD5, and prints the command line.
#include "make/MakeRun.h"

#include <string>

#include "digest/Digest.h"
#include "image/Image.h"
#include "make/PatchCommand.h"

namespace {

// Windows' limit on a whole command line, its terminating NUL included, and cmd.exe's on what it reads.
constexpr std::size_t kLongestWindowsLine = 32766;
constexpr std::size_t kLongestCmdLine = 8191;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;

const char kUsage[] =
    "usage: vornbek-make [--cmd] ORIGINAL MODIFIED\n"
    "Prints the vornbek command that turns ORIGINAL into MODIFIED.\n"
    "  --cmd  quote paths for Windows cmd.exe instead of a POSIX shell";

Text Ascii(const std::string& text) { return Text(text.begin(), text.end()); }

int Fail(const Text& message) {
  WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: ") + message).c_str());
  return 1;
}

struct LoadedFile {
  Image bytes;
  std::uint32_t size = 0;
};

// Loads the whole file at path, or returns a message saying why it cannot.
std::optional<Text> Load(const WCHAR* path, LoadedFile* file) {
  const std::uint64_t size = ProbeFileSize(path);
  if (size > kLargestFile) return ShownPath(path) + Ascii(" is 4 GiB or larger; vornbek patches smaller files only");
  file->size = static_cast<std::uint32_t>(size);
  file->bytes = AllocateImage(file->size);
  if (!file->bytes) return Ascii("not enough memory to hold ") + ShownPath(path);
  if (!ReadFileExact(path, file->size, file->bytes.get())) return Ascii("cannot read ") + ShownPath(path);
  return std::nullopt;
}

}  // namespace

int RunMake(int argumentCount, const WCHAR* const* arguments) {
  int first = 1;
  Quoting quoting = Quoting::kPosixShell;
  if (argumentCount > 1 && Text(arguments[1]) == Ascii("--help")) {
    WriteTextLine(/*toError=*/false, Ascii(kUsage).c_str());
    return 0;
  }
  if (argumentCount > 1 && Text(arguments[1]) == Ascii("--cmd")) {
    quoting = Quoting::kWindowsCmd;
    first = 2;
  }
  if (argumentCount - first != 2) {
    WriteTextLine(/*toError=*/true, Ascii(kUsage).c_str());
    return 1;
  }
  const WCHAR* originalPath = arguments[first];
  const WCHAR* modifiedPath = arguments[first + 1];

  LoadedFile original;
  LoadedFile modified;
  if (auto error = Load(originalPath, &original)) return Fail(*error);
  if (auto error = Load(modifiedPath, &modified)) return Fail(*error);
  if (modified.size < original.size) {
    return Fail(ShownPath(modifiedPath) + Ascii(" is shorter than ") + ShownPath(originalPath) +
                Ascii("; vornbek never makes a file shorter than its source"));
  }
  const auto quotedOriginal = QuotePath(originalPath, quoting);
  const auto quotedModified = QuotePath(modifiedPath, quoting);
  for (const auto& [quoted, path] : {std::pair{&quotedOriginal, originalPath}, {&quotedModified, modifiedPath}}) {
    if (!*quoted && HoldsControlCharacter(path)) {
      return Fail(ShownPath(path) + Ascii(" holds a control character, which a terminal would act on; "
                                       "vornbek-make does not print it"));
    }
    if (!*quoted) return Fail(ShownPath(path) + Ascii(" cannot be written safely for cmd.exe"));
  }

  const ProviderContext provider;
  std::uint8_t md5[kDigestSize];
  if (!ComputeDigest(provider, original.bytes.get(), original.size, md5)) {
    return Fail(Ascii("cannot compute the MD5 digest of ") + ShownPath(originalPath));
  }
  const auto runs = FindChangedRuns(original.bytes.get(), original.size, modified.bytes.get(), modified.size);
  const Text line = BuildCommand(*quotedOriginal, original.size, md5, *quotedModified,
                                 modified.bytes.get(), modified.size, runs);
  const bool forCmd = quoting == Quoting::kWindowsCmd;
  const std::size_t longest = forCmd ? kLongestCmdLine : kLongestWindowsLine;
  if (line.size() > longest) {
    return Fail(Ascii("the command would be " + std::to_string(line.size()) + " characters long, more than " +
                      (forCmd ? "cmd.exe" : "Windows") + " accepts (" + std::to_string(longest) + ")"));
  }
  WriteTextLine(/*toError=*/false, line.c_str());
  return 0;
}
