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
};

// Proves the source, opened already (opened says how that went), while the writer makes the new file
// from it through ring (its buffers had here, once): prints "Compared successfully", or the one message of the first failure and says why.
// Where replaceOnly is set (a set, which replaces every file together), a destination that can only be
// written directly is refused before the source is read. True when the source is proven.
bool ProveLine(const LineSource& line, SourceFile& source, const Status& opened, ImageWriter& writer,
               bool replaceOnly, const ProviderContext& provider, PieceRing& ring, const Reasons& reasons);
