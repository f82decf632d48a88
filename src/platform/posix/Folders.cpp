// A folder's entries on POSIX: each looked at where it stands, a link as a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/Files.h"
#include "platform/portable/ArgumentText.h"
#include "platform/posix/Identity.h"
#include "platform/posix/ReadWrite.h"
#include "platform/posix/UniqueFd.h"

namespace {

FolderEntry::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FolderEntry::Kind::kRegular;
  if (S_ISDIR(mode)) return FolderEntry::Kind::kFolder;
  if (S_ISLNK(mode)) return FolderEntry::Kind::kLink;
  return FolderEntry::Kind::kOther;
}

// What makes a link or a special file alike another, or nothing for a file or a folder: a link's
// target as its bytes stand, a device's kind and number, a pipe's or a socket's kind alone.
std::string LikenessOf(int folder, const char* name, const struct stat& look) {
  if (S_ISLNK(look.st_mode)) {
    // The target may be as long as a path; a link that grew since its look is caught by the length.
    std::string target(static_cast<std::size_t>(look.st_size > 0 ? look.st_size : 0) + 1, '\0');
    const ssize_t got = readlinkat(folder, name, target.data(), target.size());
    if (got < 0 || static_cast<std::size_t>(got) >= target.size()) return std::string();
    target.resize(static_cast<std::size_t>(got));
    return "link " + target;
  }
  const auto number = [&look] { return std::to_string(major(look.st_rdev)) + ":" + std::to_string(minor(look.st_rdev)); };
  if (S_ISCHR(look.st_mode)) return "character device " + number();
  if (S_ISBLK(look.st_mode)) return "block device " + number();
  if (S_ISFIFO(look.st_mode)) return "pipe";
  if (S_ISSOCK(look.st_mode)) return "socket";
  return std::string();
}

struct CloseListing {
  void operator()(DIR* listing) const { closedir(listing); }
};

}  // namespace

bool IsFolder(const WCHAR* path) {
  struct stat info;
  return stat(Utf16ToBytes(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileIdentity CurrentFolder() {
  struct stat info;
  return stat(".", &info) == 0 ? IdentityOf(info) : FileIdentity{};
}

Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity) {
  entries->clear();
  const std::string name = Utf16ToBytes(path);
  // Non-blocking only for the open itself, as for a source: a FIFO put in the folder's place cannot
  // hang it, and O_DIRECTORY refuses it.
  UniqueFd folder(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!folder.valid() || fstat(folder.get(), &info) != 0) return Failure("list", name);
  *identity = IdentityOf(info);
  const std::unique_ptr<DIR, CloseListing> listing(fdopendir(folder.get()));
  if (!listing) return Failure("list", name);
  folder.Release();  // the listing owns it now
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return Failure("list", name);
      return {};
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat look;
    if (fstatat(dirfd(listing.get()), entry->d_name, &look, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      return Failure("list", name + "/" + entry->d_name);
    }
    FolderEntry found;
    found.name = BytesToUtf16(entry->d_name);
    found.kind = KindOf(look.st_mode);
    found.identity = IdentityOf(look);
    if (found.kind == FolderEntry::Kind::kRegular) found.size = static_cast<FileOffset>(look.st_size);
    found.likeness = LikenessOf(dirfd(listing.get()), entry->d_name, look);
    entries->push_back(std::move(found));
  }
}
