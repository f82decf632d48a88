// The destination on Linux: opened as a redirect would open it, its folder and name found from the
// handle, its lock taken in turn with other runs, and the check that it is as the lock left it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/linux/Handles.h"
#include "platform/posix/RetryInterrupted.h"
#include "platform/portable/ArgumentText.h"

std::int64_t MonotonicNow() {
  struct timespec now;
  return clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? Nanoseconds(now) : 0;
}

WaitStart StartWaiting() { return {MonotonicNow()}; }

namespace {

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

}  // namespace

void DestinationFile::Native::Reset() {
  fd.Reset();
  folder.Reset();
  name.clear();
  writable = true;
  openAtFirstWrite = false;
  throughLink = false;
  facts = FileFacts{};
}

bool DestinationFile::Native::LocateFolder() {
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

bool DestinationFile::Native::OpenRegular(UniqueFd opened) {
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

bool DestinationFile::Native::OpenMissing() {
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

bool DestinationFile::Native::StillLeadsHere() const {
  std::string folderPath, first;
  if (!SplitPath(path, &folderPath, &first)) return false;
  UniqueFd walk = OpenFolderAt(AT_FDCWD, folderPath);
  if (!walk.valid()) return false;
  std::string last = first;
  struct stat at;
  return FollowToMissing(&walk, &last) && last == name && fstat(walk.get(), &at) == 0 &&
         SameFile(at, folderInfo);
}

bool DestinationFile::Native::Open() {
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

LockWait WaitForLock(int fd, const char* operation, const std::string& path, const WaitStart& since, bool shared,
                     const StillWaiting& stillWaiting, Status* why) {
  const std::int64_t began = MonotonicNow();
  bool told = false;
  for (int tries = 0; RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0; ++tries) {
    if (errno == ENOLCK || errno == EOPNOTSUPP) return LockWait::kNoLocks;
    if (errno != EWOULDBLOCK) {
      *why = Failure(operation, path);
      return LockWait::kFailed;
    }
    const std::int64_t now = MonotonicNow();
    const std::int64_t left = kLockWait - (now - since.at);
    if (left <= 0) {
      const std::string holder = LockHolder(fd);
      const std::string seconds = std::to_string(kLockWait / kSecond);
      *why = Status::Failed(operation,
                            (shared ? "another program holds its lock, and the set has waited " + seconds +
                                          " seconds in all"
                                    : "another program has held its lock for " + seconds + " seconds") +
                                (holder.empty() ? "" : ": " + holder),
                            path);
      return LockWait::kFailed;
    }
    if (!told && stillWaiting && now - began >= kSecond) {
      stillWaiting(LockHolder(fd));
      told = true;
    }
    const std::int64_t pause = std::min<std::int64_t>(std::int64_t{1000000} << std::min(tries, 6), left);
    const struct timespec step = {static_cast<time_t>(pause / kSecond), static_cast<long>(pause % kSecond)};
    nanosleep(&step, nullptr);
  }
  return LockWait::kHeld;
}

Status DestinationFile::Lock(const StillWaiting& stillWaiting, const WaitStart* since) {
  Native& n = *native_;
  bool told = false;
  const WaitStart start = since != nullptr ? *since : StartWaiting();
  // Each turn waits for the file the name leads to; a bounded number of turns, in case another
  // program keeps replacing it. The time waited counts over all of them.
  for (int turn = 0; turn < 1000; ++turn) {
    if (n.facts.kind != FileFacts::Kind::kRegular) return {};
    const StillWaiting tell = !stillWaiting || told ? StillWaiting() : [&](const std::string& holder) {
      stillWaiting(holder);
      told = true;
    };
    Status why;
    // A file system without locks: runs cannot take turns there, but the check before the commit
    // still refuses to replace a file that changed.
    if (WaitForLock(n.fd.get(), "lock", n.path, start, since != nullptr, tell, &why) == LockWait::kFailed) {
      return why;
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

bool SameDestination(const DestinationFile& a, const DestinationFile& b) {
  const DestinationFile::Native& x = a.Handles();
  const DestinationFile::Native& y = b.Handles();
  if (x.facts.kind != y.facts.kind) return false;
  if (x.facts.kind != FileFacts::Kind::kMissing) return x.facts.identity == y.facts.identity;
  return SameFile(x.folderInfo, y.folderInfo) && x.name == y.name;
}
