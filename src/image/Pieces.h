// The pieces a file moves through: a few page-aligned buffers, and the loop that fills them on one
// thread while the caller takes them in order on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/FileOffset.h"

// The bytes moved in one piece, and the most memory the stream holds: a few such buffers.
constexpr std::uint32_t kPieceSize = 2u << 20;
constexpr int kPieceBuffers = 4;

// The few buffers the pieces of a file move through, each aligned to a page so that the system may
// move it without copying. The memory of a run is this and little else, whatever the file's size.
class PieceRing {
 public:
  PieceRing() = default;
  PieceRing(const PieceRing&) = delete;
  PieceRing& operator=(const PieceRing&) = delete;
  ~PieceRing();

  // Gets the buffers. False when the memory cannot be had.
  bool Allocate();
  std::size_t size() const { return buffers_.size(); }
  std::uint8_t* operator[](std::size_t i) const { return buffers_[i]; }

 private:
  std::vector<std::uint8_t*> buffers_;
};

// Fills buffer with count bytes that belong at offset; false when they cannot be had. Runs on the
// reading thread.
using Fill = std::function<bool(FileOffset offset, std::uint8_t* buffer, std::uint32_t count)>;
// Takes the filled piece at offset; false asks the stream to stop.
using Consume = std::function<bool(FileOffset offset, std::uint8_t* buffer, std::uint32_t count)>;

// Moves total bytes in pieces: fill runs on a thread of its own, a few pieces ahead, while consume
// takes the pieces in order on the calling thread. A piece's buffer is not filled again until it
// was consumed. Returns false when a fill failed or consume asked to stop; no piece after that one is
// consumed. What either throws (memory it could not have) comes out on the calling thread, once the
// reading thread is stopped and joined.
bool RunPieces(FileOffset total, PieceRing& buffers, const Fill& fill, const Consume& consume);
