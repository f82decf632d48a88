// File image operations. Each one opens, acts and closes before it returns, so the destination may be
// the source itself.
#include "image/Image.h"

#include <algorithm>

namespace {

HANDLE OpenForReading(const WCHAR* path) {
  return CreateFileW(path, GENERIC_READ, /*dwShareMode=*/FILE_SHARE_READ,
                     /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     /*hTemplateFile=*/nullptr);
}

// Closes a handle when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The load goes in pieces of this size when someone waits on its progress.
constexpr std::uint32_t kLoadPiece = 4u << 20;

// Reads count bytes from the start of file into buffer, in pieces of at most piece bytes, telling
// progress the total after each. True when all count bytes came and the file ends there: one that
// grew since it was probed is not the file we measured.
template <typename Progress>
bool ReadExact(HANDLE file, std::uint32_t count, std::uint8_t* buffer, std::uint32_t piece,
               Progress progress) {
  std::uint32_t total = 0;
  while (total < count) {
    const DWORD wanted = std::min(piece, count - total);
    DWORD read = 0;
    if (!ReadFile(file, buffer + total, wanted, &read, /*lpOverlapped=*/nullptr) || read != wanted) {
      return false;
    }
    total += read;
    progress(total);
  }
  std::uint8_t extra;
  DWORD extraRead = 0;
  return ReadFile(file, &extra, 1, &extraRead, /*lpOverlapped=*/nullptr) && extraRead == 0;
}

}  // namespace

std::uint64_t ProbeFileSize(const WCHAR* path) {
  ScopedHandle file(OpenForReading(path));
  if (!file.valid()) return 0;
  DWORD high = 0;
  const DWORD low = GetFileSize(file.get(), &high);
  return (std::uint64_t{high} << 32) | low;
}

Image AllocateImage(std::uint32_t imageSize) {
  return Image(AllocateImageMemory(imageSize), FreeImage{imageSize});
}

bool ReadFileExact(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer) {
  ScopedHandle file(OpenForReading(path));
  // One read of everything: nobody watches the progress.
  return file.valid() && ReadExact(file.get(), count, buffer, count, [](std::uint32_t) {});
}

SourceLoad::SourceLoad(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer)
    : path_(path), count_(count), buffer_(buffer) {
  if (count <= kLoadPiece) {
    Load();  // one piece: nothing to overlap, and a thread costs more than it saves
    return;
  }
  try {
    thread_ = std::thread(&SourceLoad::Load, this);
  } catch (...) {
    Load();  // no thread to be had: load here, before anyone waits
  }
}

SourceLoad::~SourceLoad() {
  if (thread_.joinable()) thread_.join();
}

void SourceLoad::Load() {
  ScopedHandle file(OpenForReading(path_));
  const bool exact = file.valid() && ReadExact(file.get(), count_, buffer_, kLoadPiece,
                                               [this](std::uint32_t total) {
                                                 std::lock_guard<std::mutex> lock(mutex_);
                                                 loaded_ = total;
                                                 progress_.notify_all();
                                               });
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  exact_ = exact;
  progress_.notify_all();
}

std::uint32_t SourceLoad::WaitFor(std::uint32_t wanted) {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [&] { return ended_ || loaded_ >= wanted; });
  return loaded_;
}

bool SourceLoad::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [&] { return ended_; });
  return exact_;
}

bool WriteImage(const WCHAR* path, const std::uint8_t* image, std::uint32_t imageSize) {
  HANDLE file = CreateReplacementFileW(path, imageSize);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  if (!WriteFile(file, image, imageSize, &written, /*lpOverlapped=*/nullptr) || written != imageSize) {
    AbandonReplacementFile(file);
    return false;
  }
  return CommitReplacementFile(file) != FALSE;
}
