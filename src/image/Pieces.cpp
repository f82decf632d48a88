// The piece ring's buffers and the two-thread loop that moves a file through them.
#include "image/Pieces.h"

#include <algorithm>
#include <new>
#ifndef VORNBEK_ONE_THREAD
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#endif

namespace {

constexpr std::align_val_t kPieceAlignment{4096};

}  // namespace

PieceRing::~PieceRing() {
  for (std::uint8_t* buffer : buffers_) operator delete[](buffer, kPieceAlignment);
}

bool PieceRing::Allocate() {
  while (buffers_.size() < kPieceBuffers) {
    auto* buffer = static_cast<std::uint8_t*>(operator new[](kPieceSize, kPieceAlignment, std::nothrow));
    if (buffer == nullptr) return false;
    buffers_.push_back(buffer);
  }
  return true;
}

bool RunPieces(FileOffset total, PieceRing& buffers, const Fill& fill, const Consume& consume) {
  // Counted without a sum that could wrap: a total near 2^64 is a stream's size to a pipe.
  const std::uint64_t pieces = total / kPieceSize + (total % kPieceSize != 0 ? 1 : 0);
  auto pieceAt = [&](std::uint64_t i, FileOffset* offset) {
    *offset = i * kPieceSize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSize, total - *offset));
  };
  auto sequential = [&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      FileOffset offset;
      const std::uint32_t count = pieceAt(i, &offset);
      std::uint8_t* buffer = buffers[0];
      if (!fill(offset, buffer, count) || !consume(offset, buffer, count)) return false;
    }
    return true;
  };
#ifdef VORNBEK_ONE_THREAD
  // A system with one thread (the browser's WebAssembly): the same work, one piece at a time.
  return sequential();
#else
  if (pieces <= 1) return sequential();

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t filled = 0;    // pieces ready, guarded by mutex
  std::uint64_t consumed = 0;  // pieces taken, guarded by mutex
  bool fillFailed = false;     // guarded by mutex
  bool stop = false;           // guarded by mutex
  std::exception_ptr fillThrew;  // what fill threw (memory it could not have), set before fillFailed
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
      bool ok = false;
      try {
        ok = fill(offset, buffers[i % slots], count);
      } catch (...) {
        // Thrown on this thread it would end the process: it goes on from the caller's.
        fillThrew = std::current_exception();
      }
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
  // However the pieces end, by what consume throws too, the reading thread is stopped and joined
  // first: a thread that outlives its std::thread ends the process.
  struct Joined {
    std::thread& thread;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Joined() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
      thread.join();
    }
  };
  bool ok = true;
  {
    const Joined joined{producer, mutex, changed, stop};
    for (std::uint64_t i = 0; i < pieces && ok; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return fillFailed || filled > i; });
        if (filled <= i) ok = false;
      }
      FileOffset offset;
      const std::uint32_t count = pieceAt(i, &offset);
      if (ok) ok = consume(offset, buffers[i % slots], count);
      std::lock_guard<std::mutex> lock(mutex);
      ++consumed;
      if (!ok) stop = true;
      changed.notify_all();
    }
  }
  if (fillThrew) std::rethrow_exception(fillThrew);
  return ok;
#endif
}

