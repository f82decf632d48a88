// Two files read side by side for vornbek-make: both files' digests and the patch codes from one
// reading, with the checks that neither file changed while it was read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "digest/Digest.h"
#include "make/PatchCodeWriter.h"
#include "platform/Files.h"
#include "text/Text.h"

// The original and the modified file, open, each with the size it had when it was opened.
struct FilePair {
  const WCHAR* originalPath = nullptr;  // none for a new file: the original is then empty
  const WCHAR* modifiedPath = nullptr;
  SourceFile original;
  SourceFile modified;
  FileOffset originalSize = 0;
  FileOffset modifiedSize = 0;
};

// Returns "cannot read 'path'" with the reason that status keeps, in the words vornbek's reasons use:
// the system's text for its error code, or ours when the system gave none.
Text CannotRead(const WCHAR* path, const Status& status);

// Returns why no line makes the file at modifiedName from the one at originalName, each named as its
// caller shows it: the modified file is shorter.
Text WhyShorter(const Text& modifiedName, const Text& originalName);

// Opens both files of pair, from its paths, and takes their sizes, or returns a message saying why it
// cannot: either cannot be read, or the modified file is shorter than the original. Without an
// original's path, the original is empty and nothing is opened for it. From here on, a
// change to either file shows when the pair is read.
std::optional<Text> OpenPair(FilePair* pair);

// Reads open pairs in pieces: memory stays at two pieces, whatever the files' sizes.
class PairReader {
 public:
  explicit PairReader(const ProviderContext& provider);
  // False when the pieces could not be had; nothing can then be read.
  bool ok() const { return originalPiece_ && modifiedPiece_; }

  enum class Outcome {
    kRead,     // md5, modifiedMd5 and codes hold the two digests and the codes (both digests as they
               // were for an identical pair read with kNoDigest)
    kTooLong,  // the codes outgrew the writer's longest
    kFailed,   // *failure says why
  };
  // What Read does for a pair that turns out identical: the same size and no codes.
  enum class Identical {
    kDigest,    // digests the original all the same, as a line that proves it needs
    kNoDigest,  // leaves both digests as they were: a caller that makes nothing of such a pair saves them
  };
  // Reads pair from the start, digesting the original into md5 and the modified file into
  // modifiedMd5 and giving both files to codes, then checks that neither changed while it was read.
  // Up to the first difference the modified file holds the original's bytes, so one digest serves
  // both; from the piece where they part (or the original ends) the two go in step, and past the
  // original's end the modified file's goes alone. With kNoDigest the digests wait for the first
  // difference (from the start where the sizes differ and codes takes any), then catch up by reading
  // the original's earlier pieces again: an identical pair costs reading both and comparing them, and
  // a writer whose longest is 0 stops a differing pair at its first difference with nothing digested.
  Outcome Read(FilePair* pair, PatchCodeWriter* codes, std::uint8_t md5[kDigestSize],
               std::uint8_t modifiedMd5[kDigestSize], Text* failure, Identical identical = Identical::kDigest);

 private:
  const ProviderContext& provider_;
  std::unique_ptr<std::uint8_t[]> originalPiece_;
  std::unique_ptr<std::uint8_t[]> modifiedPiece_;
};
