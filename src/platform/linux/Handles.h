// What the file operations on Linux share: the state each file object holds (its Native), and the
// helpers that more than one of them calls. Internal to src/platform/linux.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/posix/Identity.h"
#include "platform/posix/ReadWrite.h"
#include "platform/posix/UniqueFd.h"
#include "text/PathParts.h"

// The path of name in the folder that holds path: "out/x.bin" and ".vornbek-set-…" give
// "out/.vornbek-set-…", as the reasons of failures name a file beside another.
inline std::string PathBeside(const std::string& path, const std::string& name) {
  return PathBeforeLastPart(path, IsPathSeparator) + name;
}

// Paths.cpp: a path's parts and the walk along its links.
// Splits a path into its folder and its last name. False when the path ends in a slash, or its
// last name is "." or "..", which no new file can be called.
bool SplitPath(const std::string& path, std::string* folder, std::string* name);
// The name under /proc/self/fd by which fd's own file can be opened again or linked in.
std::string DescriptorPath(int fd);
// Opens a folder to work relative to: path, taken from base when it is relative. A path longer than
// the system takes at once is opened one name at a time from its start.
UniqueFd OpenFolderAt(int base, const std::string& path);
// Follows the links that start at *name in *folder, hop by hop as the system does, with its rule
// on links in shared folders, to the name that does not exist yet. On success *folder (owned,
// replaced) and *name are where the file would be made. False when the chain changed meanwhile, a
// link may not be followed, loops, or ends in a name no file can have.
bool FollowToMissing(UniqueFd* folder, std::string* name);

// Destination.cpp: waiting for a turn.
constexpr std::int64_t kSecond = 1000000000;
// How long a run waits for its turn on a destination, or a set for its turn on the folder of its
// record and on each of its files, in all. Anyone who may read a file may hold a lock on it, writers
// or not, so the wait must end: then the run fails and names the holder.
constexpr std::int64_t kLockWait = 120 * kSecond;
// The monotonic clock, in nanoseconds.
std::int64_t MonotonicNow();
// How a wait for an exclusive flock on a file or folder ended.
enum class LockWait { kHeld, kNoLocks, kFailed };
// Waits for an exclusive flock on fd until kLockWait has passed since since.at (StartWaiting's): looked
// at again soon at first, since a run on the same file ends quickly, then every 64 ms, never sleeping
// past the end of the wait. A wait that starts with nothing left of it tries once. Turns on files that
// were replaced meanwhile are one wait, and so are all of a set's (shared: the reason then speaks of
// the set's wait in all). stillWaiting (if set) is called once, with the holder, after about a second
// of this call's own wait. kNoLocks where the file system has none. On kFailed, *why says why, naming
// path and, after the whole wait, who holds the lock.
LockWait WaitForLock(int fd, const char* operation, const std::string& path, const WaitStart& since, bool shared,
                     const StillWaiting& stillWaiting, Status* why);

// NewFile.cpp: names of our own beside the destination.
// 16 lower-case hex digits from the system's random source: a name of ours with them in it is one
// that nobody else makes and a guess cannot find.
std::string RandomHex();

// FolderFlush.cpp: flushing a folder, for a rename and for a set's record.
// Makes the names in folder survive a crash: flushes the folder, or where it cannot be opened or
// flushed by itself, the whole file system through fileSystem (a descriptor on it, or -1). The
// failure names path.
Status FlushFolder(int folder, int fileSystem, const std::string& path);

// Times.cpp: what a write changes, and when it is sure to change it.
// Waits until a write to the file would give it times other than it has now. The kernel stamps a
// write from its coarse clock, which lags the precise one by up to a tick, cut to what the file
// system keeps: until that clock has passed the granule of the file's latest time, a write could
// leave every time as it is, and the check before the commit could not see it. A time more than a
// second still to come needs no wait: any write now gives the file an earlier one.
void WaitOutTimes(int fd, const struct stat& info);
// A time as nanoseconds since the epoch.
std::int64_t Nanoseconds(const struct timespec& time);
// What a look shows, as a set's record says what a file is.
inline FileLook LookOf(const struct stat& info) {
  FileLook look;
  look.kind = S_ISREG(info.st_mode) ? FileFacts::Kind::kRegular : FileFacts::Kind::kOther;
  look.identity = IdentityOf(info);
  look.owner = info.st_uid;
  look.links = info.st_nlink;
  look.size = static_cast<std::uint64_t>(info.st_size);
  look.modified = Nanoseconds(info.st_mtim);
  look.changed = Nanoseconds(info.st_ctim);
  return look;
}
// True when two looks at one file show every size and time a write changes alike.
bool SameTimes(const struct stat& a, const struct stat& b);

// Attributes.cpp: what a new file takes from the old one while it is still empty.
// Gives the empty file to the inode flags a user may set and the project that from has: the folder
// passed its own on. A file system without them has nothing to give.
void KeepInodeFlags(int from, int to, int folder, LostAttributes* lost);

struct SourceFile::Native {
  std::string path;
  UniqueFd fd;
  struct stat info {};
  struct stat watched {};  // as WatchForChanges looked at it
  bool empty = false;      // the null device: an empty source, whose times say nothing
};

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

  void Reset();
  // Finds the folder that holds the open regular file and its name there, from the handle: a link's
  // target lives where the system found it, not where the link's text says.
  bool LocateFolder();
  bool OpenRegular(UniqueFd opened);
  bool OpenMissing();
  // True when path still leads, through the same links, to name in the folder found at the open.
  bool StillLeadsHere() const;
  bool Open();
};

struct NewFile::Native {
  UniqueFd fd;
  UniqueFd direct;      // the file opened again to read past the cache
  bool directTried = false;
  UniqueFd folder;      // our own copy of the destination's folder handle
  std::string name;  // its hidden name: from Create where the system has no anonymous files, else from Seal
  int cleanupSlot = -1;
  bool placed = false;
  bool kept = false;    // left under its hidden name for a set's record to name
  std::string planned;  // the hidden name Seal gives, chosen early for a set's record
  bool flushed = false;
  LostAttributes lost;  // what could not be given at creation
  // From Seal to Commit: the descriptor on the file system, kept past the close, to flush the file
  // system by where the folder cannot be flushed by itself; the interrupts held from the hidden name
  // to the rename, so that none leaves a name of ours behind; and whether Seal succeeded.
  UniqueFd fileSystem;
  std::optional<HeldInterrupts> held;
  bool sealed = false;
  std::string path;     // the destination's, for the reasons of failures
  Status leftBehind;    // a hidden second name of the file in place that could not be removed
};
