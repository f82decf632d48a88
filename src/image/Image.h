// The new file and the one write policy: the source streamed into a new file beside the destination
// while its digest is computed, the zero extension, the patch codes' writes, and when to replace the
// destination, when to write it directly and how to undo.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "digest/Digest.h"
#include "patch/PatchCodes.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"

// Opens the source; returns its full size, or 0 when it cannot be opened as a regular file. The size
// is not cut to 32 bits: a file of 4 GiB or more matches no 32-bit size.
std::uint64_t ProbeFileSize(SourceFile& source, const WCHAR* path);

// How the destination receives the new content.
enum class WriteMode {
  kReplace,        // a new file beside it, put in its place whole or not at all
  kDirectInPlace,  // the source's own file where no new file can be made: only the changed bytes,
                   // put back on failure
  kDirectOver,     // another regular file where no new file can be made: written over directly
  kStream,         // a pipe or a device: written in order
  kRefused,        // it cannot be written at all
};

// What streaming the source found.
enum class StreamResult {
  kDone,          // every byte of the source went through the digest
  kSourceFailed,  // the source could not be read in full, or does not end where it should
  kNoMemory,      // the buffers cannot be had
};

// Told the bytes done so far and the total, after each piece.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The bytes moved in one piece, and the most memory the stream holds: a few such buffers.
constexpr std::uint32_t kPieceSize = 2u << 20;
constexpr int kPieceBuffers = 4;

// One piece's memory, aligned to a page so that the system may move it without copying.
struct FreePieceBuffer {
  void operator()(std::uint8_t* bytes) const;
};
using PieceBuffer = std::unique_ptr<std::uint8_t[], FreePieceBuffer>;

class ImageWriter {
 public:
  // Opens the destination as a shell redirect would and, when it is a regular file, waits for its
  // lock, so that two runs on one file take turns; stillWaiting, if set, is called once when another
  // program has held the lock for about a second. A destination that cannot be written is
  // remembered, and only reported after the digest.
  explicit ImageWriter(const WCHAR* destinationPath, const std::function<void()>& stillWaiting = nullptr);
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Decides how the destination is written, once the source is open with size bytes and the new
  // file is to hold imageSize bytes. Digests of single pieces, where a path needs them, come from
  // context, which must outlive the writer.
  void Prepare(SourceFile& source, std::uint32_t size, std::uint32_t imageSize, const ProviderContext& context);
  WriteMode mode() const { return mode_; }
  // True when the destination has other names, which a replacement leaves on the old content.
  bool HasOtherLinks() const;
  // What the replacement could not be given of the destination it replaced.
  const LostAttributes& Lost() const { return lost_; }
  // True when a direct write in place failed and so did putting the old bytes back: the destination
  // may hold part of the new bytes.
  bool RestoreFailed() const { return restoreFailed_; }

  // Feeds the source's bytes to digest and, where a new file is being made, into it: either the
  // very bytes that are written, or the new file's bytes read back after a clone. Where the source
  // will be read again to write it directly, each piece's own digest is kept. A failed write of the
  // new file does not stop the digest; Publish then fails.
  StreamResult Stream(DigestStream& digest, const Progress& progress);

  // After the digest matched: extends the new file, writes the codes in order and puts it in place,
  // or writes the destination directly by its mode. A direct pass reads the source again and writes
  // no piece that differs from the one the digest took. True when the destination now holds the
  // patched file.
  bool Publish(const std::vector<PatchCode>& codes, const Progress& progress);

 private:
  bool Replace(const std::vector<PatchCode>& codes);
  bool WriteChangedBytes(const std::vector<PatchCode>& codes);
  bool WriteWhole(const std::vector<PatchCode>& codes, const Progress& progress);
  // Digests the count source bytes of the piece at offset; on the reading thread.
  bool PieceDigest(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t digest[kDigestSize]) const;
  // Ends the run as an interrupt asked, leaving nothing of ours behind.
  void EndIfInterrupted();

  DestinationFile destination_;
  bool destinationUsable_ = false;
  SourceFile* source_ = nullptr;
  const ProviderContext* context_ = nullptr;
  std::unique_ptr<NewFile> newFile_;
  std::uint32_t size_ = 0;
  std::uint32_t imageSize_ = 0;
  WriteMode mode_ = WriteMode::kRefused;
  bool writeFailed_ = false;
  bool restoreFailed_ = false;
  LostAttributes lost_;
  // Where the source is read twice, the digest of each piece of the first pass, in order: the second
  // pass writes only pieces that match.
  std::vector<std::array<std::uint8_t, kDigestSize>> pieceDigests_;
  // Held from the first direct write to the end of the run, so that an interrupt neither splits the
  // writes nor keeps the run from reporting them.
  std::optional<HeldInterrupts> held_;
  std::vector<PieceBuffer> buffers_;
};
