// SourceFile over POSIX calls, standing in until the POSIX file layer provides it: regular files
// only, read with pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/Files.h"
#include "platform/posix/ArgumentText.h"

struct SourceFile::Native {
  int fd = -1;
  std::uint64_t size = 0;
  FileIdentity identity;
  ~Native() {
    if (fd >= 0) close(fd);  // only read: nothing to lose on a failed close
  }
};

SourceFile::SourceFile() = default;
SourceFile::~SourceFile() = default;

bool SourceFile::Open(const WCHAR* path) {
  native_.reset();
  const std::string bytes = Utf16ToBytes(path);
  // Without O_NONBLOCK the open of a FIFO waits for a writer; the file is refused after it anyway.
  const int fd = open(bytes.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<Native> native(new (std::nothrow) Native);
  if (!native) {
    close(fd);
    return false;
  }
  native->fd = fd;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  native->size = static_cast<std::uint64_t>(info.st_size);
  native->identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  native_ = std::move(native);
  return true;
}

std::uint64_t SourceFile::Size() const { return native_ ? native_->size : 0; }

FileIdentity SourceFile::Identity() const { return native_ ? native_->identity : FileIdentity{}; }

bool SourceFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (!native_) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (*got < count) {
    const ssize_t read = pread(native_->fd, bytes + *got, count - *got, static_cast<off_t>(offset + *got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) break;  // the end of the file
    *got += static_cast<std::uint32_t>(read);
  }
  return true;
}
