// The write policy, written once over the platform's file operations, and the stream that feeds the
// digest with exactly the bytes the new file receives.
#include "image/Image.h"

#include <algorithm>
#include <cstring>

namespace {

// True when the source has no byte at offset: it still ends where it was measured.
Status EndsAt(SourceFile& source, FileOffset offset) {
  std::uint8_t extra;
  std::uint32_t got = 0;
  Status status = source.ReadAt(offset, &extra, 1, &got);
  if (status && got != 0) return Status::Failed("read", "it grew while it was read", source.Name());
  return status;
}

// Reads exactly count bytes of file (the source, or a clone of it) at offset. A file that ends early
// is the source's failure: a clone is only as long as the source was.
template <typename File>
Status ReadExactly(File& file, const SourceFile& source, FileOffset offset, std::uint8_t* buffer,
                   std::uint32_t count) {
  std::uint32_t got = 0;
  Status status = file.ReadAt(offset, buffer, count, &got);
  if (status && got != count) return Status::Failed("read", "it ended early", source.Name());
  return status;
}

// True when the count bytes at data are all zero.
bool AllZero(const std::uint8_t* data, std::uint32_t count) {
  static const std::uint8_t kZeros[4096] = {};
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t step = std::min<std::uint32_t>(sizeof kZeros, count - done);
    if (std::memcmp(data + done, kZeros, step) != 0) return false;
    done += step;
  }
  return true;
}

// Writes each code's bytes at its offset, in order, so that a later code wins where two overlap.
template <typename File>
Status WriteCodes(File& file, const PatchCodeList& codes) {
  for (const PatchCodeRef code : codes) {
    if (code.bytes.empty()) continue;
    Status status = file.WriteAt(code.offset, code.bytes.data(), static_cast<std::uint32_t>(code.bytes.size()));
    if (!status) return status;
  }
  return {};
}

// The longest a file can be on any system: its offsets are signed 64-bit numbers.
constexpr FileOffset kLargestFileLength = 0x7FFFFFFFFFFFFFFF;

// How many of the count bytes at offset come from a source of size bytes; the rest is the zero
// extension.
std::uint32_t SourceBytesIn(FileOffset size, FileOffset offset, std::uint32_t count) {
  return offset >= size ? 0u : static_cast<std::uint32_t>(std::min<FileOffset>(count, size - offset));
}

}  // namespace

FileOffset ProbeFileSize(SourceFile& source, const WCHAR* path, Status* why) {
  const Status opened = source.Open(path);
  if (why != nullptr) *why = opened;
  return opened ? source.Size() : 0;
}

ImageWriter::ImageWriter(const WCHAR* destinationPath, const StillWaiting& stillWaiting) {
  destinationUsable_ = Check(destination_.Open(destinationPath)) && Check(destination_.Lock(stillWaiting));
  // Once the turn is ours: a hidden second name an earlier run could not remove goes now.
  if (destinationUsable_) RemoveHiddenNamesOf(destination_);
}

ImageWriter::ImageWriter(const WCHAR* destinationPath, Turn) {
  destinationUsable_ = Check(destination_.Open(destinationPath));
}

bool ImageWriter::TakeTurn(const StillWaiting& stillWaiting, const WaitStart& since) {
  destinationUsable_ = destinationUsable_ && Check(destination_.Lock(stillWaiting, &since));
  if (destinationUsable_) RemoveHiddenNamesOf(destination_);
  return destinationUsable_;
}

ImageWriter::~ImageWriter() = default;

bool ImageWriter::Check(const Status& status) {
  if (!status && writeStatus_) writeStatus_ = status;
  return status.ok();
}

bool ImageWriter::HasOtherLinks() const {
  return destinationUsable_ && destination_.Facts().kind == FileFacts::Kind::kRegular &&
         destination_.Facts().links > 1;
}

void ImageWriter::Prepare(SourceFile& source, FileOffset size, FileOffset imageSize,
                          const ProviderContext& context) {
  source_ = &source;
  context_ = &context;
  size_ = size;
  imageSize_ = imageSize;
  mode_ = WriteMode::kRefused;
  if (!destinationUsable_) return;
  const FileFacts& facts = destination_.Facts();
  if (facts.kind == FileFacts::Kind::kOther) {
    mode_ = WriteMode::kStream;
    return;
  }
  auto file = std::make_unique<NewFile>();
  Status why;
  switch (file->Create(destination_, source, &why)) {
    case NewFile::Made::kMade:
      newFile_ = std::move(file);
      mode_ = WriteMode::kReplace;
      return;
    case NewFile::Made::kRefused:
      // The folder takes no new file, but the destination itself may still be written.
      if (facts.kind == FileFacts::Kind::kRegular && facts.writable) {
        mode_ = facts.identity == source.Identity() ? WriteMode::kDirectInPlace : WriteMode::kDirectOver;
        return;
      }
      Check(why);
      return;
    case NewFile::Made::kFailed:
      Check(why);
      return;
  }
}

void ImageWriter::EndIfInterrupted() {
  if (!InterruptRequested()) return;
  newFile_.reset();
  EndAfterInterrupt();
}

StreamResult ImageWriter::Stream(DigestStream& digest, PieceRing& ring, const Progress& progress,
                                 ResultLane* result) {
  // With the new file's digest, its zeros are hashed too, and counted.
  const FileOffset total = result != nullptr ? imageSize_ : size_;
  const Consume hash = [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
    if (result != nullptr) {
      result->Take(digest, offset, buffer, count);
    } else {
      digest.Update(buffer, count);
    }
    if (progress) progress(offset + count, total);
    return !InterruptRequested();
  };
  // Once every source byte is in: the new file's zeros, for its digest.
  const auto hashZeros = [&] {
    if (result == nullptr) return;
    if (imageSize_ > size_ && newFile_ && !writeFailed_ && !Check(newFile_->SetLength(imageSize_))) {
      writeFailed_ = true;
      return;
    }
    // Written directly, the destination gets its length only once the digest is proven: a length no
    // file can have must not first have its zeros hashed, for centuries.
    if (imageSize_ > kLargestFileLength && (mode_ == WriteMode::kDirectInPlace || mode_ == WriteMode::kDirectOver)) {
      writeFailed_ = true;
      return;
    }
    result->TakeZeros(digest, ring[0], kPieceSize, progress);
    EndIfInterrupted();
  };

  if (newFile_ && size_ > 0 && newFile_->CloneFrom(*source_)) {
    // The clone shares the source's blocks; what it holds is what gets published, so that is what
    // is hashed. One that is not exactly size bytes long was made from a source that changed.
    if (newFile_->Length() != size_) {
      streamStatus_ = Status::Failed("read", "it changed size while it was read", source_->Name());
      return StreamResult::kSourceFailed;
    }
    Status readStatus;  // on the reading thread until the pieces are done
    const bool complete = RunPieces(size_, ring,
                                    [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
                                      readStatus = ReadExactly(*newFile_, *source_, offset, buffer, count);
                                      return readStatus.ok();
                                    },
                                    hash);
    EndIfInterrupted();
    streamStatus_ = readStatus;
    if (complete) hashZeros();
    return complete ? StreamResult::kDone : StreamResult::kSourceFailed;
  }

  // A direct write reads the source a second time: what it may write is what each piece was now.
  const bool readAgain = mode_ == WriteMode::kDirectOver || mode_ == WriteMode::kStream;
  bool pieceDigestLost = false;
  if (readAgain) {
#if __cpp_exceptions
    try {
      pieceDigests_.assign(static_cast<std::size_t>((size_ + kPieceSize - 1) / kPieceSize), {});
    } catch (const std::bad_alloc&) {
      return StreamResult::kNoMemory;
    }
#else
    // Built without exceptions (the browser's WebAssembly, which never reads the source twice): a
    // failed allocation ends the run.
    pieceDigests_.assign(static_cast<std::size_t>((size_ + kPieceSize - 1) / kPieceSize), {});
#endif
  }
  // Otherwise the bytes read are written to the new file from the same buffer they are hashed from.
  NewFile* target = newFile_.get();
  Status written;      // the new file's writes: success, or the first that failed; on the reading thread
  Status readStatus;   // the source's reads, there too
  const bool complete = RunPieces(
      size_, ring,
      [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
        readStatus = ReadExactly(*source_, *source_, offset, buffer, count);
        if (!readStatus) return false;
        if (readAgain && !PieceDigest(buffer, count, pieceDigests_[offset / kPieceSize].data())) {
          pieceDigestLost = true;
          return false;
        }
        // A piece of zeros is left a hole: the length set before publishing makes it read as
        // zeros, and a sparse source stays sparse.
        if (target != nullptr && written && !AllZero(buffer, count)) {
          written = target->WriteAt(offset, buffer, count);
          // Written back while the digest catches up, so the flush at the end has little left to do.
          if (written) target->StartWriteback(offset, count);
        }
        return true;
      },
      hash);
  EndIfInterrupted();
  if (pieceDigestLost) return StreamResult::kNoMemory;
  streamStatus_ = readStatus;
  if (complete && streamStatus_) streamStatus_ = EndsAt(*source_, size_);
  writeFailed_ = !Check(written);
  if (complete && streamStatus_) hashZeros();
  return complete && streamStatus_ ? StreamResult::kDone : StreamResult::kSourceFailed;
}

bool ImageWriter::PieceDigest(const std::uint8_t* bytes, std::uint32_t count,
                              std::uint8_t digest[kDigestSize]) const {
  DigestStream piece(*context_);
  if (!piece.ok()) return false;
  piece.Update(bytes, count);
  return piece.Finish(digest);
}

bool ImageWriter::Publish(const PatchCodeList& codes, PieceRing& ring, const Progress& progress) {
  switch (mode_) {
    case WriteMode::kReplace:
      return Replace(codes);
    case WriteMode::kDirectInPlace:
      return WriteChangedBytes(codes);
    case WriteMode::kDirectOver:
      return WriteOver(codes, ring, progress);
    case WriteMode::kStream:
      return StreamOut(codes, ring, progress);
    case WriteMode::kRefused:
      return false;
  }
  return false;
}

bool ImageWriter::ChangesNothing(const PatchCodeList& codes) {
  if (source_ == nullptr || imageSize_ != size_) return false;
  std::vector<std::uint8_t> held;
  for (const PatchCodeRef code : codes) {
    held.resize(code.bytes.size());
    if (!ReadExactly(*source_, *source_, code.offset, held.data(), static_cast<std::uint32_t>(held.size())) ||
        !std::equal(held.begin(), held.end(), code.bytes.begin(), code.bytes.end())) {
      return false;
    }
  }
  return true;
}

bool ImageWriter::Replace(const PatchCodeList& codes) { return Ready(codes) && Seal() && Place(); }

bool ImageWriter::Place() { return newFile_ && Check(newFile_->Commit(destination_)); }

bool ImageWriter::Ready(const PatchCodeList& codes) {
  if (mode_ != WriteMode::kReplace || !newFile_) return false;
  NewFile& file = *newFile_;
  if (writeFailed_) return false;
  // The zero extension, and any piece of zeros the stream did not write, is only a length: where the
  // file system has holes, it takes no blocks.
  if (file.Length() != imageSize_ && !Check(file.SetLength(imageSize_))) return false;
  if (!Check(WriteCodes(file, codes))) return false;
  lost_ = file.KeepAttributesOf(destination_);
  EndIfInterrupted();
  if (!Check(file.Flush())) return false;
  // Someone else changed the destination since we locked it: their change is not ours to discard.
  // The last look, just before the rename, after everything that takes time.
  if (!Check(destination_.Unchanged())) return false;
  source_->Close();  // all read: and in place, Windows renames nothing over an open file
  return true;
}

bool ImageWriter::WriteChangedBytes(const PatchCodeList& codes) {
  if (!Check(destination_.Unchanged())) return false;
  // The old bytes of every range a code changes, to put back if any write fails.
  struct Saved {
    FileOffset offset;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Saved> saved;
  for (const PatchCodeRef code : codes) {
    const std::uint32_t count = SourceBytesIn(size_, code.offset, static_cast<std::uint32_t>(code.bytes.size()));
    if (count == 0) continue;
    Saved old{code.offset, std::vector<std::uint8_t>(count)};
    if (!Check(ReadExactly(*source_, *source_, code.offset, old.bytes.data(), count))) return false;
    saved.push_back(std::move(old));
  }
  held_.emplace();
  const bool ok = (imageSize_ == size_ || Check(destination_.SetLength(imageSize_))) &&
                  Check(WriteCodes(destination_, codes)) && Check(destination_.Flush()) &&
                  Check(destination_.Close());
  if (ok) return true;
  // Put back what was there, last change first, and the old length. If that fails too, the file may
  // hold part of the new bytes, which the run must say: so after a failed close, which leaves no
  // descriptor to put them back through.
  bool restored = true;
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    restored = destination_.WriteAt(it->offset, it->bytes.data(), static_cast<std::uint32_t>(it->bytes.size())) &&
               restored;
  }
  restored = destination_.SetLength(size_) && restored;
  restored = destination_.Flush() && restored;
  restoreFailed_ = !restored;
  return false;
}

bool ImageWriter::CopyVerified(
    FileOffset total, PieceRing& ring,
    const std::function<Status(FileOffset offset, std::uint8_t* piece, std::uint32_t count)>& take) {
  Status readStatus;  // on the reading thread until the pieces are done
  bool changed = false;
  Status taken;
  const bool complete = RunPieces(
      total, ring,
      [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
        const std::uint32_t fromSource = SourceBytesIn(size_, offset, count);
        std::memset(buffer + fromSource, 0, count - fromSource);
        readStatus = ReadExactly(*source_, *source_, offset, buffer, fromSource);
        if (!readStatus) return false;
        // The source may have changed since the digest: a piece that is no longer what the digest
        // took never reaches the destination.
        std::uint8_t digest[kDigestSize];
        changed = fromSource != 0 &&
                  (!PieceDigest(buffer, fromSource, digest) ||
                   std::memcmp(digest, pieceDigests_[static_cast<std::size_t>(offset / kPieceSize)].data(),
                               kDigestSize) != 0);
        return !changed;
      },
      [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
        taken = take(offset, buffer, count);
        return taken.ok();
      });
  if (complete) return Check(EndsAt(*source_, size_));
  if (changed) return Check(Status::Failed("read", "it changed after its digest was taken", source_->Name()));
  return Check(readStatus) && Check(taken);
}

bool ImageWriter::WriteOver(const PatchCodeList& codes, PieceRing& ring, const Progress& progress) {
  if (!Check(destination_.Unchanged())) return false;
  // Claim the room first, so that a full disk stops the write before it begins.
  bool unsupported = false;
  const Status claimed = destination_.Reserve(imageSize_, &unsupported);
  if (!claimed && !unsupported) return Check(claimed);
  // An interrupt would leave a mix of old and new bytes. Held before the reading thread starts,
  // which takes the blocked signals over from this one.
  held_.emplace();
  // The source's bytes, then the length, then the codes: the same steps as a new file. Cut to the
  // source's length first: old bytes past it must not show through the zero extension.
  const bool written =
      CopyVerified(size_, ring,
                   [&](FileOffset offset, std::uint8_t* piece, std::uint32_t count) {
                     Status status = destination_.WriteAt(offset, piece, count);
                     if (progress) progress(offset + count, size_);
                     return status;
                   }) &&
      Check(destination_.SetLength(size_)) && Check(destination_.SetLength(imageSize_)) &&
      Check(WriteCodes(destination_, codes)) && Check(destination_.Flush()) && Check(destination_.Close());
  // Room claimed and not written stays claimed past the file's end unless given back.
  if (!written) destination_.GiveBackRoom();
  return written;
}

bool ImageWriter::StreamOut(const PatchCodeList& codes, PieceRing& ring, const Progress& progress) {
  // Each piece whole, zero extension and codes included, in order. A pipe or a device keeps what it
  // got, and may be interrupted as usual.
  const bool written = CopyVerified(imageSize_, ring,
                                    [&](FileOffset offset, std::uint8_t* piece, std::uint32_t count) {
                                      ApplyPatchCodes(codes, offset, piece, count);
                                      Status status = destination_.WriteAt(offset, piece, count);
                                      if (progress) progress(offset + count, imageSize_);
                                      return status;
                                    });
  if (!written) return false;
  // Nothing to write still opens a pipe or a device, as a redirect would: a reader waiting for it
  // then sees its end.
  if (imageSize_ == 0 && !Check(destination_.WriteAt(0, ring[0], 0))) return false;
  return Check(destination_.Flush()) && Check(destination_.Close());
}
