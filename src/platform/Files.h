// File operations in vornbek's own words, each written natively for POSIX and for Win32. They do one
// thing each and decide nothing: when to replace, when to write directly and how to undo is decided
// above this seam, in image/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileOffset.h"
#include "text/Text.h"
#include "platform/Status.h"

// What identifies a file while it exists: the same volume and file number mean the same file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Where a run's waits for other programs count from: a set's waits, for its folder's turn and for each
// file's lock, share one budget of two minutes counted from one start. A value of the platform's
// monotonic clock, opaque above this seam.
struct WaitStart {
  std::int64_t at = 0;
};
// Now, as the start of a run's waits.
WaitStart StartWaiting();

// Told once when a wait for another program has lasted about a second: who holds what is waited for,
// where the system tells it ("process 4242 ('flock')"), else empty.
using StillWaiting = std::function<void(const std::string& holder)>;

// What a destination is, read from its open handle.
struct FileFacts {
  enum class Kind {
    kMissing,  // no file by that name yet; the folder it would go in exists
    kRegular,  // a regular file
    kOther,    // a device, a pipe, a socket, a terminal: written as it is, never replaced
  };
  Kind kind = Kind::kMissing;
  FileIdentity identity;
  std::uint64_t links = 0;  // names the file has; more than 1 means hard links
  bool writable = true;     // false for a running program: it may be replaced, not written
};

// What a look at one name shows, enough to tell the file a set's record names from any other that
// took its name, and a destination from the same one changed since.
struct FileLook {
  FileFacts::Kind kind = FileFacts::Kind::kMissing;
  FileIdentity identity;
  std::uint64_t owner = 0;  // the owner's user number; 0 where the system has none to give (Windows)
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the last write, in nanoseconds since the system's epoch
  std::int64_t changed = 0;   // the last change of bytes or attributes; on Windows the last write
};

// What a replacement could not be given of the file it replaces; the rest it has exactly as the old
// file had it.
struct LostAttributes {
  bool owner = false;               // it now belongs to whoever ran the tool
  bool group = false;               // it has another group, which gets no permissions
  bool mode = false;                // some permission bits (set-user, set-group) could not be given
  bool accessList = false;          // the old access list, or the absence of one
  bool extendedAttributes = false;  // some extended attribute, or the absence of one
  bool inodeFlags = false;          // flags such as no-copy-on-write, compression or no-dump
  bool project = false;             // the project its disk use counts against
  bool attributes = false;          // Windows: hidden, system, archive, not indexed, and the creation time
  bool Any() const {
    return owner || group || mode || accessList || extendedAttributes || inodeFlags || project || attributes;
  }
};

// The source, opened once, for reading. Only a regular file opens.
class SourceFile {
 public:
  SourceFile();
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens the regular file at path, or the null device (/dev/null, NUL), the empty source a new file
  // is made from. Fails when it cannot be opened or is neither.
  Status Open(const WCHAR* path);
  bool IsOpen() const;
  // True for the null device: a source of no bytes, whose line makes a new file.
  bool IsEmptySource() const;
  // The file's full size when it was opened, never cut to 32 bits.
  std::uint64_t Size() const;
  FileIdentity Identity() const;
  // The path it was opened by, as the reasons of failures name it.
  std::string Name() const;
  // Reads up to count bytes at offset into buffer; *got tells how many came, fewer only at the end
  // of the file. Fails on a read error.
  Status ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got);
  // Closes the file early: Windows renames nothing over a file that is still open.
  void Close();
  // Takes the file's size and times for Unchanged, then waits until any later write would change
  // them: a write within the same tick of the system's clock could otherwise leave them as they
  // are. The wait is a tick at most, or what the file system's coarse times take.
  void WatchForChanges();
  // Fails when the file changed since WatchForChanges: its name leads to another file now, or its
  // size or times moved, as a write by another program makes them.
  Status Unchanged() const;

  // What the platform holds for the file: its handles and what it learnt of them. Defined in the
  // platform's internal header, for its other operations (the new file works on the source's and
  // the destination's handles); elsewhere an incomplete type.
  struct Native;
  Native& Handles() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// The destination, opened as a shell redirect would open it, without creating or truncating it:
// the system follows links, applies permissions and reports loops. Everything else is learnt from
// the handle, not from the path's text.
class DestinationFile {
 public:
  DestinationFile();
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  // Opens path. Fails when it cannot be written or replaced at all (a folder, a missing folder, a
  // file we may not write, a loop of links).
  Status Open(const WCHAR* path);
  const FileFacts& Facts() const;

  // For a regular destination: waits for an exclusive lock that other runs of vornbek respect, held
  // until the object is destroyed. The name may have been given a new file while we waited; then the
  // new one is opened and locked instead. When another program has held the lock for about a
  // second, stillWaiting (if set) is called once. Fails when no lock can be had, and after two minutes
  // of waiting, since others than vornbek may hold it (on Linux anyone who may read the file, on
  // Windows anyone who learns its identity), with a reason that names the holder where the system
  // tells. The two minutes count from since where it is given (a set's waits share them: once they
  // are spent, the lock is tried once and not waited for), else from the call.
  Status Lock(const StillWaiting& stillWaiting = nullptr, const WaitStart* since = nullptr);
  // Succeeds when the name still leads to the file that was opened, with every size and time a
  // write changes as it was after Lock; for a missing destination, when the name is still free
  // (through the same links, when it was reached through a link to nothing).
  Status Unchanged() const;

  // Writing directly. For kOther the offset is ignored and bytes go out in order.
  Status WriteAt(FileOffset offset, const void* data, std::uint32_t count);
  // Claims the disk blocks for length bytes without changing the size. Fails when the room cannot
  // be had; *unsupported is set when the file system cannot claim room at all.
  Status Reserve(FileOffset length, bool* unsupported);
  // Gives back whatever Reserve claimed past the file's end.
  void GiveBackRoom();
  // Sets the file's length; bytes past the old end read as zero.
  Status SetLength(FileOffset length);
  // Flushes what was written to the disk (a no-op for what has no disk). The file still takes
  // writes after it: those that put the old bytes back when a later step fails.
  Status Flush();
  // Closes the file once a direct write is done: a failed close of a file that was written is a
  // failed write. Nothing is written after it; the lock may go with it.
  Status Close();

  // What the platform holds for the file: its handles and what it learnt of them. Defined in the
  // platform's internal header, for its other operations (the new file works on the source's and
  // the destination's handles); elsewhere an incomplete type.
  struct Native;
  Native& Handles() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// A new file in the destination's folder that nobody sees until PutInPlace; if the process ends
// before that, by any means the system allows, it vanishes (a kill may leave it where the system has
// no anonymous files; see docs/guarantees.md).
class NewFile {
 public:
  enum class Made {
    kMade,
    kRefused,  // the folder takes no new file here (permissions, an immutable or a sticky folder)
    kFailed,   // any other failure
  };

  NewFile();
  ~NewFile();  // removes the file unless it was put in place
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes the file. It gets the destination's inode flags and project at once, while it is empty:
  // some file systems take a flag such as no-copy-on-write only then. For a missing destination it
  // gets the permission bits of source, less the umask, as a copy would, never a set-user or
  // set-group bit. *why, when given, receives the reason for anything but kMade.
  Made Create(const DestinationFile& destination, const SourceFile& source, Status* why = nullptr);

  Status WriteAt(FileOffset offset, const void* data, std::uint32_t count);
  Status ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got);
  // Makes the file a copy of the source that shares its blocks, where the file system can. False
  // when it cannot; the file is then still empty.
  bool CloneFrom(const SourceFile& source);
  // The file's current length.
  std::uint64_t Length() const;
  Status SetLength(FileOffset length);
  // Starts writing the given range to disk without waiting, so that the final flush has less to do.
  void StartWriteback(FileOffset offset, FileOffset count);
  // Makes the file the destination's in all but its bytes: owner and group (the group alone when the
  // owner cannot be given), permission bits, access list, extended attributes, inode flags and
  // project, and takes away what the folder passed on that the destination did not have. For a
  // missing destination, what a plain create would have given. Returns what could not be given.
  LostAttributes KeepAttributesOf(const DestinationFile& destination);
  // Flushes the file to disk: done before the last look at the destination, so that nothing it
  // waits for falls between that look and PutInPlace.
  Status Flush();
  // Puts the file, flushed if Flush was not called, in place of the destination under the
  // destination's name, then flushes the folder: Seal, then Commit. Fails, with the destination
  // untouched, when any of that fails.
  Status PutInPlace(const DestinationFile& destination);
  // The first step of PutInPlace: flushes the file if Flush was not called, and closes it, the close
  // checked. Nobody sees it yet, and it still vanishes with the object.
  Status Seal(const DestinationFile& destination);
  // The second step, after Seal: renames the file over the destination (for a missing one, links
  // it in under the name, never over a file that took the name meanwhile), then flushes the folder.
  // Fails, with the destination untouched, when the rename fails; after the rename, when the folder
  // cannot be flushed.
  Status Commit(const DestinationFile& destination);

  // For a set of files put in place together: the hidden name the file waits under in the
  // destination's folder from Seal on, known before Seal so that a record can name it first; and,
  // after Seal, FlushName makes the name survive a crash by flushing the folder.
  std::string WaitingName();
  Status FlushName(const DestinationFile& destination);
  // After Seal: leaves the file under its hidden name when the object goes, for a set's record that
  // names it, so that a later run can put it in place.
  void KeepWaiting();
  // Before Seal: what the file is (its identity, owner and length), for a set's record to name.
  Status Look(FileLook* look) const;
  // After a Commit that linked a new destination in: the failure to remove the hidden name it was
  // linked from, which is left as a second name of the file (success when there is none).
  const Status& LeftBehind() const;

  // What the platform holds for the file, defined in the platform's internal header.
  struct Native;
  Native& Handles() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// True when two opened destinations are one: the same file, or for missing ones the same name in
// the same folder.
bool SameDestination(const DestinationFile& a, const DestinationFile& b);

// A set's record: a small file that says which new files wait to be put in place, kept in a
// destination's folder under a name the caller gives. Written whole or not at all: a new file,
// flushed, renamed over the old record, the folder flushed.
Status WriteRecord(const DestinationFile& beside, const std::string& name, const std::string& bytes);
// Waits for the set's turn on the folder its record goes in, so that two runs of one set, whose new
// destinations have no lock of their own, take turns; held to the end of the process. A folder on a
// file system without locks has no turn to take; one that cannot be opened fails unless beside is a
// regular file, whose own lock the set holds to its end. After about a second of waiting, stillWaiting
// (if set) is called once; fails once two minutes have passed since since (else since the call),
// naming the holder where the system tells it.
Status TakeSetTurn(const DestinationFile& beside, const StillWaiting& stillWaiting = nullptr,
                   const WaitStart* since = nullptr);
// Reads the record; *found is false when there is none. A record larger than limit is refused, and
// so is one that this user did not write alone (another owner, or one others may write).
Status ReadRecord(const DestinationFile& beside, const std::string& name, std::size_t limit, std::string* bytes,
                  bool* found);
// Removes the record, and flushes its folder.
Status RemoveRecord(const DestinationFile& beside, const std::string& name);
// True when name has the form of a hidden name that NewFile gives: only such a name is taken from a
// record.
bool IsWaitingName(const std::string& name);
// Looks at a name in the destination's folder (a hidden name of ours: one IsWaitingName accepts), a
// link itself rather than what it leads to. A name that is not there looks kMissing.
Status LookBeside(const DestinationFile& destination, const std::string& name, FileLook* look);
// Looks at the destination's name as it is now, a link itself rather than what it leads to.
Status LookAtDestination(const DestinationFile& destination, FileLook* look);
// Renames the file waiting under hidden over the destination's name in one step.
Status RenameWaitingOver(const DestinationFile& destination, const std::string& hidden);
// Gives the file waiting under hidden the destination's name, never over a file that took the name
// meanwhile. The hidden name may stay as a second name (POSIX), for RemoveBeside.
Status LinkWaitingIn(const DestinationFile& destination, const std::string& hidden);
// Removes a name in the destination's folder; one that is not there is no failure.
Status RemoveBeside(const DestinationFile& destination, const std::string& name);
// Makes the names in the destination's folder survive a crash.
Status FlushFolderOf(const DestinationFile& destination);
// Removes the hidden names of ours that are second names of the destination's file, which a run
// cut short, or one that could not remove them, left: only where the file has more than one name.
void RemoveHiddenNamesOf(const DestinationFile& destination);

// Lets the process hold count files open at once where the system allows more than it gives by
// default (on Linux the soft limit is raised toward the hard one). False when it cannot.
bool MakeRoomForOpenFiles(std::size_t count);

// Appends the text of a file's UTF-8 bytes to out, as the system holds names: on POSIX a byte that is
// not UTF-8 becomes the code unit that names the same byte, as in arguments; on Windows, where such a
// byte names no file, a NUL, which no name holds.
void AppendTextFromUtf8(Text& out, std::string_view bytes);

// The same two steps on every system; a set of files would seal each, then commit each.
inline Status NewFile::PutInPlace(const DestinationFile& destination) {
  const Status sealed = Seal(destination);
  if (!sealed) return sealed;
  return Commit(destination);
}

// True for a character that separates the parts of a path on this system: '/' on POSIX, where a
// backslash is part of a name; '/' and '\' on Windows.
bool IsPathSeparator(WCHAR c);
// True for a path that starts in the folder the program runs in: "a/b.bin", not "/a/b.bin" (nor, on
// Windows, "\\server\share\b.bin", "\b.bin", "C:\b.bin" or "C:b.bin", which start at a share,
// a drive's root, or a drive's own folder).
bool StartsInCurrentFolder(const WCHAR* path);
// True for a path that starts in the folder the program runs in and stays inside it: no part of it
// is "..", and none that exists is a link (or, on Windows, another reparse point). "out/a.bin" where
// out is a folder, not "../a.bin" nor "link/a.bin" where link leads elsewhere; false where a part
// cannot be looked at.
bool StaysInCurrentFolder(const WCHAR* path);

// One entry of a folder as its listing shows it: a link is a link, whatever it leads to.
struct FolderEntry {
  enum class Kind {
    kRegular,  // a regular file
    kFolder,   // a folder
    kLink,     // a symbolic link (on Windows any name-surrogate reparse point: a junction too)
    kOther,    // a device, a pipe, a socket
  };
  Text name;
  Kind kind = Kind::kOther;
  FileIdentity identity;  // all zero where the system does not tell
  FileOffset size = 0;    // a regular file's size as listed
  // For a link or a special file, what makes two of them alike: the link's target, or the kind of
  // special file and a device's number. Empty where the system does not tell; two such are never
  // taken as alike.
  std::string likeness;
};

// True when path leads to a folder, through links.
bool IsFolder(const WCHAR* path);

// Which folder the program runs in, where relative paths start; all zero where it cannot be told.
FileIdentity CurrentFolder();

// Lists the folder at path, "." and ".." left out, in no particular order, and says in *identity
// which folder it listed (all zero where the system does not tell). A link among the entries is
// listed as one and not followed. Fails when the folder cannot be opened or read.
Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity);
