// The new file on Linux: made anonymous (O_TMPFILE) or hidden beside the destination, written, read
// back, sealed (flushed, named, closed, the close checked), committed (renamed, folder flushed); and
// its hidden names, told apart from any other and removed where a run left one as a second name.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>

#include "platform/linux/Handles.h"
#include "platform/posix/RetryInterrupted.h"
#include "platform/posix/TemporaryCleanup.h"
#include "text/Hex.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/TestHooks.h"
#endif

namespace {

#ifdef VORNBEK_TEST_HOOKS
bool gRefuseNewFiles = false;
#define VB_NEW_FILES_REFUSED() gRefuseNewFiles
#else
#define VB_NEW_FILES_REFUSED() false
#endif

// A new file's hidden name: this and 16 lower-case hex digits.
constexpr std::string_view kHiddenPrefix = ".vornbek-";

std::string RandomName() { return std::string(kHiddenPrefix) + RandomHex(); }

}  // namespace

std::string RandomHex() {
  std::random_device random;
  std::string digits;
  for (int i = 0; i < 4; ++i) AppendHexDigits(digits, random(), 4, HexCase::kLower);
  return digits;
}

bool IsWaitingName(const std::string& name) {
  if (name.size() != kHiddenPrefix.size() + 16 || name.compare(0, kHiddenPrefix.size(), kHiddenPrefix) != 0) {
    return false;
  }
  return IsHexText(std::string_view(name).substr(kHiddenPrefix.size()), HexCase::kLower);
}

#ifdef VORNBEK_TEST_HOOKS
void RefuseNewFilesForTesting(bool refuse) { gRefuseNewFiles = refuse; }
#endif

NewFile::NewFile() : native_(new Native) {}

NewFile::~NewFile() {
  Native& n = *native_;
  n.direct.Reset();
  n.fd.Reset();
  if (!n.placed && !n.kept && !n.name.empty()) unlinkat(n.folder.get(), n.name.c_str(), 0);
  DisarmTemporaryCleanup(n.cleanupSlot);
}

NewFile::Made NewFile::Create(const DestinationFile& destination, const SourceFile& source, Status* why) {
  Native& n = *native_;
  const DestinationFile::Native& d = destination.Handles();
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
  const mode_t mode = d.facts.kind == FileFacts::Kind::kMissing ? source.Handles().info.st_mode & 0777 : 0600;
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
  if (ioctl(native_->fd.get(), FICLONE, source.Handles().fd.get()) == 0) return true;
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

Status NewFile::Flush() {
  Native& n = *native_;
  if (fsync(n.fd.get()) != 0) return Failure("flush a new file beside", n.path);
  n.flushed = true;
  return {};
}

Status NewFile::Seal(const DestinationFile& destination) {
  Native& n = *native_;
  const DestinationFile::Native& d = destination.Handles();
  if (!n.flushed) {
    const Status flushed = Flush();
    if (!flushed) return flushed;
  }
  // From the hidden name to the rename in Commit, no interrupt may leave a name of ours behind.
  n.held.emplace();
  const auto release = [&](const Status& why) {
    n.held.reset();
    return why;
  };
  std::string visible = n.name;
  // The anonymous file gets a hidden name of its own first, so that it can be closed, and its
  // close checked, before anyone sees it.
  const std::string source = DescriptorPath(n.fd.get());
  if (visible.empty() && !n.planned.empty()) {
    // The name a set's record gave it already: that one or none.
    if (linkat(AT_FDCWD, source.c_str(), n.folder.get(), n.planned.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return release(Failure("name a new file beside", d.path));
    }
    visible = n.planned;
  }
  for (int attempt = 0; attempt < 100 && visible.empty(); ++attempt) {
    std::string name = RandomName();
    if (linkat(AT_FDCWD, source.c_str(), n.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      visible = std::move(name);
    } else if (errno != EEXIST) {
      return release(Failure("name a new file beside", d.path));
    }
  }
  if (visible.empty()) return release(Failure("name a new file beside", d.path));
  // A descriptor on the file system, kept past the close, to flush the file system by where the
  // folder cannot be flushed by itself.
  Status why;
  n.fileSystem.Reset(fcntl(n.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!n.fileSystem.valid()) {
    why = Failure("name a new file beside", d.path);
  } else if (!n.fd.Close()) {
    // A failed close of a written file is a failed write.
    why = Failure("close a new file beside", d.path);
  }
  n.name = std::move(visible);
  if (why.ok()) {
    n.sealed = true;
    return {};
  }
  unlinkat(n.folder.get(), n.name.c_str(), 0);
  n.name.clear();  // the hidden name is gone
  DisarmTemporaryCleanup(n.cleanupSlot);
  n.cleanupSlot = -1;
  n.held.reset();
  n.fileSystem.Reset();
  return why;
}

Status NewFile::Commit(const DestinationFile& destination) {
  Native& n = *native_;
  const DestinationFile::Native& d = destination.Handles();
  if (!n.sealed || n.placed) return Status::Failed("rename a new file over", EBADF, d.path);
  // Closed when the commit ends, after the folder's flush.
  const UniqueFd fileSystem = std::move(n.fileSystem);
  Status why;
  const std::string& visible = n.name;
  if (d.facts.kind == FileFacts::Kind::kMissing) {
    // Never over a file that appeared meanwhile.
    if (linkat(n.folder.get(), visible.c_str(), d.folder.get(), d.name.c_str(), 0) != 0) why = Failure("make", d.path);
  } else if (renameat(n.folder.get(), visible.c_str(), d.folder.get(), d.name.c_str()) != 0) {
    why = Failure("rename a new file over", d.path);
  }
  const bool placed = why.ok();
  // A file a set's record names stays under its hidden name when it could not be put in place: the
  // next run of the set puts it there.
  if (!placed && n.kept) return why;
  if (!placed) {
    unlinkat(n.folder.get(), visible.c_str(), 0);
  } else if (d.facts.kind == FileFacts::Kind::kMissing && unlinkat(n.folder.get(), visible.c_str(), 0) != 0 &&
             errno != ENOENT) {
    // In place, with its hidden name as a second one: said, and removed by the next run on the file.
    n.leftBehind = Failure("remove the new file's hidden second name", PathBeside(d.path, visible));
  }
  n.name.clear();  // the hidden name is gone either way
  n.placed = placed;
  DisarmTemporaryCleanup(n.cleanupSlot);
  n.cleanupSlot = -1;
  n.held.reset();
  if (!placed) return why;
  // The new name must survive a crash too: the folder that holds it is flushed. From here on a
  // failure is not a success either: the new file is in place, and may not outlive a power loss.
  return FlushFolder(d.folder.get(), fileSystem.get(), d.path);
}

std::string NewFile::WaitingName() {
  Native& n = *native_;
  if (!n.name.empty()) return n.name;
  if (n.planned.empty()) n.planned = RandomName();
  return n.planned;
}


Status NewFile::FlushName(const DestinationFile& destination) {
  Native& n = *native_;
  if (!n.sealed || n.placed) return Status::Failed("flush the folder of", EBADF, destination.Handles().path);
  return FlushFolder(n.folder.get(), n.fileSystem.get(), destination.Handles().path);
}

void NewFile::KeepWaiting() {
  Native& n = *native_;
  if (!n.sealed || n.placed) return;
  n.kept = true;
  DisarmTemporaryCleanup(n.cleanupSlot);
  n.cleanupSlot = -1;
}

Status NewFile::Look(FileLook* look) const {
  const Native& n = *native_;
  struct stat info;
  if (!n.fd.valid() || fstat(n.fd.get(), &info) != 0) return Failure("look at a new file beside", n.path);
  *look = LookOf(info);
  return {};
}

const Status& NewFile::LeftBehind() const { return native_->leftBehind; }

void RemoveHiddenNamesOf(const DestinationFile& destination) {
  DestinationFile::Native& d = destination.Handles();
  if (d.facts.kind != FileFacts::Kind::kRegular || d.info.st_nlink < 2) return;
  // A listing of our own: readdir moves the descriptor it reads through.
  const int listed = openat(d.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listed >= 0 ? fdopendir(listed) : nullptr;
  if (folder == nullptr) {
    if (listed >= 0) close(listed);
    return;  // a folder we may not read: the name stays, and the next run that can read it removes it
  }
  bool removed = false;
  for (const struct dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    struct stat info;
    if (!IsWaitingName(entry->d_name) ||
        fstatat(d.folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(info, d.info)) {
      continue;
    }
    removed = unlinkat(d.folder.get(), entry->d_name, 0) == 0 || removed;
  }
  closedir(folder);
  if (!removed) return;
  FlushFolder(d.folder.get(), d.fd.get(), d.path);
  // A name fewer changes the file's change time: what the check before the commit compares against
  // is the file as it is now.
  struct stat now;
  if (fstat(d.fd.get(), &now) != 0) return;
  WaitOutTimes(d.fd.get(), now);
  d.info = now;
  d.facts.links = now.st_nlink;
}
