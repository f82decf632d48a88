// A path on Linux: its folder and last name, folders opened to work relative to, and the walk along
// a chain of links to the name where a missing destination would be made, by the system's rules.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/linux/Handles.h"
#include "platform/portable/ArgumentText.h"
#include "text/PathParts.h"

namespace {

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

}  // namespace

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

bool IsPathSeparator(WCHAR c) { return c == u'/'; }

bool StartsInCurrentFolder(const WCHAR* path) { return path[0] != u'/'; }

bool StaysInCurrentFolder(const WCHAR* path) {
  const std::string name = Utf16ToBytes(path);
  if (name.empty() || name[0] == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('/', start);
    const bool last = end == std::string::npos;
    const std::string part = name.substr(start, last ? std::string::npos : end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      struct stat look;
      // A last part that does not exist is a new file, which leads nowhere else.
      if (lstat(name.substr(0, last ? name.size() : end).c_str(), &look) != 0) return last && errno == ENOENT;
      if (S_ISLNK(look.st_mode)) return false;
    }
    if (last) return true;
    start = end + 1;
  }
}
