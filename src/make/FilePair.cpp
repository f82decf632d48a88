// Two files read side by side, a piece at a time: both digested and given to the patch code writer on
// the way.
#include "make/FilePair.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/Console.h"
#include "text/Ascii.h"
#include "text/ShownName.h"

namespace {

// Each file is read in pieces of this size.
constexpr std::uint32_t kPiece = 1u << 20;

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

Text WhyShorter(const Text& modifiedName, const Text& originalName) {
  return modifiedName + Ascii(" is shorter than ") + originalName +
         Ascii("; vornbek never makes a file shorter than its source");
}

std::optional<Text> OpenPair(FilePair* pair) {
  if (pair->originalPath != nullptr) {
    if (auto error = Open(pair->originalPath, &pair->original, &pair->originalSize)) return error;
  }
  if (auto error = Open(pair->modifiedPath, &pair->modified, &pair->modifiedSize)) return error;
  if (pair->modifiedSize < pair->originalSize) {
    return WhyShorter(ShownName(pair->modifiedPath), ShownName(pair->originalPath));
  }
  return std::nullopt;
}

PairReader::PairReader(const ProviderContext& provider)
    : provider_(provider),
      originalPiece_(new (std::nothrow) std::uint8_t[kPiece]),
      modifiedPiece_(new (std::nothrow) std::uint8_t[kPiece]) {}

PairReader::Outcome PairReader::Read(FilePair* pair, PatchCodeWriter* codes, std::uint8_t md5[kDigestSize],
                                     std::uint8_t modifiedMd5[kDigestSize], Text* failure, Identical identical) {
  const auto failed = [failure](const Text& message) {
    *failure = message;
    return Outcome::kFailed;
  };
  const auto noDigest = [pair] {
    return Ascii("cannot compute the MD5 digest of ") +
           (pair->originalPath != nullptr ? ShownName(pair->originalPath) : Ascii("an empty file"));
  };
  const auto noModifiedDigest = [pair] {
    return Ascii("cannot compute the MD5 digest of ") + ShownName(pair->modifiedPath);
  };
  if (!ok()) return failed(Ascii("not enough memory to read the files"));
  const FileOffset originalSize = pair->originalSize;
  const FileOffset modifiedSize = pair->modifiedSize;
  // The codes written before this pair's: more of them means a difference was seen.
  const std::size_t codesBefore = codes->codes().size();
  // With kDigest the digest goes along from the start. With kNoDigest an identical pair needs none, so
  // it waits for the first difference; where the sizes differ a line is due whatever the bytes, and it
  // goes from the start, unless the writer takes no codes and so stops at the first difference.
  std::optional<DigestStream> digest;
  const bool digestFromStart =
      identical == Identical::kDigest || (originalSize != modifiedSize && codes->longest() > 0);
  // The modified file's digest: the original's until the files part, then a copy of it that goes on
  // with the modified file's own bytes.
  DigestStream modifiedDigest;
  bool parted = false;
  // Starts the digest and feeds it the original's bytes before upTo, read again into the modified
  // piece's buffer (the writer is done with it), or returns a message saying why it cannot.
  const auto startDigest = [&](FileOffset upTo) -> std::optional<Text> {
    digest.emplace(provider_);
    if (!digest->ok()) return noDigest();
    for (FileOffset offset = 0; offset < upTo;) {
      const auto count = static_cast<std::uint32_t>(std::min<FileOffset>(kPiece, upTo - offset));
      if (auto error = ReadPiece(&pair->original, pair->originalPath, offset, modifiedPiece_.get(), count)) {
        return error;
      }
      digest->Update(modifiedPiece_.get(), count);
      offset += count;
    }
    return std::nullopt;
  };
  // Gives the modified file its own digest, the original's so far: every byte before here is the same
  // in both.
  const auto part = [&]() -> std::optional<Text> {
    if (!digest->CopyTo(&modifiedDigest)) return noModifiedDigest();
    parted = true;
    return std::nullopt;
  };
  if (digestFromStart) {
    if (auto error = startDigest(0)) return failed(*error);
  }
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
    if (!codes->Add(originalPiece_.get(), originalCount, modifiedPiece_.get(), count)) return Outcome::kTooLong;
    const bool differs = codes->codes().size() != codesBefore;  // in this piece or before it
    if (!digest && differs) {
      if (auto error = startDigest(std::min(offset, originalSize))) return failed(*error);
      // The catch-up took the modified piece's buffer: its bytes are read again, for its own digest.
      if (offset > 0) {
        if (auto error = ReadPiece(&pair->modified, pair->modifiedPath, offset, modifiedPiece_.get(), count)) {
          return failed(*error);
        }
      }
    }
    if (!digest) {
      offset += count;
      continue;
    }
    // While no difference was seen and the original goes on, this piece is the same in both files.
    if (!parted && (differs || originalCount != count)) {
      if (auto error = part()) return failed(*error);
    }
    if (parted) {
      DigestStream::UpdatePair(*digest, modifiedDigest, originalPiece_.get(), modifiedPiece_.get(), originalCount);
      modifiedDigest.Update(modifiedPiece_.get() + originalCount, count - originalCount);
    } else {
      digest->Update(originalPiece_.get(), originalCount);
    }
    offset += count;
  }
  if (!digest && originalSize != modifiedSize) {
    // A pair that differs only past the original's end, in zeros, has no codes and still needs a line:
    // the modified file is the original and those zeros, as the writer found.
    if (auto error = startDigest(originalSize)) return failed(*error);
    if (auto error = part()) return failed(*error);
    std::fill_n(modifiedPiece_.get(), kPiece, std::uint8_t{0});
    for (FileOffset offset = originalSize; offset < modifiedSize;) {
      const auto count = static_cast<std::uint32_t>(std::min<FileOffset>(kPiece, modifiedSize - offset));
      modifiedDigest.Update(modifiedPiece_.get(), count);
      offset += count;
    }
  }
  // Files that never parted are the same bytes: the modified file's digest is the original's.
  if (digest && !parted) {
    if (auto error = part()) return failed(*error);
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
  if (digest && !digest->Finish(md5)) return failed(noDigest());
  if (digest && !modifiedDigest.Finish(modifiedMd5)) return failed(noModifiedDigest());
  return Outcome::kRead;
}
