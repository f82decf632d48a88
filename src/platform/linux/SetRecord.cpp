// A set's record on Linux: the file that names the new files waiting to be put in place, written,
// read and removed beside the first destination, the set's turn on its folder, and finishing or
// undoing the commit it names after a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/Handles.h"

namespace {

// The record's file, as the reasons of failures name it.
std::string RecordPath(const DestinationFile& beside, const std::string& name) {
  return PathBeside(beside.Handles().path, name);
}

}  // namespace

Status WriteRecord(const DestinationFile& beside, const std::string& name, const std::string& bytes) {
  const DestinationFile::Native& d = beside.Handles();
  const std::string path = RecordPath(beside, name);
  std::string next = name + ".new";
  // What an earlier run left under the next record's name was never the record: it goes, where it is
  // this user's (another user's name in a shared folder is theirs).
  RemoveRecord(beside, next);
  UniqueFd file(openat(d.folder.get(), next.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid() && errno == EEXIST) {
    // A name someone else made there and we may not remove (a shared folder): one of our own instead.
    next = name + "." + RandomHex();
    file.Reset(openat(d.folder.get(), next.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!file.valid()) return Failure("write the record", path);
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::uint32_t step = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    ok = WriteAll(file.get(), /*positional=*/true, done, bytes.data() + done, step);
    done += step;
  }
  ok = ok && fsync(file.get()) == 0;
  // Kept past the close, to flush the file system by where the folder cannot be flushed by itself.
  const UniqueFd fileSystem(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  ok = file.Close() && ok;
  ok = ok && renameat(d.folder.get(), next.c_str(), d.folder.get(), name.c_str()) == 0;
  if (!ok) {
    const Status why = Failure("write the record", path);
    unlinkat(d.folder.get(), next.c_str(), 0);
    return why;
  }
  return FlushFolder(d.folder.get(), fileSystem.get(), path);
}

Status TakeSetTurn(const DestinationFile& beside, const StillWaiting& stillWaiting, const WaitStart* since) {
  static UniqueFd held;  // to the end of the process
  const DestinationFile::Native& d = beside.Handles();
  UniqueFd folder(openat(d.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    // A folder we may write but not read cannot be locked. Where the first file exists, its own lock,
    // held to the end of the run, gives the set its turn; a new one has none, and two runs at once
    // would each write the one record over the other's.
    if (d.facts.kind == FileFacts::Kind::kRegular) return {};
    return Failure("take the set's turn in the folder of", d.path);
  }
  Status why;
  switch (WaitForLock(folder.get(), "take the set's turn in the folder of", d.path,
                      since != nullptr ? *since : StartWaiting(), since != nullptr, stillWaiting, &why)) {
    case LockWait::kHeld:
      held = std::move(folder);
      return {};
    case LockWait::kNoLocks:
      return {};
    case LockWait::kFailed:
      break;
  }
  return why;
}

Status ReadRecord(const DestinationFile& beside, const std::string& name, std::size_t limit, std::string* bytes,
                  bool* found) {
  const DestinationFile::Native& d = beside.Handles();
  bytes->clear();
  *found = false;
  const UniqueFd file(openat(d.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return {};
    return Failure("read the record", RecordPath(beside, name));
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) return Failure("read the record", RecordPath(beside, name));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
    return Status::Failed("read the record", "it is not a record this program wrote", RecordPath(beside, name));
  }
  // Only a record this user wrote, which nobody else may have written to, is followed: one that
  // another user put there could name their own file to go in place of ours.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0 || info.st_nlink != 1) {
    return Status::Failed("read the record", "it was not written by this user alone, so it is not followed",
                          RecordPath(beside, name));
  }
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::uint32_t got = 0;
  if (!ReadAll(file.get(), 0, bytes->data(), static_cast<std::uint32_t>(bytes->size()), &got)) {
    return Failure("read the record", RecordPath(beside, name));
  }
  bytes->resize(got);
  *found = true;
  return {};
}

Status RemoveRecord(const DestinationFile& beside, const std::string& name) {
  const DestinationFile::Native& d = beside.Handles();
  const std::string path = RecordPath(beside, name);
  // Only a name of this user's goes: in a shared folder root could remove another user's.
  struct stat info;
  if (fstatat(d.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Failure("remove the record", path);
  }
  if (info.st_uid != geteuid()) return Status::Failed("remove the record", "it is another user's", path);
  // Open while it goes, to flush the file system by where the folder cannot be flushed by itself.
  const UniqueFd fileSystem(openat(d.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (unlinkat(d.folder.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return Failure("remove the record", path);
  }
  return FlushFolder(d.folder.get(), fileSystem.get(), path);
}

namespace {

Status LookAt(int folder, const std::string& name, const std::string& path, FileLook* look) {
  *look = FileLook{};
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    *look = LookOf(info);
    return {};
  }
  if (errno == ENOENT) return {};
  return Failure("look at", path);
}

}  // namespace

Status LookBeside(const DestinationFile& destination, const std::string& name, FileLook* look) {
  const DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(name)) return Status::Failed("look beside", EINVAL, d.path);
  return LookAt(d.folder.get(), name, RecordPath(destination, name), look);
}

Status LookAtDestination(const DestinationFile& destination, FileLook* look) {
  const DestinationFile::Native& d = destination.Handles();
  return LookAt(d.folder.get(), d.name, d.path, look);
}

Status RenameWaitingOver(const DestinationFile& destination, const std::string& hidden) {
  const DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(hidden)) return Status::Failed("rename a new file over", EINVAL, d.path);
  if (renameat(d.folder.get(), hidden.c_str(), d.folder.get(), d.name.c_str()) == 0) return {};
  return Failure("rename a new file over", d.path);
}

Status LinkWaitingIn(const DestinationFile& destination, const std::string& hidden) {
  const DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(hidden)) return Status::Failed("make", EINVAL, d.path);
  // Never over a file that took the name meanwhile.
  if (linkat(d.folder.get(), hidden.c_str(), d.folder.get(), d.name.c_str(), 0) == 0) return {};
  return Failure("make", d.path);
}

Status RemoveBeside(const DestinationFile& destination, const std::string& name) {
  const DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(name)) return Status::Failed("remove", EINVAL, RecordPath(destination, name));
  if (unlinkat(d.folder.get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return Failure("remove", RecordPath(destination, name));
}
