// The file image: the source's size, the zero-filled image, the load and the destination write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Platform.h"

// Returns the full size of the file at path, or 0 when it cannot be opened as a regular file. The
// size is not cut to 32 bits: a file of 4 GiB or more matches no 32-bit size.
std::uint64_t ProbeFileSize(const WCHAR* path);

struct FreeImage {
  std::uint32_t imageSize = 0;
  void operator()(std::uint8_t* bytes) const { FreeImageMemory(bytes, imageSize); }
};
using Image = std::unique_ptr<std::uint8_t[], FreeImage>;

// Returns imageSize zero bytes (a valid buffer even for 0), or none when memory cannot be had.
Image AllocateImage(std::uint32_t imageSize);

// Returns true when the file at path held exactly count bytes, all of which are now in buffer.
bool ReadFileExact(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer);

// Loads count bytes of the file at path into buffer on a thread of its own, under the same rule as
// ReadFileExact, so that the bytes already loaded can be digested while the rest is still being read.
// path and buffer must outlive the object.
class SourceLoad {
 public:
  SourceLoad(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer);
  ~SourceLoad();  // waits for the load to end
  SourceLoad(const SourceLoad&) = delete;
  SourceLoad& operator=(const SourceLoad&) = delete;

  // Blocks until at least wanted bytes are in the buffer or the load has ended; returns how many
  // bytes are there, which never shrinks.
  std::uint32_t WaitFor(std::uint32_t wanted);
  // Waits for the load to end; returns what ReadFileExact would have returned.
  bool Finish();

 private:
  void Load();

  const WCHAR* const path_;
  const std::uint32_t count_;
  std::uint8_t* const buffer_;
  std::mutex mutex_;
  std::condition_variable progress_;
  std::uint32_t loaded_ = 0;  // guarded by mutex_
  bool ended_ = false;        // guarded by mutex_
  bool exact_ = false;        // guarded by mutex_
  std::thread thread_;
};

// Returns true when path now holds exactly the imageSize bytes of image. On false, path is as it was.
bool WriteImage(const WCHAR* path, const std::uint8_t* image, std::uint32_t imageSize);
