// Two files read side by side, a piece at a time: the original digested and both given to the patch
// code writer on the way.
#include "make/FilePair.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/Console.h"
#include "text/ShownName.h"

namespace {

// Each file is read in pieces of this size.
constexpr std::uint32_t kPiece = 1u << 20;

Text Ascii(const std::string& text) { return Text(text.begin(), text.end()); }

// Opens the file at path and takes its size, or returns a message saying why it cannot. From here
// on, a change to the file shows in Unchanged.
std::optional<Text> Open(const WCHAR* path, SourceFile* file, FileOffset* size) {
  if (const Status opened = file->Open(path); !opened) return CannotRead(path, opened);
  file->WatchForChanges();
  *size = file->Size();
  return std::nullopt;
}

// Returns a message when the file at path changed since it was opened: a line made from bytes read
// while another program wrote them would recreate neither the old file nor the new one.
std::optional<Text> CheckUnchanged(const SourceFile& file, const WCHAR* path) {
  if (file.Unchanged()) return std::nullopt;
  return ShownName(path) + Ascii(" changed while it was read; run vornbek-make again once nothing writes it");
}

// Reads count bytes at offset, or returns a message saying why they could not all be had.
std::optional<Text> ReadPiece(SourceFile* file, const WCHAR* path, FileOffset offset,
                              std::uint8_t* buffer, std::uint32_t count) {
  if (count == 0) return std::nullopt;  // past the original's end
  std::uint32_t got = 0;
  if (const Status read = file->ReadAt(offset, buffer, count, &got); !read) return CannotRead(path, read);
  if (got != count) return ShownName(path) + Ascii(" changed size while it was read");
  return std::nullopt;
}

// Returns a message when the file at path holds more than size bytes, as one that grew since it was
// opened does.
std::optional<Text> CheckEnd(SourceFile* file, const WCHAR* path, FileOffset size) {
  std::uint8_t beyond = 0;
  std::uint32_t got = 0;
  if (const Status read = file->ReadAt(size, &beyond, 1, &got); !read) return CannotRead(path, read);
  if (got != 0) return ShownName(path) + Ascii(" changed size while it was read");
  return std::nullopt;
}

}  // namespace

Text CannotRead(const WCHAR* path, const Status& status) {
  const std::string why = status.systemCode() != 0 ? SystemErrorText(status.systemCode()) : status.whatHappened();
  Text message = Ascii("cannot read ") + ShownName(path);
  if (!why.empty()) message += Ascii(": ") + FromErrorBytes(why);
  return message;
}

std::optional<Text> OpenPair(FilePair* pair) {
  if (pair->originalPath != nullptr) {
    if (auto error = Open(pair->originalPath, &pair->original, &pair->originalSize)) return error;
  }
  if (auto error = Open(pair->modifiedPath, &pair->modified, &pair->modifiedSize)) return error;
  if (pair->modifiedSize < pair->originalSize) {
    return ShownName(pair->modifiedPath) + Ascii(" is shorter than ") + ShownName(pair->originalPath) +
           Ascii("; vornbek never makes a file shorter than its source");
  }
  return std::nullopt;
}

PairReader::PairReader(const ProviderContext& provider)
    : provider_(provider),
      originalPiece_(new (std::nothrow) std::uint8_t[kPiece]),
      modifiedPiece_(new (std::nothrow) std::uint8_t[kPiece]) {}

PairReader::Outcome PairReader::Read(FilePair* pair, PatchCodeWriter* codes, std::uint8_t md5[kDigestSize],
                                     Text* failure) {
  const auto failed = [failure](const Text& message) {
    *failure = message;
    return Outcome::kFailed;
  };
  const Text noDigest = Ascii("cannot compute the MD5 digest of ") +
                        (pair->originalPath != nullptr ? ShownName(pair->originalPath) : Ascii("an empty file"));
  DigestStream digest(provider_);
  if (!digest.ok()) return failed(noDigest);
  if (!ok()) return failed(Ascii("not enough memory to read the files"));
  const FileOffset originalSize = pair->originalSize;
  const FileOffset modifiedSize = pair->modifiedSize;
  // modifiedSize - offset is the room left and cannot wrap: offset only grows up to modifiedSize.
  for (FileOffset offset = 0; offset < modifiedSize;) {
    const auto count = static_cast<std::uint32_t>(std::min<FileOffset>(kPiece, modifiedSize - offset));
    const FileOffset originalLeft = offset < originalSize ? originalSize - offset : 0;
    const auto originalCount = static_cast<std::uint32_t>(std::min<FileOffset>(count, originalLeft));
    if (auto error = ReadPiece(&pair->original, pair->originalPath, offset, originalPiece_.get(), originalCount)) {
      return failed(*error);
    }
    if (auto error = ReadPiece(&pair->modified, pair->modifiedPath, offset, modifiedPiece_.get(), count)) {
      return failed(*error);
    }
    if (originalCount > 0) digest.Update(originalPiece_.get(), originalCount);
    if (!codes->Add(originalPiece_.get(), originalCount, modifiedPiece_.get(), count)) return Outcome::kTooLong;
    offset += count;
  }
  const bool original = pair->originalPath != nullptr;
  if (original) {
    if (auto error = CheckEnd(&pair->original, pair->originalPath, originalSize)) return failed(*error);
  }
  if (auto error = CheckEnd(&pair->modified, pair->modifiedPath, modifiedSize)) return failed(*error);
  if (original) {
    if (auto error = CheckUnchanged(pair->original, pair->originalPath)) return failed(*error);
  }
  if (auto error = CheckUnchanged(pair->modified, pair->modifiedPath)) return failed(*error);
  if (!digest.Finish(md5)) return failed(noDigest);
  return Outcome::kRead;
}
