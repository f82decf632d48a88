// Keeping the attributes on Linux: a replacement gets the old file's inode flags and project while
// it is empty, and its owner, group, extended attributes, access list and bits before it is sealed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/Handles.h"

namespace {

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

}  // namespace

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

LostAttributes NewFile::KeepAttributesOf(const DestinationFile& destination) {
  const DestinationFile::Native& d = destination.Handles();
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
