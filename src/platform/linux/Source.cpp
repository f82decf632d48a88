// The source on Linux: opened once for reading, read at offsets, and watched for changes by another
// program while it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/linux/Handles.h"
#include "platform/portable/ArgumentText.h"

SourceFile::SourceFile() : native_(new Native) {}

SourceFile::~SourceFile() { native_->fd.Reset(); }

Status SourceFile::Open(const WCHAR* path) {
  native_->path = Utf16ToBytes(path);
  // Non-blocking only for the open itself, so that a FIFO cannot hang it; refused below.
  UniqueFd file(open(native_->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return Failure("open", native_->path);
  if (fstat(file.get(), &native_->info) != 0 || !MakeBlocking(file.get())) return Failure("open", native_->path);
  // Only a regular file has a size to prove and bytes that stay put; the reason says which it is not.
  if (S_ISDIR(native_->info.st_mode)) return Status::Failed("open", EISDIR, native_->path);
  // The null device (/dev/null) is the empty source a new file is made from: it holds no byte, and
  // never will.
  native_->empty = S_ISCHR(native_->info.st_mode) && native_->info.st_rdev == makedev(1, 3);
  if (native_->empty) native_->info.st_size = 0;
  if (!S_ISREG(native_->info.st_mode) && !native_->empty) {
    return Status::Failed("open", "it is not a regular file (a device, a pipe or a socket)", native_->path);
  }
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // only advice
  native_->fd = std::move(file);
  return {};
}

std::uint64_t SourceFile::Size() const { return static_cast<std::uint64_t>(native_->info.st_size); }

FileIdentity SourceFile::Identity() const { return IdentityOf(native_->info); }

std::string SourceFile::Name() const { return native_->path; }

Status SourceFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  if (ReadAll(native_->fd.get(), offset, buffer, count, got)) return {};
  return Failure("read", native_->path);
}

bool SourceFile::IsOpen() const { return native_->fd.valid(); }

void SourceFile::Close() { native_->fd.Reset(); }

void SourceFile::WatchForChanges() {
  Native& n = *native_;
  if (n.empty) return;
  if (fstat(n.fd.get(), &n.watched) != 0) n.watched = n.info;
  WaitOutTimes(n.fd.get(), n.watched);
}

Status SourceFile::Unchanged() const {
  const Native& n = *native_;
  if (n.empty) return {};
  struct stat byName, mine;
  // The name is followed as the open followed it.
  if (stat(n.path.c_str(), &byName) == 0 && SameFile(byName, n.watched) && fstat(n.fd.get(), &mine) == 0 &&
      SameTimes(mine, n.watched)) {
    return {};
  }
  return Status::Failed("read", "another program changed it while it was read", n.path);
}
