// A folder's entries on POSIX: each looked at where it stands, a link as a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/portable/ArgumentText.h"
#include "platform/posix/ReadWrite.h"
#include "platform/posix/UniqueFd.h"

namespace {

FileIdentity IdentityOfLook(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FolderEntry::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FolderEntry::Kind::kRegular;
  if (S_ISDIR(mode)) return FolderEntry::Kind::kFolder;
  if (S_ISLNK(mode)) return FolderEntry::Kind::kLink;
  return FolderEntry::Kind::kOther;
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
  return stat(".", &info) == 0 ? IdentityOfLook(info) : FileIdentity{};
}

Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity) {
  entries->clear();
  const std::string name = Utf16ToBytes(path);
  // Non-blocking only for the open itself, as for a source: a FIFO put in the folder's place cannot
  // hang it, and O_DIRECTORY refuses it.
  UniqueFd folder(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!folder.valid() || fstat(folder.get(), &info) != 0) return Failure("list", name);
  *identity = IdentityOfLook(info);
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
    entries->push_back({BytesToUtf16(entry->d_name), KindOf(look.st_mode), IdentityOfLook(look)});
  }
}
