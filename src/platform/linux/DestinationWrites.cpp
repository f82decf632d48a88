// Writing the destination directly on Linux: its writes, the room claimed for them, its length, its
// flush and its checked close.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/Handles.h"
#include "platform/posix/RetryInterrupted.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/TestHooks.h"
#endif

namespace {

#ifdef VORNBEK_TEST_HOOKS
int gWritesBeforeFailure = 0;  // direct writes to let pass, plus one; 0: none fail
int gWritesToFail = 0;
bool gCloseFails = false;

// True when this direct write of the destination must fail.
bool DestinationWriteFails() {
  if (gWritesToFail == 0 || --gWritesBeforeFailure > 0) return false;
  --gWritesToFail;
  errno = EIO;
  return true;
}
#define VB_DESTINATION_WRITE_FAILS() DestinationWriteFails()
#define VB_DESTINATION_CLOSE_FAILS() gCloseFails
#else
#define VB_DESTINATION_WRITE_FAILS() false
#define VB_DESTINATION_CLOSE_FAILS() false
#endif

}  // namespace

#ifdef VORNBEK_TEST_HOOKS
void FailDestinationWritesForTesting(int nth, int times) {
  gWritesBeforeFailure = nth;
  gWritesToFail = times;
}

void FailDestinationCloseForTesting(bool fail) { gCloseFails = fail; }
#endif

Status DestinationFile::WriteAt(FileOffset offset, const void* data, std::uint32_t count) {
  Native& n = *native_;
  if (n.openAtFirstWrite) {
    n.fd.Reset(open(n.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!n.fd.valid()) return Failure("write", n.path);
    n.openAtFirstWrite = false;
  }
  if (!n.writable) return Status::Failed("write", ETXTBSY, n.path);
  if (!n.fd.valid() || VB_DESTINATION_WRITE_FAILS() ||
      !WriteAll(n.fd.get(), n.facts.kind == FileFacts::Kind::kRegular, offset, data, count)) {
    return Failure("write", n.path);
  }
  return {};
}

Status DestinationFile::Reserve(FileOffset length, bool* unsupported) {
  Native& n = *native_;
  *unsupported = false;
  if (n.facts.kind != FileFacts::Kind::kRegular || !n.writable) return Failure("claim room for", n.path);
  // A file-size limit below the length would stop the write part-way, after the old bytes are gone;
  // a claim of room does not check it.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    errno = EFBIG;
    return Failure("claim room for", n.path);
  }
  // First ask whether the room is there at all: a claim that fails part-way may leave blocks behind
  // on some file systems, and where nothing can be claimed this is the only check there is.
  struct stat now;
  struct statvfs room;
  if (fstat(n.fd.get(), &now) != 0) return Failure("claim room for", n.path);
  const auto held = static_cast<std::uint64_t>(now.st_blocks) * 512;
  if (fstatvfs(n.fd.get(), &room) == 0 && length > held && room.f_frsize >= 512) {
    // The data's blocks, and room for the blocks that map them (as ext2's indirect blocks do): one
    // per block of block numbers, per level, and a few more.
    const std::uint64_t block = room.f_frsize;
    const std::uint64_t blocks = (length - held + block - 1) / block;
    const std::uint64_t perBlock = block / 4;
    const std::uint64_t needed = blocks + blocks / perBlock + blocks / (perBlock * perBlock) + 16;
    // Root may use the blocks a file system keeps back for it; anyone else may not.
    const std::uint64_t free = geteuid() == 0 ? room.f_bfree : room.f_bavail;
    if (free < needed) {
      errno = ENOSPC;
      return Failure("claim room for", n.path);
    }
  }
  if (fallocate(n.fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return {};
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    *unsupported = true;
    return Failure("claim room for", n.path);
  }
  // Whatever part of the claim succeeded lies past the end of the file: cutting the file to its own
  // length gives it back.
  const int saved = errno;
  RetryInterrupted([&] { return ftruncate(n.fd.get(), now.st_size); });
  errno = saved;
  return Failure("claim room for", n.path);
}

void DestinationFile::GiveBackRoom() {
  Native& n = *native_;
  struct stat now;
  if (n.facts.kind != FileFacts::Kind::kRegular || !n.writable || fstat(n.fd.get(), &now) != 0) return;
  // Cutting the file to its own length frees the blocks past it.
  RetryInterrupted([&] { return ftruncate(n.fd.get(), now.st_size); });
}

Status DestinationFile::SetLength(FileOffset length) {
  Native& n = *native_;
  if (n.facts.kind != FileFacts::Kind::kRegular || !n.writable) return Status::Failed("set the length of", EINVAL, n.path);
  if (VB_DESTINATION_WRITE_FAILS() || ftruncate(n.fd.get(), static_cast<off_t>(length)) != 0) {
    return Failure("set the length of", n.path);
  }
  return {};
}

Status DestinationFile::Flush() {
  Native& n = *native_;
  if (!n.fd.valid()) {
    // A device never opened: nothing went to it.
    return n.facts.kind != FileFacts::Kind::kRegular ? Status() : Status::Failed("flush", EBADF, n.path);
  }
  if (VB_DESTINATION_WRITE_FAILS()) return Failure("flush", n.path);
  if (fsync(n.fd.get()) == 0) return {};
  // A pipe, a terminal or a character device has nothing to flush; a block device or a file does.
  if (n.facts.kind != FileFacts::Kind::kRegular && (errno == EINVAL || errno == EROFS || errno == ENOTSUP)) {
    return {};
  }
  return Failure("flush", n.path);
}

Status DestinationFile::Close() {
  Native& n = *native_;
  // A device or a pipe that was never opened has nothing to close.
  if (n.fd.Close() && !VB_DESTINATION_CLOSE_FAILS()) return {};
  if (VB_DESTINATION_CLOSE_FAILS()) errno = EIO;
  return Failure("close", n.path);
}
