// The file operations on Linux, with its own calls where they make the write safer or cheaper:
// O_TMPFILE files linked in at the end, work relative to the folder's handle (O_PATH, and
// /proc/self/fd for a handle's own name), clones, writeback, inode flags and projects.
#include "platform/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Interrupts.h"
#include "platform/linux/RetryInterrupted.h"
#include "platform/linux/TemporaryCleanup.h"
#include "platform/linux/UniqueFd.h"
#include "platform/portable/ArgumentText.h"
#include "text/Hex.h"
#include "text/PathParts.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/TestHooks.h"
#endif

namespace {

#ifdef VORNBEK_TEST_HOOKS
bool gRefuseNewFiles = false;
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
#define VB_NEW_FILES_REFUSED() gRefuseNewFiles
#define VB_DESTINATION_CLOSE_FAILS() gCloseFails
#else
#define VB_DESTINATION_WRITE_FAILS() false
#define VB_NEW_FILES_REFUSED() false
#define VB_DESTINATION_CLOSE_FAILS() false
#endif

// The failure of operation on file, for the reason errno holds now.
Status Failure(const char* operation, const std::string& file) {
  return Status::Failed(operation, errno, file);
}

// One read or write call moves at most this much; the callers' pieces are far smaller anyway.
constexpr std::size_t kLargestCall = 1u << 30;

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
bool WriteAll(int fd, bool positional, FileOffset offset, const void* data, std::uint32_t count) {
  const auto* bytes = static_cast<const char*>(data);
  std::uint32_t total = 0;
  while (total < count) {
    const std::size_t chunk = std::min<std::size_t>(count - total, kLargestCall);
    const ssize_t n = RetryInterrupted([&] {
      return positional ? pwrite(fd, bytes + total, chunk, static_cast<off_t>(offset + total)) : write(fd, bytes + total, chunk);
    });
    if (n <= 0) return false;
    total += static_cast<std::uint32_t>(n);
  }
  return true;
}

// Drops O_NONBLOCK, which an open used only so that it could not hang.
bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Splits a path into its folder and its last name. False when the path ends in a slash, or its
// last name is "." or "..", which no new file can be called.
bool SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::string_view text(path);
  const std::size_t start = LastPathPartStart(text, IsPathSeparator);
  const std::string_view last = text.substr(start);
  std::string_view where = ".";
  if (start > 0) where = start == 1 ? text.substr(0, 1) : text.substr(0, start - 1);
  folder->assign(where.begin(), where.end());
  name->assign(last.begin(), last.end());
  return !last.empty() && last != "." && last != "..";
}

std::string RandomName() {
  std::random_device random;
  std::string name = ".vornbek-";
  for (int i = 0; i < 4; ++i) AppendHexDigits(name, random(), 4, HexCase::kLower);
  return name;
}

// Seconds between the modification times the file system of fd can keep, where it keeps whole ones.
time_t TimeStep(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) == 0 && system.f_type == MSDOS_SUPER_MAGIC) return 2;
  return 1;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens a folder to work relative to: path, taken from base when it is relative. A path longer than
// the system takes at once is opened one name at a time from its start.
UniqueFd OpenFolderAt(int base, const std::string& path) {
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (path.size() < PATH_MAX) return UniqueFd(openat(base, path.c_str(), flags));
  UniqueFd folder(path[0] == '/' ? open("/", flags) : fcntl(base, F_DUPFD_CLOEXEC, 0));
  std::size_t at = 0;
  while (folder.valid() && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) folder.Reset(openat(folder.get(), path.substr(at, end - at).c_str(), flags));
    at = end + 1;
  }
  return folder;
}

// The text of the link name in folder.
bool ReadLinkAt(int folder, const std::string& name, std::string* text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text->assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    if (buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// True when the system would follow the link seen in the folder described by where: with
// fs.protected_symlinks, a link in a sticky folder that anyone may write is followed only by its
// owner, or when it belongs to the folder's owner.
bool MayFollow(const struct stat& link, const struct stat& where) {
  static const bool protectedLinks = [] {
    const UniqueFd setting(open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    char value = '1';  // where it cannot be read, the careful answer
    if (setting.valid() && read(setting.get(), &value, 1) != 1) value = '1';
    return value != '0';
  }();
  const bool open = (where.st_mode & S_ISVTX) != 0 && (where.st_mode & S_IWOTH) != 0;
  return !protectedLinks || !open || link.st_uid == geteuid() || link.st_uid == where.st_uid;
}

// Follows the links that start at *name in *folder, hop by hop as the system does, with its rule
// on links in shared folders, to the name that does not exist yet. On success *folder (owned,
// replaced) and *name are where the file would be made. False when the chain changed meanwhile, a
// link may not be followed, loops, or ends in a name no file can have.
bool FollowToMissing(UniqueFd* folder, std::string* name) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat seen, where;
    if (fstatat(folder->get(), name->c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    std::string text, inner, last;
    if (!S_ISLNK(seen.st_mode) || fstat(folder->get(), &where) != 0) return false;
    if (!MayFollow(seen, where)) {
      errno = EACCES;
      return false;
    }
    if (!ReadLinkAt(folder->get(), *name, &text) || !SplitPath(text, &inner, &last)) return false;
    UniqueFd next = OpenFolderAt(folder->get(), inner);
    if (!next.valid()) return false;
    *folder = std::move(next);
    *name = std::move(last);
  }
  errno = ELOOP;
  return false;
}

// How fine the times of the file system of fd are, in nanoseconds, judged from times it gave: whole
// seconds (two at a time on FAT) when every one is, otherwise the largest power of ten that divides
// them all. A guess that is too coarse only makes a wait longer.
std::int64_t TimeGranularity(int fd, const struct stat& info) {
  constexpr std::int64_t kSecond = 1000000000;
  if (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0) return kSecond * TimeStep(fd);
  std::int64_t step = 1;
  while (step < kSecond && info.st_mtim.tv_nsec % (step * 10) == 0 && info.st_ctim.tv_nsec % (step * 10) == 0) {
    step *= 10;
  }
  return step;
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// True where the kernel gives a changed file a time finer than its clock's tick once its times were
// looked at (Linux 6.13 and later, on tmpfs, XFS and btrfs): a write after our look then always
// shows, and no wait is needed. ext4 shares its mark with ext2, which does not, and is not counted.
bool StampsEveryChange(int fd) {
  static const bool recentKernel = [] {
    struct utsname system;
    int major = 0, minor = 0;
    return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 13));
  }();
  struct statfs where;
  return recentKernel && fstatfs(fd, &where) == 0 &&
         (where.f_type == TMPFS_MAGIC || where.f_type == XFS_SUPER_MAGIC || where.f_type == BTRFS_SUPER_MAGIC);
}

// Waits until a write to the file would give it times other than it has now. The kernel stamps a
// write from its coarse clock, which lags the precise one by up to a tick, cut to what the file
// system keeps: until that clock has passed the granule of the file's latest time, a write could
// leave every time as it is, and the check before the commit could not see it. A time more than a
// second still to come needs no wait: any write now gives the file an earlier one.
void WaitOutTimes(int fd, const struct stat& info) {
  const std::int64_t latest = std::max(Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim));
  const std::int64_t step = TimeGranularity(fd, info);
  if (latest < 0 || (step == 1 && StampsEveryChange(fd))) return;
  const std::int64_t until = latest - latest % step + step;
  struct timespec now;
  while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) {
    const std::int64_t at = Nanoseconds(now);
    if (at >= until || latest > at + 1000000000) return;
    // The coarse clock moves a tick at a time: look again in a fraction of one.
    const std::int64_t rest = std::min<std::int64_t>(until - at, 250000);
    struct timespec pause = {static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
    nanosleep(&pause, nullptr);
  }
}

constexpr std::int64_t kSecond = 1000000000;
// How long a run waits for its turn on a destination. Anyone who may read a file may hold a lock on
// it, writers or not, so the wait must end: then the run fails and names the holder.
constexpr std::int64_t kLockWait = 120 * kSecond;

std::int64_t MonotonicNow() {
  struct timespec now;
  return clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? Nanoseconds(now) : 0;
}

// Who holds the lock that keeps fd from its turn, as /proc/locks tells it: "process 1234 ('flock')",
// or empty where it names none we can see (a process in another pid namespace). The command name is
// one the process gave itself: only printable ASCII of it is shown, any other byte as '?'.
std::string LockHolder(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return {};
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return {};
  long pid = 0;
  char line[512];
  while (pid <= 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the device's numbers in hex; a waiter's
    // line has "->" where the kind stands, and is passed over.
    char kind[16];
    long who = 0;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &who, &deviceMajor, &deviceMinor, &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && deviceMajor == major(info.st_dev) && deviceMinor == minor(info.st_dev) &&
        inode == info.st_ino) {
      pid = who;
    }
  }
  std::fclose(locks);
  if (pid <= 0) return {};
  std::string holder = "process " + std::to_string(pid);
  const UniqueFd comm(open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  char name[64];
  const ssize_t length = comm.valid() ? read(comm.get(), name, sizeof name) : -1;
  if (length > 0) {
    std::string shown;
    for (ssize_t i = 0; i < length && name[i] != '\n'; ++i) {
      const char c = name[i];
      shown += c >= 0x20 && c < 0x7F && c != '\'' && c != '\\' ? c : '?';
    }
    holder += " ('" + shown + "')";
  }
  return holder;
}

// True when two looks at one file show every size and time a write changes alike.
bool SameTimes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The extended attribute that holds a file's access list.
constexpr char kAccessListName[] = "system.posix_acl_access";

// The names of fd's extended attributes that we may see; none where the file system has none.
std::vector<std::string> AttributeNames(int fd) {
  std::vector<char> list(1024);
  ssize_t length;
  while ((length = flistxattr(fd, list.data(), list.size())) < 0 && errno == ERANGE) {
    const ssize_t needed = flistxattr(fd, nullptr, 0);
    if (needed <= 0) break;
    list.resize(static_cast<std::size_t>(needed) + 1);
  }
  std::vector<std::string> names;
  for (ssize_t at = 0; at < length;) {
    const char* name = &list[static_cast<std::size_t>(at)];
    names.emplace_back(name);
    at += static_cast<ssize_t>(names.back().size()) + 1;
  }
  return names;
}

// Gives the empty file to the inode flags a user may set and the project that from has: the folder
// passed its own on. A file system without them has nothing to give.
void KeepInodeFlags(int from, int to, int folder, LostAttributes* lost) {
  // The flags a file may carry and a folder passes on; immutable and append-only never reach here.
  constexpr int kKept = FS_SYNC_FL | FS_NOATIME_FL | FS_NODUMP_FL | FS_NOCOW_FL | FS_COMPR_FL |
                        FS_NOCOMP_FL | FS_SECRM_FL | FS_UNRM_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL;
  int had = 0, got = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &had) == 0 && ioctl(to, FS_IOC_GETFLAGS, &got) == 0) {
    int want = (got & ~kKept) | (had & kKept);
    if (want != got && (ioctl(to, FS_IOC_SETFLAGS, &want) != 0 ||
                        ioctl(to, FS_IOC_GETFLAGS, &got) != 0 || (got & kKept) != (had & kKept))) {
      lost->inodeFlags = true;
    }
  }
  // The extended flags and hints (XFS keeps some only there: no-defrag, extent size hints) and the
  // project.
  constexpr unsigned kKeptExtended = FS_XFLAG_NODEFRAG | FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE |
                                     FS_XFLAG_FILESTREAM | FS_XFLAG_NODUMP | FS_XFLAG_NOATIME | FS_XFLAG_SYNC;
  struct fsxattr project, mine;
  if (ioctl(from, FS_IOC_FSGETXATTR, &project) != 0 || ioctl(to, FS_IOC_FSGETXATTR, &mine) != 0) return;
  if ((mine.fsx_xflags & kKeptExtended) != (project.fsx_xflags & kKeptExtended) ||
      mine.fsx_extsize != project.fsx_extsize || mine.fsx_cowextsize != project.fsx_cowextsize) {
    struct fsxattr wanted = mine;
    wanted.fsx_xflags = (mine.fsx_xflags & ~kKeptExtended) | (project.fsx_xflags & kKeptExtended);
    wanted.fsx_extsize = project.fsx_extsize;
    wanted.fsx_cowextsize = project.fsx_cowextsize;
    if (ioctl(to, FS_IOC_FSSETXATTR, &wanted) != 0 || ioctl(to, FS_IOC_FSGETXATTR, &mine) != 0 ||
        (mine.fsx_xflags & kKeptExtended) != (project.fsx_xflags & kKeptExtended)) {
      lost->inodeFlags = true;
    }
  }
  if (mine.fsx_projid != project.fsx_projid) {
    // A folder that passes its project on takes in no file of another one: a replacement given the
    // old project could not be put in place at all. It keeps the folder's, and the run says so.
    struct fsxattr where;
    const UniqueFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool inherits = readable.valid() && ioctl(readable.get(), FS_IOC_FSGETXATTR, &where) == 0 &&
                          (where.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0;
    mine.fsx_projid = project.fsx_projid;
    if (inherits || ioctl(to, FS_IOC_FSSETXATTR, &mine) != 0) lost->project = true;
  }
}

}  // namespace

#ifdef VORNBEK_TEST_HOOKS
void RefuseNewFilesForTesting(bool refuse) { gRefuseNewFiles = refuse; }

void FailDestinationWritesForTesting(int nth, int times) {
  gWritesBeforeFailure = nth;
  gWritesToFail = times;
}

void FailDestinationCloseForTesting(bool fail) { gCloseFails = fail; }
#endif

// ---------------------------------------------------------------------------------------------------
// The source.

struct SourceFile::Native {
  std::string path;
  UniqueFd fd;
  struct stat info {};
  struct stat watched {};  // as WatchForChanges looked at it
};

SourceFile::SourceFile() : native_(new Native) {}

SourceFile::~SourceFile() { native_->fd.Reset(); }

Status SourceFile::Open(const WCHAR* path) {
  native_->path = Utf16ToBytes(path);
  // Non-blocking only for the open itself, so that a FIFO cannot hang it; refused below.
  UniqueFd file(open(native_->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return Failure("open", native_->path);
  if (fstat(file.get(), &native_->info) != 0 || !MakeBlocking(file.get())) return Failure("open", native_->path);
  if (!S_ISREG(native_->info.st_mode)) return Status::Failed("open", EINVAL, native_->path);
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
  if (fstat(n.fd.get(), &n.watched) != 0) n.watched = n.info;
  WaitOutTimes(n.fd.get(), n.watched);
}

Status SourceFile::Unchanged() const {
  const Native& n = *native_;
  struct stat byName, mine;
  // The name is followed as the open followed it.
  if (stat(n.path.c_str(), &byName) == 0 && SameFile(byName, n.watched) && fstat(n.fd.get(), &mine) == 0 &&
      SameTimes(mine, n.watched)) {
    return {};
  }
  return Status::Failed("read", "another program changed it while it was read", n.path);
}

// ---------------------------------------------------------------------------------------------------
// The destination.

struct DestinationFile::Native {
  std::string path;      // as given, for a FIFO opened at the first write and for a new look after Lock
  UniqueFd fd;           // the destination; none while missing or while a FIFO waits for its first write
  UniqueFd folder;       // the folder the destination's name lives in (regular and missing)
  std::string name;      // the destination's name in that folder
  bool writable = true;  // false for a running program, which can be replaced but not written
  bool openAtFirstWrite = false;  // a device or a pipe, opened once there is something to write
  bool throughLink = false;  // missing, reached through a link to nothing: made there at the commit
  FileFacts facts;
  struct stat info {};        // the regular destination as it was once locked
  struct stat folderInfo {};  // the folder a missing destination goes in

  void Reset() {
    fd.Reset();
    folder.Reset();
    name.clear();
    writable = true;
    openAtFirstWrite = false;
    throughLink = false;
    facts = FileFacts{};
  }

  // Finds the folder that holds the open regular file and its name there, from the handle: a link's
  // target lives where the system found it, not where the link's text says.
  bool LocateFolder() {
    struct stat link;
    std::string where = path;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // The system's own name for the file, which may be longer than any path we could open.
      std::string real(4096, '\0');
      ssize_t length;
      while ((length = readlink(DescriptorPath(fd.get()).c_str(), real.data(), real.size())) > 0 &&
             static_cast<std::size_t>(length) >= real.size() && real.size() < (1u << 20)) {
        real.resize(real.size() * 2);
      }
      if (length <= 0 || static_cast<std::size_t>(length) >= real.size()) return false;
      real.resize(static_cast<std::size_t>(length));
      where = real;
    }
    std::string folderPath;
    if (!SplitPath(where, &folderPath, &name)) return false;
    folder = OpenFolderAt(AT_FDCWD, folderPath);
    if (!folder.valid()) return false;
    // The name must lead to the very file we hold; anything else is a race we do not take part in.
    struct stat byName;
    return fstatat(folder.get(), name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(byName, info);
  }

  bool OpenRegular(UniqueFd opened) {
    fd = std::move(opened);
    if (fstat(fd.get(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) {
      facts.kind = FileFacts::Kind::kOther;
      return MakeBlocking(fd.get());
    }
    facts.kind = FileFacts::Kind::kRegular;
    facts.identity = IdentityOf(info);
    facts.links = info.st_nlink;
    return MakeBlocking(fd.get()) && LocateFolder();
  }

  bool OpenMissing() {
    std::string folderPath;
    if (!SplitPath(path, &folderPath, &name)) {
      errno = EISDIR;  // a name that ends in a slash, ".", or "..": only a folder's
      return false;
    }
    folder = OpenFolderAt(AT_FDCWD, folderPath);
    if (!folder.valid()) return false;
    struct stat link;
    if (fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      // A link to a file that does not exist yet: the system has followed it, with its rules on
      // links, and found nothing. The file is made where the chain ends, but only at the commit:
      // nothing exists before the digest is proven.
      if (!FollowToMissing(&folder, &name)) return false;
      throughLink = true;
    }
    facts.kind = FileFacts::Kind::kMissing;
    return fstat(folder.get(), &folderInfo) == 0;
  }

  // True when path still leads, through the same links, to name in the folder found at the open.
  bool StillLeadsHere() const {
    std::string folderPath, first;
    if (!SplitPath(path, &folderPath, &first)) return false;
    UniqueFd walk = OpenFolderAt(AT_FDCWD, folderPath);
    if (!walk.valid()) return false;
    std::string last = first;
    struct stat at;
    return FollowToMissing(&walk, &last) && last == name && fstat(walk.get(), &at) == 0 &&
           SameFile(at, folderInfo);
  }

  bool Open() {
    // First only look: opening a device or a pipe for writing can have effects of its own (a FIFO
    // waits for a reader, some devices act on open), so those are opened at the first write, once
    // the digest is proven, as a redirect would open them then.
    const UniqueFd look(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!look.valid()) return errno == ENOENT && OpenMissing();
    struct stat seen;
    const bool looked = fstat(look.get(), &seen) == 0;
    if (!looked) return false;
    if (S_ISDIR(seen.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(seen.st_mode)) {
      facts.kind = FileFacts::Kind::kOther;
      openAtFirstWrite = true;
      return true;
    }
    UniqueFd opened(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.valid() && errno == ETXTBSY) {
      // A program that is running cannot be written, but may still be replaced when we could
      // write it otherwise.
      if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
      opened.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      writable = false;
      facts.writable = false;
    }
    if (!opened.valid() || !OpenRegular(std::move(opened))) return false;
    // The name must not have changed its file between the look and the open.
    return facts.kind == FileFacts::Kind::kRegular && SameFile(info, seen);
  }
};

DestinationFile::DestinationFile() : native_(new Native) {}

DestinationFile::~DestinationFile() { native_->Reset(); }

Status DestinationFile::Open(const WCHAR* path) {
  native_->path = Utf16ToBytes(path);
  if (native_->path.empty()) return Status::Failed("open", ENOENT, native_->path);
  if (native_->Open()) return {};
  const Status why = Failure("open", native_->path);
  native_->Reset();
  return why;
}

const FileFacts& DestinationFile::Facts() const { return native_->facts; }

Status DestinationFile::Lock(const std::function<void()>& stillWaiting) {
  Native& n = *native_;
  bool told = false;
  const std::int64_t start = MonotonicNow();
  // Each turn waits for the file the name leads to; a bounded number of turns, in case another
  // program keeps replacing it. The time waited counts over all of them.
  for (int turn = 0; turn < 1000; ++turn) {
    if (n.facts.kind != FileFacts::Kind::kRegular) return {};
    for (int tries = 0; RetryInterrupted([&] { return flock(n.fd.get(), LOCK_EX | LOCK_NB); }) != 0; ++tries) {
      // A file system without locks: runs cannot take turns there, but the check before the
      // commit still refuses to replace a file that changed.
      if (errno == ENOLCK || errno == EOPNOTSUPP) break;
      if (errno != EWOULDBLOCK) return Failure("lock", n.path);
      const std::int64_t waited = MonotonicNow() - start;
      if (waited >= kLockWait) {
        const std::string holder = LockHolder(n.fd.get());
        return Status::Failed("lock", "another program has held its lock for " + std::to_string(kLockWait / kSecond) +
                                          " seconds" + (holder.empty() ? "" : ": " + holder),
                              n.path);
      }
      // Whoever waits is told, once, after about a second, what for.
      if (!told && stillWaiting && waited >= kSecond) {
        stillWaiting();
        told = true;
      }
      // Looked at again soon at first, since a run on the same file ends quickly, then every 64 ms.
      const long pause = 1000000L << std::min(tries, 6);
      const struct timespec step = {0, pause};
      nanosleep(&step, nullptr);
    }
    struct stat mine, byName;
    if (fstat(n.fd.get(), &mine) != 0) return Failure("lock", n.path);
    if (fstatat(n.folder.get(), n.name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, byName)) {
      // What Unchanged compares against is this look, taken before the wait: a write while it waits
      // that changes the size still shows. One in the same granule of time that keeps the size
      // cannot show in any time; in place, the source is read after the wait and holds it.
      WaitOutTimes(n.fd.get(), mine);
      n.info = mine;
      n.facts.links = mine.st_nlink;
      return {};
    }
    // Replaced while we waited: the file to patch is the one the name now leads to.
    std::string path = n.path;
    n.Reset();
    n.path = std::move(path);
    if (!n.Open()) return Failure("lock", n.path);
  }
  return Status::Failed("lock", "another program keeps replacing it", n.path);
}

Status DestinationFile::Unchanged() const {
  const Native& n = *native_;
  struct stat byName, mine;
  const Status changed = Status::Failed("replace", "another program changed it during the run", n.path);
  switch (n.facts.kind) {
    case FileFacts::Kind::kMissing:
      if (fstatat(n.folder.get(), n.name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return changed;
      }
      return !n.throughLink || n.StillLeadsHere() ? Status() : changed;
    case FileFacts::Kind::kRegular:
      return fstatat(n.folder.get(), n.name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
                     SameFile(byName, n.info) && fstat(n.fd.get(), &mine) == 0 && SameTimes(mine, n.info)
                 ? Status()
                 : changed;
    case FileFacts::Kind::kOther:
      return {};
  }
  return changed;
}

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

// ---------------------------------------------------------------------------------------------------
// The new file.

struct NewFile::Native {
  UniqueFd fd;
  UniqueFd direct;      // the file opened again to read past the cache
  bool directTried = false;
  UniqueFd folder;      // our own copy of the destination's folder handle
  std::string name;  // set only where the system has no anonymous files: the file's visible name
  int cleanupSlot = -1;
  bool placed = false;
  bool flushed = false;
  LostAttributes lost;  // what could not be given at creation
  std::string path;     // the destination's, for the reasons of failures
};

NewFile::NewFile() : native_(new Native) {}

NewFile::~NewFile() {
  Native& n = *native_;
  n.direct.Reset();
  n.fd.Reset();
  if (!n.placed && !n.name.empty()) unlinkat(n.folder.get(), n.name.c_str(), 0);
  DisarmTemporaryCleanup(n.cleanupSlot);
}

NewFile::Made NewFile::Create(const DestinationFile& destination, const SourceFile& source, Status* why) {
  Native& n = *native_;
  const DestinationFile::Native& d = *destination.native_;
  n.path = d.path;
  // The reason for anything but a new file: errno as the failed call left it.
  const auto fail = [&](Made made) {
    if (why != nullptr) *why = Failure("make a new file beside", n.path);
    return made;
  };
  if (!d.folder.valid() || n.fd.valid()) return fail(Made::kFailed);
  if (VB_NEW_FILES_REFUSED()) {
    errno = EACCES;
    return fail(Made::kRefused);
  }
  // In a sticky folder only the owner of a file, or of the folder, may rename over it.
  struct stat folderInfo;
  if (fstat(d.folder.get(), &folderInfo) != 0) return fail(Made::kFailed);
  const uid_t me = geteuid();
  if (d.facts.kind == FileFacts::Kind::kRegular && (folderInfo.st_mode & S_ISVTX) != 0 && me != 0 &&
      d.info.st_uid != me && folderInfo.st_uid != me) {
    errno = EPERM;
    return fail(Made::kRefused);
  }
  n.folder.Reset(fcntl(d.folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!n.folder.valid()) return fail(Made::kFailed);
  // A new destination gets the source's permission bits less the umask, and the folder's default
  // access list, as a copy would: a patched program stays a program. An existing one gets its own
  // bits at the end, and until then only we may look.
  const mode_t mode = d.facts.kind == FileFacts::Kind::kMissing ? source.native_->info.st_mode & 0777 : 0600;
  n.fd.Reset(openat(n.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (n.fd.valid()) {
    if (d.facts.kind == FileFacts::Kind::kRegular) KeepInodeFlags(d.fd.get(), n.fd.get(), n.folder.get(), &n.lost);
    return Made::kMade;
  }
  if (errno == EACCES || errno == EPERM) return fail(Made::kRefused);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(Made::kFailed);
  // No anonymous files here: a hidden name of our own, removed on failure and on SIGINT, SIGTERM,
  // SIGHUP and SIGQUIT.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = RandomName();
    n.fd.Reset(openat(n.folder.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
    if (n.fd.valid()) {
      n.name = std::move(name);
      n.cleanupSlot = ArmTemporaryCleanup(n.folder.get(), n.name.c_str());
      if (d.facts.kind == FileFacts::Kind::kRegular) KeepInodeFlags(d.fd.get(), n.fd.get(), n.folder.get(), &n.lost);
      return Made::kMade;
    }
    if (errno == EACCES || errno == EPERM) return fail(Made::kRefused);
    if (errno != EEXIST) return fail(Made::kFailed);
  }
  return fail(Made::kFailed);  // EEXIST, a hundred times
}

Status NewFile::WriteAt(FileOffset offset, const void* data, std::uint32_t count) {
  if (WriteAll(native_->fd.get(), /*positional=*/true, offset, data, count)) return {};
  return Failure("write a new file beside", native_->path);
}

Status NewFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  Native& n = *native_;
  // A clone shares its blocks but not the source's cached pages: reading it back through the cache
  // goes in small read-ahead steps, while whole aligned pieces read past the cache move at the
  // disk's own pace. The last, partial piece goes through the cache.
  constexpr std::uintptr_t kAlignment = 4096;
  if (((offset | count | reinterpret_cast<std::uintptr_t>(buffer)) & (kAlignment - 1)) == 0) {
    if (!n.directTried) {
      n.direct.Reset(open(DescriptorPath(n.fd.get()).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
      n.directTried = true;
    }
    if (n.direct.valid()) {
      if (ReadAll(n.direct.get(), offset, buffer, count, got)) return {};
      if (errno != EINVAL) return Failure("read a new file beside", n.path);
      n.direct.Reset();  // the file system takes no such reads after all
    }
  }
  if (ReadAll(n.fd.get(), offset, buffer, count, got)) return {};
  return Failure("read a new file beside", n.path);
}

bool NewFile::CloneFrom(const SourceFile& source) {
  if (ioctl(native_->fd.get(), FICLONE, source.native_->fd.get()) == 0) return true;
  // Whatever a failed clone left is not the source: the file starts empty again.
  RetryInterrupted([&] { return ftruncate(native_->fd.get(), 0); });
  return false;
}

std::uint64_t NewFile::Length() const {
  struct stat info;
  return fstat(native_->fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

Status NewFile::SetLength(FileOffset length) {
  if (ftruncate(native_->fd.get(), static_cast<off_t>(length)) == 0) return {};
  return Failure("set the length of a new file beside", native_->path);
}

void NewFile::StartWriteback(FileOffset offset, FileOffset count) {
  // Only advice: the flush at the end writes whatever this did not.
  sync_file_range(native_->fd.get(), static_cast<off_t>(offset), static_cast<off_t>(count),
                  SYNC_FILE_RANGE_WRITE);
}

LostAttributes NewFile::KeepAttributesOf(const DestinationFile& destination) {
  const DestinationFile::Native& d = *destination.native_;
  const int fd = native_->fd.get();
  LostAttributes lost = native_->lost;
  if (d.facts.kind != FileFacts::Kind::kRegular) return lost;
  const struct stat& old = d.info;
  // Owner and group as the new file actually got them: a set-group folder gives its own group.
  struct stat now;
  if (fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    // Only root may give a file away; a member of the file's group may still give it the group.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // Extended attributes, the access list and security labels: what the folder passed on that the
  // old file did not have goes first, then what the old file had comes over. After the owner, since
  // a change of owner drops a file's capabilities.
  const std::vector<std::string> had = AttributeNames(d.fd.get());
  for (const std::string& name : AttributeNames(fd)) {
    // One attribute may go with another (XFS lists an access list twice to root): gone is gone.
    if (std::find(had.begin(), had.end(), name) == had.end() && fremovexattr(fd, name.c_str()) != 0 &&
        errno != ENODATA) {
      (name == kAccessListName ? lost.accessList : lost.extendedAttributes) = true;
    }
  }
  std::vector<char> value(4096);  // never empty: a read into no room asks only for the size
  for (const std::string& name : had) {
    ssize_t size;
    while ((size = fgetxattr(d.fd.get(), name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE) {
      const ssize_t needed = fgetxattr(d.fd.get(), name.c_str(), nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<std::size_t>(needed) + 1);
    }
    if (size < 0 || fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      (name == kAccessListName ? lost.accessList : lost.extendedAttributes) = true;
    }
  }
  // Last, the bits: a change of owner, and any write, clears the set-user and set-group bits. They
  // come back only with the owner and the group they were given under: a file that now belongs to
  // whoever ran the tool does not become a set-user program of theirs, and a group it could not be
  // given gets none of the old group's permissions.
  if (fstat(fd, &now) != 0) {
    lost.owner = lost.group = lost.mode = true;
    return lost;
  }
  lost.owner = now.st_uid != old.st_uid;
  lost.group = now.st_gid != old.st_gid;
  mode_t mode = old.st_mode & 07777;
  if (lost.owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (lost.group) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
  // A set-user or set-group bit dropped with its owner or group is named too.
  if ((mode & (S_ISUID | S_ISGID)) != (old.st_mode & (S_ISUID | S_ISGID))) lost.mode = true;
  // The system quietly drops a set-group bit it will not give: compare what the file has.
  if (fchmod(fd, mode) != 0 || fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) lost.mode = true;
  return lost;
}

Status NewFile::Flush() {
  Native& n = *native_;
  if (fsync(n.fd.get()) != 0) return Failure("flush a new file beside", n.path);
  n.flushed = true;
  return {};
}

Status NewFile::PutInPlace(const DestinationFile& destination) {
  Native& n = *native_;
  const DestinationFile::Native& d = *destination.native_;
  if (!n.flushed) {
    const Status flushed = Flush();
    if (!flushed) return flushed;
  }
  bool placed;
  Status why;
  UniqueFd fileSystem;
  {
    // From the hidden name to the rename, no interrupt may leave a name of ours behind.
    const HeldInterrupts held;
    std::string visible = n.name;
    // The anonymous file gets a hidden name of its own first, so that it can be closed, and its
    // close checked, before anyone sees it.
    const std::string source = DescriptorPath(n.fd.get());
    for (int attempt = 0; attempt < 100 && visible.empty(); ++attempt) {
      std::string name = RandomName();
      if (linkat(AT_FDCWD, source.c_str(), n.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        visible = std::move(name);
      } else if (errno != EEXIST) {
        return Failure("name a new file beside", d.path);
      }
    }
    if (visible.empty()) return Failure("name a new file beside", d.path);
    // A descriptor on the file system, kept past the close, to flush the file system by where the
    // folder cannot be flushed by itself.
    fileSystem.Reset(fcntl(n.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fileSystem.valid()) {
      why = Failure("name a new file beside", d.path);
    } else if (!n.fd.Close()) {
      // A failed close of a written file is a failed write.
      why = Failure("close a new file beside", d.path);
    } else if (d.facts.kind == FileFacts::Kind::kMissing) {
      // Never over a file that appeared meanwhile.
      if (linkat(n.folder.get(), visible.c_str(), d.folder.get(), d.name.c_str(), 0) != 0) why = Failure("make", d.path);
    } else if (renameat(n.folder.get(), visible.c_str(), d.folder.get(), d.name.c_str()) != 0) {
      why = Failure("rename a new file over", d.path);
    }
    placed = why.ok();
    if (!placed || d.facts.kind == FileFacts::Kind::kMissing) unlinkat(n.folder.get(), visible.c_str(), 0);
    n.name.clear();  // the hidden name is gone either way
    n.placed = placed;
    DisarmTemporaryCleanup(n.cleanupSlot);
    n.cleanupSlot = -1;
  }
  if (!placed) return why;
  // The new name must survive a crash too: the folder that holds it is flushed. From here on a
  // failure is not a success either: the new file is in place, and may not outlive a power loss.
  const UniqueFd folder(openat(d.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid() && fsync(folder.get()) == 0) return {};
  // EINVAL and EOPNOTSUPP say that this file system flushes no folder by itself (below). Any other
  // error is a failure: EIO and the like are the disk's, and EROFS says that the file system turned
  // read-only after the rename, as one does on an error of its disk, perhaps without the rename.
  if (folder.valid() && errno != EINVAL && errno != EOPNOTSUPP) return Failure("flush the folder of", d.path);
  // A folder we may write but not read (mode 0333) cannot be opened to be flushed, and some file
  // systems flush no folder by itself (EINVAL, EOPNOTSUPP): the whole file system is flushed
  // instead, which takes the rename with it, and since Linux 5.8 reports any write to it that
  // failed since the new file was made, ours or not.
  if (!fileSystem.valid() || syncfs(fileSystem.get()) != 0) return Failure("flush the file system of", d.path);
  return {};
}

bool IsPathSeparator(WCHAR c) { return c == u'/'; }
