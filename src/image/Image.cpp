// The write policy, written once over the platform's file operations, and the stream that feeds the
// digest with exactly the bytes the new file receives.
#include "image/Image.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace {

// Fills buffer with count bytes that belong at offset; false when they cannot be had.
using Fill = std::function<bool(FileOffset offset, std::uint8_t* buffer, std::uint32_t count)>;
// Takes the filled piece at offset; false asks the stream to stop.
using Consume = std::function<bool(FileOffset offset, std::uint8_t* buffer, std::uint32_t count)>;

// Moves total bytes in pieces: fill runs on a thread of its own, a few pieces ahead, while consume
// takes the pieces in order on the calling thread. A piece's buffer is not filled again until it
// was consumed. Returns false when a fill failed or consume asked to stop; no piece after that one is
// consumed.
bool RunPieces(std::uint64_t total, std::vector<PieceBuffer>& buffers,
               const Fill& fill, const Consume& consume) {
  const std::uint64_t pieces = (total + kPieceSize - 1) / kPieceSize;
  auto pieceAt = [&](std::uint64_t i, FileOffset* offset) {
    *offset = i * kPieceSize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSize, total - *offset));
  };
  auto sequential = [&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      FileOffset offset;
      const std::uint32_t count = pieceAt(i, &offset);
      std::uint8_t* buffer = buffers[0].get();
      if (!fill(offset, buffer, count) || !consume(offset, buffer, count)) return false;
    }
    return true;
  };
  if (pieces <= 1) return sequential();

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t filled = 0;    // pieces ready, guarded by mutex
  std::uint64_t consumed = 0;  // pieces taken, guarded by mutex
  bool fillFailed = false;     // guarded by mutex
  bool stop = false;           // guarded by mutex
  const std::uint64_t slots = buffers.size();

  auto produce = [&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || i - consumed < slots; });
        if (stop) return;
      }
      FileOffset offset;
      const std::uint32_t count = pieceAt(i, &offset);
      const bool ok = fill(offset, buffers[i % slots].get(), count);
      std::lock_guard<std::mutex> lock(mutex);
      if (!ok) {
        fillFailed = true;
        changed.notify_all();
        return;
      }
      ++filled;
      changed.notify_all();
    }
  };
  std::thread producer;
  try {
    producer = std::thread(produce);
  } catch (...) {
    return sequential();  // no thread to be had: the same work, one piece at a time
  }
  bool ok = true;
  for (std::uint64_t i = 0; i < pieces && ok; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return fillFailed || filled > i; });
      if (filled <= i) ok = false;
    }
    FileOffset offset;
    const std::uint32_t count = pieceAt(i, &offset);
    if (ok) ok = consume(offset, buffers[i % slots].get(), count);
    std::lock_guard<std::mutex> lock(mutex);
    ++consumed;
    if (!ok) stop = true;
    changed.notify_all();
  }
  producer.join();
  return ok;
}

// True when the source has no byte at offset: it still ends where it was measured.
bool EndsAt(SourceFile& source, FileOffset offset) {
  std::uint8_t extra;
  std::uint32_t got = 0;
  return source.ReadAt(offset, &extra, 1, &got) && got == 0;
}

// Reads exactly count bytes of file (the source, or a clone of it) at offset.
template <typename File>
bool ReadExactly(File& file, FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t got = 0;
  return file.ReadAt(offset, buffer, count, &got) && got == count;
}

constexpr std::align_val_t kPieceAlignment{4096};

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
bool WriteCodes(File& file, const std::vector<PatchCode>& codes) {
  for (const PatchCode& code : codes) {
    if (!code.bytes.empty() &&
        !file.WriteAt(code.offset, code.bytes.data(), static_cast<std::uint32_t>(code.bytes.size()))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FreePieceBuffer::operator()(std::uint8_t* bytes) const { operator delete[](bytes, kPieceAlignment); }

std::uint64_t ProbeFileSize(SourceFile& source, const WCHAR* path) {
  return source.Open(path) ? source.Size() : 0;
}

ImageWriter::ImageWriter(const WCHAR* destinationPath, const std::function<void()>& stillWaiting) {
  destinationUsable_ = destination_.Open(destinationPath) && destination_.Lock(stillWaiting);
}

ImageWriter::~ImageWriter() = default;

bool ImageWriter::HasOtherLinks() const {
  return destinationUsable_ && destination_.Facts().kind == FileFacts::Kind::kRegular &&
         destination_.Facts().links > 1;
}

void ImageWriter::Prepare(SourceFile& source, std::uint32_t size, std::uint32_t imageSize,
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
  switch (file->Create(destination_)) {
    case NewFile::Made::kMade:
      newFile_ = std::move(file);
      mode_ = WriteMode::kReplace;
      return;
    case NewFile::Made::kRefused:
      // The folder takes no new file, but the destination itself may still be written.
      if (facts.kind == FileFacts::Kind::kRegular && facts.writable) {
        mode_ = facts.identity == source.Identity() ? WriteMode::kDirectInPlace : WriteMode::kDirectOver;
      }
      return;
    case NewFile::Made::kFailed:
      return;
  }
}

void ImageWriter::EndIfInterrupted() {
  if (!InterruptRequested()) return;
  newFile_.reset();
  EndAfterInterrupt();
}

StreamResult ImageWriter::Stream(DigestStream& digest, const Progress& progress) {
  buffers_.clear();
  for (int i = 0; i < kPieceBuffers; ++i) {
    buffers_.emplace_back(new (kPieceAlignment, std::nothrow) std::uint8_t[kPieceSize]);
    if (!buffers_.back()) return StreamResult::kNoMemory;
  }
  const Consume hash = [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
    digest.Update(buffer, count);
    if (progress) progress(offset + count, size_);
    return !InterruptRequested();
  };

  bool complete;
  if (newFile_ && size_ > 0 && newFile_->CloneFrom(*source_)) {
    // The clone shares the source's blocks; what it holds is what gets published, so that is what
    // is hashed. One that is not exactly size bytes long was made from a source that changed.
    if (newFile_->Length() != size_) return StreamResult::kSourceFailed;
    complete = RunPieces(size_, buffers_,
                         [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
                           return ReadExactly(*newFile_, offset, buffer, count);
                         },
                         hash);
    EndIfInterrupted();
    return complete ? StreamResult::kDone : StreamResult::kSourceFailed;
  }

  // A direct write reads the source a second time: what it may write is what each piece was now.
  const bool readAgain = mode_ == WriteMode::kDirectOver || mode_ == WriteMode::kStream;
  bool pieceDigestLost = false;
  if (readAgain) {
    try {
      pieceDigests_.assign((size_ + kPieceSize - 1) / kPieceSize, {});
    } catch (const std::bad_alloc&) {
      return StreamResult::kNoMemory;
    }
  }
  // Otherwise the bytes read are written to the new file from the same buffer they are hashed from.
  NewFile* target = newFile_.get();
  complete = RunPieces(size_, buffers_,
                       [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
                         if (!ReadExactly(*source_, offset, buffer, count)) return false;
                         if (readAgain && !PieceDigest(buffer, count, pieceDigests_[offset / kPieceSize].data())) {
                           pieceDigestLost = true;
                           return false;
                         }
                         // A piece of zeros is left a hole: the length set before publishing
                         // makes it read as zeros, and a sparse source stays sparse.
                         if (target != nullptr && !writeFailed_ && !AllZero(buffer, count)) {
                           writeFailed_ = !target->WriteAt(offset, buffer, count);
                           // Written back while the digest catches up, so the flush at the end
                           // has little left to do.
                           if (!writeFailed_) target->StartWriteback(offset, count);
                         }
                         return true;
                       },
                       hash);
  EndIfInterrupted();
  if (pieceDigestLost) return StreamResult::kNoMemory;
  return complete && EndsAt(*source_, size_) ? StreamResult::kDone : StreamResult::kSourceFailed;
}

bool ImageWriter::PieceDigest(const std::uint8_t* bytes, std::uint32_t count,
                              std::uint8_t digest[kDigestSize]) const {
  DigestStream piece(*context_);
  if (!piece.ok()) return false;
  piece.Update(bytes, count);
  return piece.Finish(digest);
}

bool ImageWriter::Publish(const std::vector<PatchCode>& codes, const Progress& progress) {
  switch (mode_) {
    case WriteMode::kReplace:
      return Replace(codes);
    case WriteMode::kDirectInPlace:
      return WriteChangedBytes(codes);
    case WriteMode::kDirectOver:
    case WriteMode::kStream:
      return WriteWhole(codes, progress);
    case WriteMode::kRefused:
      return false;
  }
  return false;
}

bool ImageWriter::Replace(const std::vector<PatchCode>& codes) {
  NewFile& file = *newFile_;
  if (writeFailed_) return false;
  // The zero extension, and any piece of zeros the stream did not write, is only a length: where the
  // file system has holes, it takes no blocks.
  if (file.Length() != imageSize_ && !file.SetLength(imageSize_)) return false;
  if (!WriteCodes(file, codes)) return false;
  lost_ = file.KeepAttributesOf(destination_);
  EndIfInterrupted();
  // Someone else changed the destination since we locked it: their change is not ours to discard.
  if (!destination_.Unchanged()) return false;
  source_->Close();  // all read: and in place, Windows renames nothing over an open file
  return file.PutInPlace(destination_);
}

bool ImageWriter::WriteChangedBytes(const std::vector<PatchCode>& codes) {
  if (!destination_.Unchanged()) return false;
  // The old bytes of every range a code changes, to put back if any write fails.
  struct Saved {
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Saved> saved;
  for (const PatchCode& code : codes) {
    if (code.offset >= size_ || code.bytes.empty()) continue;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(code.bytes.size(), size_ - code.offset));
    Saved old{code.offset, std::vector<std::uint8_t>(count)};
    if (!ReadExactly(*source_, code.offset, old.bytes.data(), count)) return false;
    saved.push_back(std::move(old));
  }
  held_.emplace();
  const bool ok = (imageSize_ == size_ || destination_.SetLength(imageSize_)) &&
                 WriteCodes(destination_, codes) && destination_.Flush();
  if (ok) return true;
  // Put back what was there, last change first, and the old length. If that fails too, the file may
  // hold part of the new bytes, which the run must say.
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

bool ImageWriter::WriteWhole(const std::vector<PatchCode>& codes, const Progress& progress) {
  const bool regular = mode_ == WriteMode::kDirectOver;
  if (regular) {
    if (!destination_.Unchanged()) return false;
    // Claim the room first, so that a full disk stops the write before it begins.
    bool unsupported = false;
    if (!destination_.Reserve(imageSize_, &unsupported) && !unsupported) return false;
  }
  // Over a regular file an interrupt would leave a mix of old and new bytes; a pipe or a device
  // keeps what it got either way, and may be interrupted as usual.
  // Held before the reading thread starts, which takes the blocked signals over from this one.
  if (regular) held_.emplace();
  // A regular file gets the source's bytes, then its length, then the codes: the same steps as a
  // new file. A stream gets each piece whole, zero extension and codes included, in order.
  const std::uint64_t total = regular ? size_ : imageSize_;
  // How many of the count bytes at offset come from the source; the rest is the zero extension.
  const auto sourceBytesIn = [this](FileOffset offset, std::uint32_t count) {
    return offset >= size_ ? 0u : static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size_ - offset));
  };
  bool written = true;
  const auto write = [&] {
    const bool complete = RunPieces(
        total, buffers_,
        [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
          const std::uint32_t fromSource = sourceBytesIn(offset, count);
          std::memset(buffer + fromSource, 0, count - fromSource);
          if (!ReadExactly(*source_, offset, buffer, fromSource)) return false;
          // The source may have changed since the digest: a piece that is no longer what the digest
          // took never reaches the destination.
          std::uint8_t digest[kDigestSize];
          return fromSource == 0 ||
                 (PieceDigest(buffer, fromSource, digest) &&
                  std::memcmp(digest, pieceDigests_[offset / kPieceSize].data(), kDigestSize) == 0);
        },
        [&](FileOffset offset, std::uint8_t* buffer, std::uint32_t count) {
          if (!regular) ApplyPatchCodes(codes, offset, buffer, count);
          written = destination_.WriteAt(offset, buffer, count);
          if (progress) progress(offset + count, total);
          return written;
        });
    if (!complete || !written || !EndsAt(*source_, size_)) return false;
    // Nothing to write still opens a pipe or a device, as a redirect would: a reader waiting for it
    // then sees its end.
    if (total == 0 && !destination_.WriteAt(0, buffers_[0].get(), 0)) return false;
    if (regular) {
      // Cut to the source's length first: old bytes past it must not show through the zero
      // extension.
      if (!destination_.SetLength(size_) || !destination_.SetLength(imageSize_) ||
          !WriteCodes(destination_, codes)) {
        return false;
      }
    }
    return destination_.Flush();
  };
  if (write()) return true;
  // Room claimed and not written stays claimed past the file's end unless given back.
  if (regular) destination_.GiveBackRoom();
  return false;
}
