// A folder's flush on Linux: what makes the names in it survive a crash, after a rename, a new name
// or a removal: the folder itself, or the whole file system where a folder cannot be flushed by itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/Handles.h"

Status FlushFolder(int folder, int fileSystem, const std::string& path) {
  const UniqueFd opened(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.valid() && fsync(opened.get()) == 0) return {};
  // EINVAL and EOPNOTSUPP say that this file system flushes no folder by itself (below). Any other
  // error is a failure: EIO and the like are the disk's, and EROFS says that the file system turned
  // read-only, as one does on an error of its disk, perhaps without the last change.
  if (opened.valid() && errno != EINVAL && errno != EOPNOTSUPP) return Failure("flush the folder of", path);
  // A folder we may write but not read (mode 0333) cannot be opened to be flushed, and some file
  // systems flush no folder by itself (EINVAL, EOPNOTSUPP): the whole file system is flushed
  // instead, which takes the folder's names with it, and since Linux 5.8 reports any write to it that
  // failed since the descriptor was opened, ours or not.
  if (fileSystem < 0 || syncfs(fileSystem) != 0) return Failure("flush the file system of", path);
  return {};
}

Status FlushFolderOf(const DestinationFile& destination) {
  const DestinationFile::Native& d = destination.Handles();
  return FlushFolder(d.folder.get(), d.fd.valid() ? d.fd.get() : -1, d.path);
}
