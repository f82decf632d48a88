// The POSIX reads and writes that every file operation shares.
#include "platform/posix/ReadWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/RetryInterrupted.h"

namespace {

// One read or write call moves at most this much; the callers' pieces are far smaller anyway.
constexpr std::size_t kLargestCall = 1u << 30;

}  // namespace

// The failure of operation on file, for the reason errno holds now.
Status Failure(const char* operation, const std::string& file) {
  return Status::Failed(operation, errno, file);
}

// Reads until count bytes came, the file ended, or an error.
bool ReadAll(int fd, FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  auto* bytes = static_cast<char*>(buffer);
  std::uint32_t total = 0;
  bool ok = true;
  while (total < count) {
    const ssize_t n = RetryInterrupted([&] {
      return pread(fd, bytes + total, std::min<std::size_t>(count - total, kLargestCall), static_cast<off_t>(offset + total));
    });
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<std::uint32_t>(n);
  }
  *got = total;
  return ok;
}

// Writes every byte, at offset or, when positional is false, wherever the stream stands.
bool WriteAll(int fd, bool positional, FileOffset offset, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t total = 0;
  while (total < count) {
    const std::size_t chunk = std::min<std::size_t>(count - total, kLargestCall);
    const ssize_t n = RetryInterrupted([&] {
      return positional ? pwrite(fd, bytes + total, chunk, static_cast<off_t>(offset + total)) : write(fd, bytes + total, chunk);
    });
    if (n <= 0) return false;
    total += static_cast<std::size_t>(n);
  }
  return true;
}

// Drops O_NONBLOCK, which an open used only so that it could not hang.
bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
