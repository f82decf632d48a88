// The Win32 file calls vornbek makes, on POSIX: open, size, read and write that move every byte,
// and the whole-or-nothing replacement of a destination.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/ArgumentText.h"
#include "platform/posix/TemporaryCleanup.h"

namespace {

// What a file HANDLE points to.
struct FileObject {
  enum class Kind {
    kPlain,      // opened by CreateFileW
    kTemporary,  // a new file beside targetPath, moved over it on commit
    kDirect,     // targetPath itself: a device, a pipe, or a regular file whose folder takes no new file
  };
  int fd = -1;
  Kind kind = Kind::kPlain;
  bool regular = false;          // kDirect: the target is a regular file, cut to what was written
  unsigned long long written = 0;
  std::string temporaryPath;
  std::string targetPath;
};

FileObject* ToObject(HANDLE handle) { return static_cast<FileObject*>(handle); }

HANDLE NewHandle(int fd, FileObject::Kind kind) {
  auto* object = new (std::nothrow) FileObject;
  if (object == nullptr) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  object->fd = fd;
  object->kind = kind;
  return object;
}

// A single read or write moves at most this much, well under what Linux moves in one call.
constexpr std::size_t kMaxChunk = 1u << 30;

bool CloseChecked(int fd) {
  // After EINTR the descriptor is gone on Linux; retrying could close another file.
  return close(fd) == 0 || errno == EINTR;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows path through any chain of symbolic links to the name the data lives under, which may not
// exist yet (a dangling link names the file to create).
std::string ResolveLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    path = target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  return path;  // a loop of links: the open that follows fails with ELOOP
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder; the rename has happened and stands either way.
  fsync(fd);
  close(fd);
}

// Opens an existing regular target in place, for a folder that takes no temporary file. It is not
// truncated: the new content is written over it and the file is cut to length on commit, after the
// room for the new content was claimed, so a full disk stops the write before it begins.
HANDLE OpenDirectRegular(const std::string& target, DWORD expectedSize) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < expectedSize) {
    close(fd);
    errno = EFBIG;
    return INVALID_HANDLE_VALUE;
  }
  if (expectedSize > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, expectedSize) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int error = errno;
    close(fd);
    errno = error;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = NewHandle(fd, FileObject::Kind::kDirect);
  if (handle != INVALID_HANDLE_VALUE) ToObject(handle)->regular = true;
  return handle;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   void* /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  const std::string path = Utf16ToBytes(fileName);
  int flags = O_CLOEXEC;
  if (desiredAccess == GENERIC_READ) {
    // Non-blocking only for the open itself, so that a FIFO cannot hang it; refused below.
    flags |= O_RDONLY | O_NONBLOCK;
  } else if (desiredAccess == GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDWR;
  }
  if (creationDisposition == CREATE_ALWAYS) {
    flags |= O_CREAT | O_TRUNC;
  } else if (creationDisposition != OPEN_EXISTING) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  if (desiredAccess == GENERIC_READ) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
      close(fd);
      errno = EISDIR;
      return INVALID_HANDLE_VALUE;
    }
  }
  return NewHandle(fd, FileObject::Kind::kPlain);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  struct stat info;
  if (fstat(ToObject(file)->fd, &info) != 0) return INVALID_FILE_SIZE;
  const auto size = static_cast<unsigned long long>(info.st_size);
  if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* /*overlapped*/) {
  auto* bytes = static_cast<char*>(buffer);
  DWORD total = 0;
  BOOL ok = TRUE;
  while (total < bytesToRead) {
    const std::size_t chunk = std::min<std::size_t>(bytesToRead - total, kMaxChunk);
    const ssize_t got = read(ToObject(file)->fd, bytes + total, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = FALSE;
    if (got <= 0) break;
    total += static_cast<DWORD>(got);
  }
  if (bytesRead != nullptr) *bytesRead = total;
  return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* /*overlapped*/) {
  FileObject* object = ToObject(file);
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD total = 0;
  BOOL ok = TRUE;
  while (total < bytesToWrite) {
    const std::size_t chunk = std::min<std::size_t>(bytesToWrite - total, kMaxChunk);
    const ssize_t put = write(object->fd, bytes + total, chunk);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = FALSE;
      break;
    }
    total += static_cast<DWORD>(put);
  }
  object->written += total;
  if (bytesWritten != nullptr) *bytesWritten = total;
  return ok;
}

BOOL CloseHandle(HANDLE object) {
  FileObject* file = ToObject(object);
  if (file->kind == FileObject::Kind::kTemporary) {
    AbandonReplacementFile(object);
    return TRUE;
  }
  const bool closed = CloseChecked(file->fd);
  delete file;
  return closed ? TRUE : FALSE;
}

HANDLE CreateReplacementFileW(LPCWSTR path, DWORD expectedSize) {
  const std::string target = ResolveLinks(Utf16ToBytes(path));
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return INVALID_HANDLE_VALUE;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, a pipe or a terminal is written as it is; it cannot be replaced by a file.
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    return fd < 0 ? INVALID_HANDLE_VALUE : NewHandle(fd, FileObject::Kind::kDirect);
  }
  // A file we may not write stays as it is, as a plain create would have left it; renaming over it
  // would get round its permissions.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return INVALID_HANDLE_VALUE;

  std::string temporary = DirectoryOf(target) + "/.vornbek-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return OpenDirectRegular(target, expectedSize);
    return INVALID_HANDLE_VALUE;
  }
  // The temporary file is ours from here on: a SIGINT or SIGTERM now removes it.
  ArmTemporaryCleanup(temporary.c_str());

  // The new file takes the old one's permission bits (and owner, where we may set it), or for a new
  // destination the bits a plain create would have given.
  const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (exists && (info.st_uid != geteuid() || info.st_gid != getegid())) {
    // Only root may give a file away; for anyone else this fails and the file stays theirs.
    if (fchown(fd, info.st_uid, info.st_gid) != 0) errno = 0;
  }
  if (fchmod(fd, mode) != 0) {
    close(fd);
    unlink(temporary.c_str());
    DisarmTemporaryCleanup();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = NewHandle(fd, FileObject::Kind::kTemporary);
  if (handle == INVALID_HANDLE_VALUE) {
    unlink(temporary.c_str());
    DisarmTemporaryCleanup();
    return INVALID_HANDLE_VALUE;
  }
  ToObject(handle)->temporaryPath = std::move(temporary);
  ToObject(handle)->targetPath = target;
  return handle;
}

BOOL CommitReplacementFile(HANDLE file) {
  FileObject* object = ToObject(file);
  bool ok = true;
  switch (object->kind) {
    case FileObject::Kind::kTemporary:
      ok = fsync(object->fd) == 0;
      ok = CloseChecked(object->fd) && ok;
      ok = ok && rename(object->temporaryPath.c_str(), object->targetPath.c_str()) == 0;
      if (ok) {
        SyncDirectory(DirectoryOf(object->targetPath));
      } else {
        unlink(object->temporaryPath.c_str());
      }
      DisarmTemporaryCleanup();
      break;
    case FileObject::Kind::kDirect:
      if (object->regular) {
        ok = ftruncate(object->fd, static_cast<off_t>(object->written)) == 0 &&
             fsync(object->fd) == 0;
      }
      ok = CloseChecked(object->fd) && ok;
      break;
    case FileObject::Kind::kPlain:
      ok = CloseChecked(object->fd);
      break;
  }
  delete object;
  return ok ? TRUE : FALSE;
}

void AbandonReplacementFile(HANDLE file) {
  FileObject* object = ToObject(file);
  close(object->fd);
  if (object->kind == FileObject::Kind::kTemporary) {
    unlink(object->temporaryPath.c_str());
    DisarmTemporaryCleanup();
  }
  delete object;
}
