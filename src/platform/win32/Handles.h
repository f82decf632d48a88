// What the file operations on Windows share: the state each file object holds (its Native), a run's
// turn on a file, and the helpers that more than one of them calls. Internal to src/platform/win32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/win32/ScopedHandle.h"
#include "text/Hex.h"
#include "text/PathParts.h"

#ifdef VORNBEK_TEST_HOOKS
// The testing build of the platform layer (vornbek-hooked.exe) fails the calls named in the
// environment variable VORNBEK_FAIL_FOR_TESTING, a list such as "new-file,close": "new-file" (a new
// file beside the destination, refused as by a folder that takes none), "close" (the destination's
// close after a direct write), "attributes" (the old file's attributes and creation time given to the
// new one), "access-list" (its access list given) and "set-turn" (a set's turn on its folder, refused
// as a name that another program took for an object of another kind would refuse it). Two more stand
// for another program and for a clock: "hold-turn" (the run keeps its turn on the destination, once it
// has it, until it is ended) and "short-turn-wait" (a run, or a set in all, waits one second for its
// turns, not two minutes). The program itself has no such thing.
inline bool InjectedFailure(const char* call) {
  char names[256] = {};
  const DWORD length = GetEnvironmentVariableA("VORNBEK_FAIL_FOR_TESTING", names, sizeof names);
  if (length == 0 || length >= sizeof names) return false;
  const std::string list = std::string(",") + names + ",";
  return list.find(std::string(",") + call + ",") != std::string::npos;
}
#else
inline constexpr bool InjectedFailure(const char*) { return false; }
#endif

// How long a run waits for its turn on a destination, or a set for its turn on its record's folder
// and on each of its files in all, in milliseconds.
constexpr ULONGLONG kTurnWaitMs = 120 * 1000;
// When a wait for a turn ends (GetTickCount64's count): kTurnWaitMs after since, where a set's waits
// share one start, else after now. The test build's "short-turn-wait" makes it a second.
inline ULONGLONG TurnDeadline(const WaitStart* since) {
  const ULONGLONG start = since != nullptr ? static_cast<ULONGLONG>(since->at) : GetTickCount64();
  return start + (InjectedFailure("short-turn-wait") ? 1000 : kTurnWaitMs);
}
// Why a wait for a turn that ran out failed: a run's wait of its own, or the set's shared one.
inline std::string TurnWaitedOut(const WaitStart* since) {
  const std::string seconds = std::to_string(kTurnWaitMs / 1000);
  return since != nullptr ? "another program holds its turn, and the set has waited " + seconds + " seconds in all"
                          : "another program has held its turn for " + seconds + " seconds";
}

// One read or write call moves at most this much.
constexpr std::uint32_t kPiece = 4u << 20;

// The source and the destination may be one file, open twice, and the file may be replaced while
// both are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Handles.cpp: reads and writes in pieces, a handle's length and delete mark, the text of reasons.
// The UTF-8 form of text, for the reasons of failures.
std::string Utf8(const std::wstring& text);
// Runs body, an operation on file; on failure, the reason is the system's last error.
template <typename Body>
Status Outcome(const char* operation, const std::wstring& file, Body body) {
  if (body()) return {};
  return Status::Failed(operation, static_cast<int>(GetLastError()), Utf8(file));
}
// The 64-bit number of two 32-bit halves.
inline std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }
// A file time as nanoseconds since 1970, the epoch the rest of the program counts from.
inline std::int64_t NanosecondsOf(const FILETIME& time) {
  constexpr std::int64_t kTicksBefore1970 = 116444736000000000;  // 100-ns ticks from 1601 to 1970
  return (static_cast<std::int64_t>(Join(time.dwHighDateTime, time.dwLowDateTime)) - kTicksBefore1970) * 100;
}
// The file that information describes: its volume and file number.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow)};
}
// What information shows of a file of the given kind, as a set's record says what a file is: a Windows
// file has no owner number, and its last write stands for its change time too.
inline FileLook LookOf(const BY_HANDLE_FILE_INFORMATION& info, FileFacts::Kind kind) {
  FileLook look;
  look.kind = kind;
  look.identity = IdentityOf(info);
  look.links = info.nNumberOfLinks;
  look.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  look.modified = NanosecondsOf(info.ftLastWriteTime);
  look.changed = look.modified;
  return look;
}
// Reads up to count bytes at offset, in pieces; *got tells how many came before the end of the file.
bool ReadPieces(HANDLE file, FileOffset offset, void* buffer, std::uint32_t count,
                std::uint32_t* got);
// Writes all count bytes, in pieces: at offset, or in order where offset is null (a device or a
// pipe has no offsets).
bool WritePieces(HANDLE file, const FileOffset* offset, const void* data, std::uint32_t count);
// Sets the file's length; bytes past the old end read as zero.
bool SetEndOfFileAt(HANDLE file, FileOffset length);
// Marks the file to go with its last handle, or takes the mark off.
bool SetDeleteMark(HANDLE file, bool marked);

// Paths.cpp: full and extended names of any length, the name a handle goes by, where a name leads.
// Returns the full path of path as GetFullPathNameW resolves it ("C:name" against the current folder
// of drive C), of any length; empty when it cannot be resolved. A verbatim path is already full.
std::wstring FullPath(const WCHAR* path);
// Returns the form of a full path that reaches any length: "\\?\C:\folder\name" or
// "\\?\UNC\server\share\name". Paths already verbatim or in the device namespace stay as they are.
std::wstring ExtendedPath(const std::wstring& full);
// The name to open path by: as given while it is short, the extended full path when it is long.
std::wstring OpenName(const WCHAR* path, const std::wstring& full);
// True for the separator of a full name: a backslash alone, since in a verbatim name ("\\?\...") a
// slash is no separator.
inline bool IsFullNameSeparator(wchar_t c) { return c == L'\\'; }
// The folder part of a full name, with its trailing separator; empty when it has none.
std::wstring FolderOf(const std::wstring& name);
// The name the handle's file goes by, following links: "\\?\C:\..." or "\\?\UNC\...". Empty
// when the system cannot tell.
std::wstring FinalName(HANDLE file);
// A disk handle opened by a device name alone ("\\.\C:", "\\.\PhysicalDrive0") is a volume or a
// disk, not a file in a folder: it is written as it is.
bool NamesWholeDevice(const std::wstring& name);
// True when name leads to the file with identity, still size bytes long, last written at lastWrite.
bool NameLeadsTo(const std::wstring& name, const FileIdentity& identity, std::uint64_t size,
                 const FILETIME& lastWrite);

// Folders.cpp: a folder's flush, for a rename and for a set's record.
// Makes a finished rename survive a crash where the file system keeps folder changes in its cache.
// Not every file system lets a folder be flushed; the rename stands either way.
void FlushFolder(const std::wstring& folder);

// NewFile.cpp: the last steps of a replacement, for a new file and for one a set's record names.
// Renames the file at from over the destination's name in one step, after closing the destination's
// handle; a moment in which another program holds it open is waited out while the name still leads
// to the file that was locked. False, with the system's last error, when the rename fails.
bool RenameOver(const std::wstring& from, DestinationFile::Native& d);

// Times.cpp: the wait until a write is sure to change a file's time.
// Where the file system keeps whole seconds (FAT keeps two), a write later in the step the file was
// last changed in would not change its time, and the check before the commit could not see it: let
// that step pass first. A time still to come needs no wait.
void WaitOutCoarseTime(const FILETIME& lastWrite);

// A run's turn on one file among the runs of vornbek: a mutex named after the file's identity, so
// that every name and link of the file leads to the same turn. Unlike a lock on the file itself it
// needs no handle to the file while it is waited for, and Windows renames nothing over a file that
// any handle holds open: a waiting run must not keep the run before it from putting its file in
// place. A run that ended without giving its turn back leaves the mutex abandoned, and the next run
// has the turn all the same.
class Turn {
 public:
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { Release(); }

  // Waits until this run has the turn on the file with identity, giving back any turn it had on
  // another, but not past deadline (GetTickCount64's count): a deadline already past leaves one try.
  // stillWaiting, if set, is called once when another run has had the turn for about a second, with
  // no holder: no one can tell who holds a mutex. False when no turn can be had, with ERROR_TIMEOUT
  // when the deadline passed.
  bool Take(const FileIdentity& identity, const StillWaiting& stillWaiting, ULONGLONG deadline);

  // Gives the turn back to the next run, if this one had it.
  void Release();

 private:
  ScopedHandle mutex_;
  bool held_ = false;
};

struct SourceFile::Native {
  std::wstring path;  // as given, for the reasons of failures
  ScopedHandle file;
  std::uint64_t size = 0;
  FileIdentity identity;
  FILETIME lastWrite{};         // as WatchForChanges looked at it
  std::uint64_t watchedSize = 0;  // likewise
  bool empty = false;             // the null device: an empty source, whose times say nothing
};

struct DestinationFile::Native {
  std::wstring given;   // the path as it came, opened again when the name gets a new file
  std::wstring name;    // the full name in its extended form; for a link, the name of its target
  std::wstring folder;  // where a new file goes, with the trailing separator
  ScopedHandle file;
  FileFacts facts;
  FILETIME lastWrite{};  // with size, what Unchanged compares
  std::uint64_t size = 0;
  Turn turn;             // this run's turn on the file, from Lock on
  bool locking = false;  // Open called by Lock, which keeps the handle: a regular file's comes with its turn
};

struct NewFile::Native {
  // While the file exists, Ctrl-C and Ctrl-Break only ask the writer to stop: it removes the file
  // and ends the run between pieces. A request still pending when the file is gone ends the process.
  std::optional<HeldInterrupts> held;
  std::wstring name;
  ScopedHandle file;
  bool marked = false;  // marked for deletion: the file goes with its last handle, however we end
  bool sealed = false;  // flushed and closed, ready to be put in place
  bool placed = false;  // put in place of the destination
  bool kept = false;    // left under its hidden name for a set's record to name
  std::wstring path;    // the destination's, as given, for the reasons of failures
};
