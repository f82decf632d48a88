// File image operations. Each one opens, acts and closes before it returns, so the destination may be
// the source itself.
#include "image/Image.h"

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

}  // namespace

std::uint64_t ProbeFileSize(const WCHAR* path) {
  ScopedHandle file(OpenForReading(path));
  if (!file.valid()) return 0;
  DWORD high = 0;
  const DWORD low = GetFileSize(file.get(), &high);
  return (std::uint64_t{high} << 32) | low;
}

Image AllocateImage(std::uint32_t imageSize) {
  // calloc hands large requests fresh zero pages, so the zeroing costs nothing until a page is used.
  return Image(static_cast<std::uint8_t*>(std::calloc(imageSize == 0 ? 1 : imageSize, 1)));
}

bool ReadFileExact(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer) {
  ScopedHandle file(OpenForReading(path));
  if (!file.valid()) return false;
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer, count, &read, /*lpOverlapped=*/nullptr) || read != count) {
    return false;
  }
  // The file must also end there: one that grew since it was probed is not the file we measured.
  std::uint8_t extra;
  DWORD extraRead = 0;
  return ReadFile(file.get(), &extra, 1, &extraRead, /*lpOverlapped=*/nullptr) && extraRead == 0;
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
