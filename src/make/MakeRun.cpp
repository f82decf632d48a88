// vornbek-make: reads both files side by side, a piece at a time, digesting the original and writing
// the patch codes on the way, and prints the command line. Memory stays at two pieces and the codes.
#include "make/MakeRun.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "digest/Digest.h"
#include "make/PatchCommand.h"
#include "platform/Files.h"
#include "platform/Console.h"

namespace {

// Windows' limit on a whole command line, its terminating NUL included, and cmd.exe's on what it reads.
constexpr std::size_t kLongestWindowsLine = 32766;
constexpr std::size_t kLongestCmdLine = 8191;
// Each file is read in pieces of this size.
constexpr std::uint32_t kPiece = 1u << 20;

const char kUsage[] =
    "usage: vornbek-make [--cmd] ORIGINAL MODIFIED\n"
    "Prints the vornbek command that turns ORIGINAL into MODIFIED.\n"
    "  --cmd  quote paths for Windows cmd.exe instead of a POSIX shell";

Text Ascii(const std::string& text) { return Text(text.begin(), text.end()); }

int Fail(const Text& message) {
  WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: ") + message).c_str());
  return 1;
}

// Opens the file at path and takes its size, or returns a message saying why it cannot.
std::optional<Text> Open(const WCHAR* path, SourceFile* file, FileOffset* size) {
  if (!file->Open(path)) return Ascii("cannot read ") + ShownPath(path);
  *size = file->Size();
  return std::nullopt;
}

// Reads count bytes at offset, or returns a message saying why they could not all be had.
std::optional<Text> ReadPiece(SourceFile* file, const WCHAR* path, FileOffset offset,
                              std::uint8_t* buffer, std::uint32_t count) {
  if (count == 0) return std::nullopt;  // past the original's end
  std::uint32_t got = 0;
  if (!file->ReadAt(offset, buffer, count, &got)) return Ascii("cannot read ") + ShownPath(path);
  if (got != count) return ShownPath(path) + Ascii(" changed size while it was read");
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

  // A path that cannot be printed ends the run before any file is read.
  const auto quotedOriginal = QuotePath(originalPath, quoting);
  const auto quotedModified = QuotePath(modifiedPath, quoting);
  for (const auto& [quoted, path] : {std::pair{&quotedOriginal, originalPath}, {&quotedModified, modifiedPath}}) {
    if (!*quoted && HoldsControlCharacter(path)) {
      return Fail(ShownPath(path) + Ascii(" holds a control character, which a terminal would act on; "
                                          "vornbek-make does not print it"));
    }
    if (!*quoted) return Fail(ShownPath(path) + Ascii(" cannot be written safely for cmd.exe"));
  }

  SourceFile original;
  SourceFile modified;
  FileOffset originalSize = 0;
  FileOffset modifiedSize = 0;
  if (auto error = Open(originalPath, &original, &originalSize)) return Fail(*error);
  if (auto error = Open(modifiedPath, &modified, &modifiedSize)) return Fail(*error);
  if (modifiedSize < originalSize) {
    return Fail(ShownPath(modifiedPath) + Ascii(" is shorter than ") + ShownPath(originalPath) +
                Ascii("; vornbek never makes a file shorter than its source"));
  }

  // The codes may fill what the line's fixed part leaves of the limit; the digest's place is as long
  // as any digest.
  const bool forCmd = quoting == Quoting::kWindowsCmd;
  const std::size_t longest = forCmd ? kLongestCmdLine : kLongestWindowsLine;
  const Text tooLong = Ascii(std::string("the command would be too long, more than ") +
                             (forCmd ? "cmd.exe" : "Windows") + " accepts (" + std::to_string(longest) + ")");
  const std::uint8_t noDigest[kDigestSize] = {};
  const std::size_t fixed =
      BuildCommand(*quotedOriginal, originalSize, noDigest, *quotedModified, modifiedSize, Text()).size();
  if (fixed > longest) return Fail(tooLong);
  PatchCodeWriter codes(longest - fixed);

  const ProviderContext provider;
  DigestStream digest(provider);
  if (!digest.ok()) return Fail(Ascii("cannot compute the MD5 digest of ") + ShownPath(originalPath));
  const std::unique_ptr<std::uint8_t[]> originalPiece(new (std::nothrow) std::uint8_t[kPiece]);
  const std::unique_ptr<std::uint8_t[]> modifiedPiece(new (std::nothrow) std::uint8_t[kPiece]);
  if (!originalPiece || !modifiedPiece) return Fail(Ascii("not enough memory to read the files"));
  // modifiedSize - offset is the room left and cannot wrap: offset only grows up to modifiedSize.
  for (FileOffset offset = 0; offset < modifiedSize;) {
    const auto count = static_cast<std::uint32_t>(std::min<FileOffset>(kPiece, modifiedSize - offset));
    const FileOffset originalLeft = offset < originalSize ? originalSize - offset : 0;
    const auto originalCount = static_cast<std::uint32_t>(std::min<FileOffset>(count, originalLeft));
    if (auto error = ReadPiece(&original, originalPath, offset, originalPiece.get(), originalCount)) {
      return Fail(*error);
    }
    if (auto error = ReadPiece(&modified, modifiedPath, offset, modifiedPiece.get(), count)) {
      return Fail(*error);
    }
    if (originalCount > 0) digest.Update(originalPiece.get(), originalCount);
    if (!codes.Add(originalPiece.get(), originalCount, modifiedPiece.get(), count)) return Fail(tooLong);
    offset += count;
  }
  std::uint8_t md5[kDigestSize];
  if (!digest.Finish(md5)) return Fail(Ascii("cannot compute the MD5 digest of ") + ShownPath(originalPath));
  WriteTextLine(/*toError=*/false,
                BuildCommand(*quotedOriginal, originalSize, md5, *quotedModified, modifiedSize, codes.codes()).c_str());
  return 0;
}
