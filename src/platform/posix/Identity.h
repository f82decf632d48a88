// Which file a look at it (struct stat) shows, on any POSIX system: its device and inode.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/Files.h"

// The file a look at it shows: its device and inode.
inline FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// True when two looks show the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
