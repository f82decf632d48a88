// crashfs: a pass-through FUSE file system that records, in order, every operation that changes
// files or makes them durable, and can freeze after a chosen number of them, so that a power loss
// can be played at that point.
//
//   crashfs BACKING MOUNTPOINT LOG NOTIFY_FD LIMIT [fuse options...]
//
// Every call is passed through to the folder BACKING. Each operation that changes a file, a name
// or a length, or that flushes (fsync, fdatasync, fsync of a folder), counts: the first LIMIT ones
// are done and appended to LOG, one line each, before the answer goes back; operation LIMIT + 1 is
// not done: the file system writes 'F' to NOTIFY_FD and blocks for good (the caller kills the
// program and then this process). Reads, lookups and closes do not count and go on meanwhile, so a
// program frozen this way has done everything it does before its next change. Once mounted, it
// writes 'R' to NOTIFY_FD.
//
// What is durable is not decided here: tests/crash/run-crash-test reads LOG and keeps its own
// model of it. This layer only records, per operation, what it touched:
//   create PATH INO            a new file under PATH          write INO OFFSET HEX   bytes written
//   link FROM TO               another name for a file        truncate INO LENGTH    a new length
//   unlink PATH | rmdir PATH   a name removed                 fsync INO              fsync/fdatasync
//   rename FROM TO FLAGS       a name moved                   fsyncdir PATH          fsync of a folder
//   mkdir PATH INO | symlink PATH INO | mknod PATH INO         meta INO               owner, mode, times
//   fallocate INO MODE OFFSET LENGTH
// Paths are relative to the mount, '/'-rooted; INO is the backing file's inode number.
//
// O_TMPFILE: libfuse 3.14's high-level interface has no tmpfile operation, so the kernel refuses
// O_TMPFILE here (EOPNOTSUPP) and a program falls back to a named file.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_backing = -1;   // the backing folder
int g_log = -1;       // the operation log
int g_notify = -1;    // told once, when the file system freezes
std::uint64_t g_limit = UINT64_MAX;
std::uint64_t g_count = 0;

// "/a/b" -> "a/b"; "/" -> "."
std::string Rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? std::string(path) : std::string(".");
}

// Before an operation that counts: past the limit, freeze.
void Gate() {
  if (g_count >= g_limit) {
    const char byte = 'F';
    if (write(g_notify, &byte, 1) < 0) {
    }
    for (;;) pause();
  }
  ++g_count;
}

void Log(const std::string& line) {
  const std::string text = std::to_string(g_count) + ' ' + line + '\n';
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t done = write(g_log, at, left);
    if (done < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    at += done;
    left -= static_cast<std::size_t>(done);
  }
}

std::string Ino(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? std::to_string(info.st_ino) : std::string("?");
}

std::string InoAt(const char* path) {
  struct stat info;
  return fstatat(g_backing, Rel(path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? std::to_string(info.st_ino)
                                                                                 : std::string("?");
}

std::string Hex(const char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[static_cast<unsigned char>(data[i]) >> 4];
    text += digits[static_cast<unsigned char>(data[i]) & 15];
  }
  return text;
}

int Result(int rc) { return rc < 0 ? -errno : rc; }

void* Init(fuse_conn_info*, fuse_config* config) {
  // No caching of names or attributes: every stat sees the backing file as it is.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  // A name removed while open goes at once, as on a disk, not to a .fuse_hidden file.
  config->hard_remove = 1;
  // Mounted: the caller may start.
  const char byte = 'R';
  if (write(g_notify, &byte, 1) < 0) {
  }
  return nullptr;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* fi) {
  if (fi != nullptr && fi->fh != 0) return Result(fstat(static_cast<int>(fi->fh), info));
  return Result(fstatat(g_backing, Rel(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const ssize_t length = readlinkat(g_backing, Rel(path).c_str(), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int MkNod(const char* path, mode_t mode, dev_t dev) {
  Gate();
  if (mknodat(g_backing, Rel(path).c_str(), mode, dev) != 0) return -errno;
  Log("mknod " + std::string(path) + ' ' + InoAt(path));
  return 0;
}

int MkDir(const char* path, mode_t mode) {
  Gate();
  if (mkdirat(g_backing, Rel(path).c_str(), mode) != 0) return -errno;
  Log("mkdir " + std::string(path) + ' ' + InoAt(path));
  return 0;
}

int Unlink(const char* path) {
  Gate();
  if (unlinkat(g_backing, Rel(path).c_str(), 0) != 0) return -errno;
  Log("unlink " + std::string(path));
  return 0;
}

int RmDir(const char* path) {
  Gate();
  if (unlinkat(g_backing, Rel(path).c_str(), AT_REMOVEDIR) != 0) return -errno;
  Log("rmdir " + std::string(path));
  return 0;
}

int SymLink(const char* target, const char* path) {
  Gate();
  if (symlinkat(target, g_backing, Rel(path).c_str()) != 0) return -errno;
  Log("symlink " + std::string(path) + ' ' + InoAt(path));
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Gate();
  if (renameat2(g_backing, Rel(from).c_str(), g_backing, Rel(to).c_str(), flags) != 0) return -errno;
  Log("rename " + std::string(from) + ' ' + to + ' ' + std::to_string(flags));
  return 0;
}

int Link(const char* from, const char* to) {
  Gate();
  if (linkat(g_backing, Rel(from).c_str(), g_backing, Rel(to).c_str(), 0) != 0) return -errno;
  Log("link " + std::string(from) + ' ' + to);
  return 0;
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
  Gate();
  const int rc = fi != nullptr && fi->fh != 0 ? fchmod(static_cast<int>(fi->fh), mode)
                                              : fchmodat(g_backing, Rel(path).c_str(), mode, 0);
  if (rc != 0) return -errno;
  Log("meta " + (fi != nullptr && fi->fh != 0 ? Ino(static_cast<int>(fi->fh)) : InoAt(path)));
  return 0;
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  Gate();
  const int rc = fi != nullptr && fi->fh != 0 ? fchown(static_cast<int>(fi->fh), uid, gid)
                                              : fchownat(g_backing, Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return -errno;
  Log("meta " + (fi != nullptr && fi->fh != 0 ? Ino(static_cast<int>(fi->fh)) : InoAt(path)));
  return 0;
}

int Truncate(const char* path, off_t length, fuse_file_info* fi) {
  Gate();
  std::string ino;
  if (fi != nullptr && fi->fh != 0) {
    if (ftruncate(static_cast<int>(fi->fh), length) != 0) return -errno;
    ino = Ino(static_cast<int>(fi->fh));
  } else {
    const int fd = openat(g_backing, Rel(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int rc = ftruncate(fd, length);
    const int saved = errno;
    ino = Ino(fd);
    close(fd);
    if (rc != 0) return -saved;
  }
  Log("truncate " + ino + ' ' + std::to_string(length));
  return 0;
}

int UTimeNs(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  Gate();
  const int rc = fi != nullptr && fi->fh != 0 ? futimens(static_cast<int>(fi->fh), times)
                                              : utimensat(g_backing, Rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return -errno;
  Log("meta " + (fi != nullptr && fi->fh != 0 ? Ino(static_cast<int>(fi->fh)) : InoAt(path)));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  // With atomic O_TRUNC (libfuse's default) a truncating open comes here, and counts.
  const bool truncates = (fi->flags & O_TRUNC) != 0;
  if (truncates) Gate();
  const int fd = openat(g_backing, Rel(path).c_str(), (fi->flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  if (truncates) Log("truncate " + Ino(fd) + " 0");
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  struct stat info;
  const bool existed = fstatat(g_backing, Rel(path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const bool counts = !existed || (fi->flags & O_TRUNC) != 0;
  if (counts) Gate();
  const int fd = openat(g_backing, Rel(path).c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  if (!existed) {
    Log("create " + std::string(path) + ' ' + Ino(fd));
  } else if (counts) {
    Log("truncate " + Ino(fd) + " 0");
  }
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t done = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return done < 0 ? -errno : static_cast<int>(done);
}

int Write(const char*, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
  Gate();
  const ssize_t done = pwrite(static_cast<int>(fi->fh), data, size, offset);
  if (done < 0) return -errno;
  Log("write " + Ino(static_cast<int>(fi->fh)) + ' ' + std::to_string(offset) + ' ' +
      Hex(data, static_cast<std::size_t>(done)));
  return static_cast<int>(done);
}

int StatFs(const char* path, struct statvfs* info) {
  const int fd = openat(g_backing, Rel(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = fstatvfs(fd, info);
  const int saved = errno;
  close(fd);
  return rc == 0 ? 0 : -saved;
}

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int FSync(const char*, int datasync, fuse_file_info* fi) {
  Gate();
  const int fd = static_cast<int>(fi->fh);
  if ((datasync ? fdatasync(fd) : fsync(fd)) != 0) return -errno;
  Log("fsync " + Ino(fd));
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  const int fd = openat(g_backing, Rel(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  const int fd = fcntl(static_cast<int>(fi->fh), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -errno;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int FSyncDir(const char* path, int, fuse_file_info* fi) {
  Gate();
  if (fsync(static_cast<int>(fi->fh)) != 0) return -errno;
  Log("fsyncdir " + std::string(path));
  return 0;
}

int FAllocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  Gate();
  if (fallocate(static_cast<int>(fi->fh), mode, offset, length) != 0) return -errno;
  Log("fallocate " + Ino(static_cast<int>(fi->fh)) + ' ' + std::to_string(mode) + ' ' + std::to_string(offset) +
      ' ' + std::to_string(length));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: crashfs BACKING MOUNTPOINT LOG NOTIFY_FD LIMIT [fuse options...]\n");
    return 2;
  }
  g_backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_log = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  g_notify = std::atoi(argv[4]);
  g_limit = argv[5][0] == '-' ? UINT64_MAX : std::strtoull(argv[5], nullptr, 10);
  if (g_backing < 0 || g_log < 0) {
    std::perror("crashfs");
    return 2;
  }
  umask(0);  // modes come from the caller as they are

  fuse_operations ops {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mknod = MkNod;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChMod;
  ops.chown = ChOwn;
  ops.truncate = Truncate;
  ops.utimens = UTimeNs;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.release = Release;
  ops.fsync = FSync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.fsyncdir = FSyncDir;
  ops.fallocate = FAllocate;

  // One thread, in the foreground: operations arrive, are logged and counted in one order.
  std::string args[] = {"crashfs", argv[2], "-f", "-s"};
  int fuseArgc = 0;
  char* fuseArgv[64];
  for (std::string& arg : args) fuseArgv[fuseArgc++] = arg.data();
  for (int i = 6; i < argc && fuseArgc < 63; ++i) fuseArgv[fuseArgc++] = argv[i];
  fuseArgv[fuseArgc] = nullptr;
  return fuse_main(fuseArgc, fuseArgv, &ops, nullptr);
}
