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
#include "image/Pieces.h"
#include "image/ResultLane.h"
#include "patch/PatchCodes.h"
#include "platform/FileOffset.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/Status.h"

// Opens the source; returns its full size, or 0 when it cannot be opened as a regular file. The size
// is not cut to 32 bits: a file of 4 GiB or more matches no 32-bit size.
// *why, when given, receives the reason it could not be opened.
FileOffset ProbeFileSize(SourceFile& source, const WCHAR* path, Status* why = nullptr);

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
  kNoMemory,      // a piece's digest could not be had
};

// Told the bytes done so far and the total, after each piece.
using Progress = std::function<void(FileOffset done, FileOffset total)>;

// Writes the patched file to the destination by one of the paths of WriteMode. Used in this order:
//   construct  opens the destination as a shell redirect would and, for a regular file, waits for
//              its lock, so that two runs on one file take turns;
//   Prepare    chooses the path: a new file beside the destination when the folder takes one
//              (replace), else the destination itself (direct in place, or over another file),
//              a pipe or a device written in order (stream), or nothing (refused);
//   Stream     feeds the source through the digest, and for a replacement into the new file;
//   Publish    after the digest matched, and only then, writes the destination:
//     replace            the new file gets its length, the codes and the old file's attributes and
//                        is put in place by a rename; any failure leaves the destination untouched;
//     direct in place    only the codes' bytes and the new length are written, their old bytes kept
//                        and put back on any failure, with interrupts held;
//     direct over        room is claimed first, then the source is read again piece by piece, each
//                        piece checked against its digest from Stream before it is written;
//     stream out         the same checked pieces, with the zero extension and the codes, in order;
//     refused            nothing is written.
// Nothing touches the destination before Publish. The reason of the first failure is kept.
class ImageWriter {
 public:
  // stillWaiting, if set, is called once when another program has held the lock for about a
  // second. A destination that cannot be written is remembered, and only reported after the digest.
  explicit ImageWriter(const WCHAR* destinationPath, const StillWaiting& stillWaiting = nullptr);
  // For a set of files, which takes the destinations' locks in an order of its own: opens the
  // destination without waiting for its lock; TakeTurn waits for it, for what is left of the two
  // minutes that count from since. False when the destination could not be opened or its lock could
  // not be had; WriteStatus says why.
  enum class Turn { kLater };
  ImageWriter(const WCHAR* destinationPath, Turn later);
  bool TakeTurn(const StillWaiting& stillWaiting, const WaitStart& since);
  // The destination as opened, or none when it could not be opened.
  const DestinationFile* destination() const { return destinationUsable_ ? &destination_ : nullptr; }
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Decides how the destination is written, once the source is open with size bytes and the new
  // file is to hold imageSize bytes. Digests of single pieces, where a path needs them, come from
  // context, which must outlive the writer.
  void Prepare(SourceFile& source, FileOffset size, FileOffset imageSize, const ProviderContext& context);
  WriteMode mode() const { return mode_; }
  // True when the destination has other names, which a replacement leaves on the old content.
  bool HasOtherLinks() const;
  // What the replacement could not be given of the destination it replaced.
  const LostAttributes& Lost() const { return lost_; }
  // True when a direct write in place failed and so did putting the old bytes back: the destination
  // may hold part of the new bytes.
  bool RestoreFailed() const { return restoreFailed_; }
  // How writing the destination went: success, or the first failure met and its reason.
  const Status& WriteStatus() const { return writeStatus_; }
  // How Stream read the source: success, or why it could not read it in full.
  const Status& StreamStatus() const { return streamStatus_; }

  // Feeds the source's bytes to digest through ring and, for a replacement, into the new file:
  // either the very bytes that are written, or the new file's bytes read back after a clone. Where
  // the source will be read again to write it directly, each piece's own digest is kept. A failed
  // write of the new file does not stop the digest; Publish then fails. With result, the new file's
  // digest is taken in the same read (the zero extension last, from memory): for a replacement the
  // new file gets its length first, so that a length it cannot have stops the run before the zeros
  // are hashed, and result is then left incomplete, with WriteStatus saying why; so is a direct
  // write's whose length no file can have, with WriteStatus a success.
  StreamResult Stream(DigestStream& digest, PieceRing& ring, const Progress& progress, ResultLane* result = nullptr);

  // True when the new file would be the source byte for byte: no zero extension, and each code's
  // bytes are what the source holds at its offset. Reads the source; false when it cannot. Before
  // Publish, which may close the source.
  bool ChangesNothing(const PatchCodeList& codes);

  // After the digest matched: writes the destination by its path (see the class comment), through
  // ring. True when the destination now holds the patched file.
  bool Publish(const PatchCodeList& codes, PieceRing& ring, const Progress& progress);

  // A replacement in steps, for a set of files put in place together. Ready does all that Publish
  // does short of naming the file: it is complete, has the attributes and is flushed, the
  // destination checked unchanged and the source closed. Seal gives it its hidden name
  // (WaitingName, known before, for a record to name first), which it loses if the process ends;
  // FlushWaitingName flushes the folder, so that the name survives a crash. StillUnchanged looks at
  // the destination once more, just before Place renames the file over it and flushes the folder.
  // Each is true when it succeeded; WriteStatus says why not.
  bool Ready(const PatchCodeList& codes);
  bool Seal() { return newFile_ && Check(newFile_->Seal(destination_)); }
  std::string WaitingName() { return newFile_ ? newFile_->WaitingName() : std::string(); }
  bool FlushWaitingName() { return newFile_ && Check(newFile_->FlushName(destination_)); }
  bool StillUnchanged() { return Check(destination_.Unchanged()); }
  bool Place();
  // Before Seal: what the new file is, for a record that names it.
  bool LookAtNewFile(FileLook* look) { return newFile_ && Check(newFile_->Look(look)); }
  // After Publish or Place: the failure to remove a second, hidden name of the new file, which the
  // next run on the destination removes (success when there is none).
  Status LeftBehind() const { return newFile_ ? newFile_->LeftBehind() : Status(); }
  // Leaves the new file waiting under its hidden name when the writer goes, for a record that names it.
  void KeepWaiting() {
    if (newFile_) newFile_->KeepWaiting();
  }

 private:
  bool Replace(const PatchCodeList& codes);
  bool WriteChangedBytes(const PatchCodeList& codes);
  bool WriteOver(const PatchCodeList& codes, PieceRing& ring, const Progress& progress);
  bool StreamOut(const PatchCodeList& codes, PieceRing& ring, const Progress& progress);
  // Reads the first total bytes of the new content in pieces through ring: the source's bytes, each
  // piece checked against its digest from Stream, then zeros past the source's end. Each piece goes
  // to take, in order, which may change it; false when a piece could not be had or take failed.
  bool CopyVerified(FileOffset total, PieceRing& ring,
                    const std::function<Status(FileOffset offset, std::uint8_t* piece, std::uint32_t count)>& take);
  // Digests the count source bytes of a piece; on the reading thread.
  bool PieceDigest(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t digest[kDigestSize]) const;
  // Keeps the first failure's reason; returns whether status is a success.
  bool Check(const Status& status);
  // Ends the run as an interrupt asked, leaving nothing of ours behind.
  void EndIfInterrupted();

  DestinationFile destination_;
  bool destinationUsable_ = false;
  SourceFile* source_ = nullptr;
  const ProviderContext* context_ = nullptr;
  std::unique_ptr<NewFile> newFile_;
  FileOffset size_ = 0;
  FileOffset imageSize_ = 0;
  WriteMode mode_ = WriteMode::kRefused;
  bool writeFailed_ = false;
  bool restoreFailed_ = false;
  LostAttributes lost_;
  Status writeStatus_;
  Status streamStatus_;
  // Where the source is read twice, the digest of each piece of the first pass, in order: the second
  // pass writes only pieces that match.
  std::vector<std::array<std::uint8_t, kDigestSize>> pieceDigests_;
  // Held from the first direct write to the end of the run, so that an interrupt neither splits the
  // writes nor keeps the run from reporting them.
  std::optional<HeldInterrupts> held_;
};
