// Proving one line's source, the same for a line run alone and for each line of a set: its size, its
// streamed read into the new file and its digest, with the one message for each outcome.
#pragma once

#include <cstdint>

#include "digest/Digest.h"
#include "image/Image.h"
#include "image/Pieces.h"
#include "platform/FileOffset.h"
#include "run/Messages.h"

// What a line says of its source.
struct LineSource {
  const WCHAR* name = nullptr;         // the source argument, as reasons show it
  const WCHAR* destination = nullptr;  // the destination argument, likewise
  FileOffset size = 0;          // the size the line gives
  FileOffset imageSize = 0;     // the new file's: the larger of size and newsize
  const std::uint8_t* expected = nullptr;  // the digest the line gives, kDigestSize bytes
  // The new file's digest the line gives, kDigestSize bytes, and the codes that make it; none
  // without one.
  const std::uint8_t* result = nullptr;
  const PatchCodeList* codes = nullptr;
};

// Proves the source, opened already (opened says how that went), while the writer makes the new file
// from it through ring (its buffers had here, once): prints "Compared successfully", or the one message of the first failure and says why.
// Where the line gives the new file's digest, that is proven too, in the same read, before anything
// is named or written: a new file that would differ is "Different file hash" after "Compared
// successfully".
// Where replaceOnly is set (a set, which replaces every file together), a destination that can only be
// written directly is refused before the source is read. True when the source is proven.
bool ProveLine(const LineSource& line, SourceFile& source, const Status& opened, ImageWriter& writer,
               bool replaceOnly, const ProviderContext& provider, PieceRing& ring, const Reasons& reasons);
