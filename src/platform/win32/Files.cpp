// The file operations over the Win32 file interface: the source, the destination, the new file that
// replaces it, and the names they go by, of any length.
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/Platform.h"
#include "text/Hex.h"
#include "text/PathParts.h"
#include "text/Utf8.h"

#include <aclapi.h>
#include <ntsecapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

#ifdef VORNBEK_TEST_HOOKS
// The testing build of the platform layer (vornbek-hooked.exe) fails the calls named in the
// environment variable VORNBEK_FAIL_FOR_TESTING, a list such as "new-file,close": "new-file" (a new
// file beside the destination, refused as by a folder that takes none), "close" (the destination's
// close after a direct write), "attributes" (the old file's attributes and creation time given to the
// new one) and "access-list" (its access list given). The program itself has no such thing.
bool InjectedFailure(const char* call) {
  char names[256] = {};
  const DWORD length = GetEnvironmentVariableA("VORNBEK_FAIL_FOR_TESTING", names, sizeof names);
  if (length == 0 || length >= sizeof names) return false;
  const std::string list = std::string(",") + names + ",";
  return list.find(std::string(",") + call + ",") != std::string::npos;
}
#else
constexpr bool InjectedFailure(const char*) { return false; }
#endif

// One read or write call moves at most this much.
constexpr std::uint32_t kPiece = 4u << 20;

// The source and the destination may be one file, open twice, and the file may be replaced while
// both are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle when it goes out of scope; Close reports whether the close went well.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool Close() {
    if (!valid()) return true;
    const bool closed = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The UTF-8 form of text, for the reasons of failures.
std::string Utf8(const std::wstring& text) { return Utf16ToUtf8(text.c_str(), text.size()); }

// Runs body, an operation on file; on failure, the reason is the system's last error.
template <typename Body>
Status Outcome(const char* operation, const std::wstring& file, Body body) {
  if (body()) return {};
  return Status::Failed(operation, static_cast<int>(GetLastError()), Utf8(file));
}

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
  // another; stillWaiting, if set, is called once when another run has had the turn for about a
  // second. False when no turn can be had.
  bool Take(const FileIdentity& identity, const std::function<void()>& stillWaiting) {
    Release();
    std::wstring name = L"vornbek-";
    AppendHexDigits(name, identity.volume, 16, HexCase::kLower);
    name += L'-';
    AppendHexDigits(name, identity.file, 16, HexCase::kLower);
    // Runs in every session take turns where they can; where the global name belongs to another
    // user, whose mutex we may not wait for, at least the runs of this session do. A file replaced
    // meanwhile still fails the check before the rename.
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
      mutex_.Reset(CreateMutexExW(/*lpMutexAttributes=*/nullptr, (space + name).c_str(),
                                  /*dwFlags=*/0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
      if (mutex_.valid()) break;
    }
    if (!mutex_.valid()) return false;
    DWORD waited = WaitForSingleObject(mutex_.get(), stillWaiting ? 1000 : INFINITE);
    if (waited == WAIT_TIMEOUT) {
      stillWaiting();
      waited = WaitForSingleObject(mutex_.get(), INFINITE);
    }
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (!held_) mutex_.Close();
    return held_;
  }

  // Gives the turn back to the next run, if this one had it.
  void Release() {
    if (held_) ReleaseMutex(mutex_.get());
    held_ = false;
    mutex_.Close();
  }

 private:
  ScopedHandle mutex_;
  bool held_ = false;
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A verbatim path ("\\?\"): Windows takes it as it stands, with no "." or ".." folded.
bool IsVerbatim(const std::wstring& path) {
  return StartsWith(path, LR"(\\?\)") || StartsWith(path, LR"(\??\)");
}

// A verbatim path, or one in the device namespace ("\\.\pipe\name", "\\.\C:"), which no prefix
// may be put before.
bool IsVerbatimOrDevice(const std::wstring& path) {
  return IsVerbatim(path) || StartsWith(path, LR"(\\.\)");
}

// Returns the full path of path as GetFullPathNameW resolves it ("C:name" against the current folder
// of drive C), of any length; empty when it cannot be resolved. A verbatim path is already full.
std::wstring FullPath(const WCHAR* path) {
  if (IsVerbatim(path)) return path;
  std::wstring full;
  DWORD room = GetFullPathNameW(path, /*nBufferLength=*/0, /*lpBuffer=*/nullptr,
                                /*lpFilePart=*/nullptr);
  while (room != 0) {
    full.resize(room);
    const DWORD length = GetFullPathNameW(path, room, full.data(), /*lpFilePart=*/nullptr);
    if (length < room) {
      full.resize(length);
      return full;
    }
    room = length;  // the current folder changed meanwhile and the path grew
  }
  return {};
}

// Returns the form of a full path that reaches any length: "\\?\C:\folder\name" or
// "\\?\UNC\server\share\name". Paths already verbatim or in the device namespace stay as they are.
std::wstring ExtendedPath(const std::wstring& full) {
  if (IsVerbatimOrDevice(full)) return full;
  if (StartsWith(full, LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  return full;
}

// Full paths from this long on are opened in their extended form; shorter ones as they were given,
// so that names Windows treats specially (CON, CONOUT$, NUL) keep their meaning.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The name to open path by: as given while it is short, the extended full path when it is long.
std::wstring OpenName(const WCHAR* path, const std::wstring& full) {
  if (IsVerbatimOrDevice(path) || full.empty() || full.size() < kLongPath) return path;
  return ExtendedPath(full);
}

// The folder part of a full name, with its trailing separator; empty when it has none. A full name
// separates with backslashes alone: in a verbatim name ("\\?\...") a slash is no separator.
std::wstring FolderOf(const std::wstring& name) {
  return name.substr(0, LastPathPartStart(name, [](wchar_t c) { return c == L'\\'; }));
}

// The name the handle's file goes by, following links: "\\?\C:\..." or "\\?\UNC\...". Empty
// when the system cannot tell.
std::wstring FinalName(HANDLE file) {
  constexpr DWORD kLongestPath = 32768;
  std::wstring name;
  DWORD room = MAX_PATH;
  while (room <= 2 * kLongestPath) {
    name.resize(room);
    const DWORD length = GetFinalPathNameByHandleW(file, name.data(), room,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      // Wine answers a long name that does not fit with ERROR_MORE_DATA, not the room it needs.
      if (GetLastError() != ERROR_MORE_DATA) return {};
      room *= 2;
    } else if (length < room) {
      name.resize(length);
      return name;
    } else {
      room = length;  // the room it needs, with the terminating zero
    }
  }
  return {};
}

OVERLAPPED At(FileOffset offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow)};
}

// Reads up to count bytes at offset, in pieces; *got tells how many came before the end of the file.
bool ReadPieces(HANDLE file, FileOffset offset, void* buffer, std::uint32_t count,
                std::uint32_t* got) {
  auto* bytes = static_cast<BYTE*>(buffer);
  std::uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    OVERLAPPED at = At(offset + done);
    DWORD read = 0;
    if (!ReadFile(file, bytes + done, std::min(count - done, kPiece), &read, &at)) {
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
    if (read == 0) break;
    done += read;
  }
  if (got != nullptr) *got = done;
  return ok;
}

// Writes all count bytes, in pieces: at offset, or in order where offset is null (a device or a
// pipe has no offsets).
bool WritePieces(HANDLE file, const FileOffset* offset, const void* data, std::uint32_t count) {
  const auto* bytes = static_cast<const BYTE*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    if (offset != nullptr) at = At(*offset + done);
    DWORD written = 0;
    if (!WriteFile(file, bytes + done, std::min(count - done, kPiece), &written,
                   offset != nullptr ? &at : nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool SetEndOfFileAt(HANDLE file, FileOffset length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

bool SetDeleteMark(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         FALSE;
}

// Opens the file that name leads to now, only to learn what it is.
bool InformationByName(const std::wstring& name, BY_HANDLE_FILE_INFORMATION* info) {
  ScopedHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), info);
}

// True when name leads to the file with identity, still size bytes long, last written at lastWrite.
bool NameLeadsTo(const std::wstring& name, const FileIdentity& identity, std::uint64_t size,
                 const FILETIME& lastWrite) {
  BY_HANDLE_FILE_INFORMATION named;
  return InformationByName(name, &named) && IdentityOf(named) == identity &&
         Join(named.nFileSizeHigh, named.nFileSizeLow) == size &&
         CompareFileTime(&named.ftLastWriteTime, &lastWrite) == 0;
}

// A name of our own for a new file: nobody else makes one like it, and a guess cannot find it.
std::wstring NewFileName() {
  std::uint64_t bits = 0;
  if (!RtlGenRandom(&bits, sizeof bits)) {
    static std::atomic<std::uint32_t> counter{0};
    bits = (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64() ^
           (std::uint64_t{counter.fetch_add(1) + 1} * 0x9E3779B97F4A7C15ull);
  }
  std::wstring name = L".vornbek-";
  AppendHexDigits(name, bits, 16, HexCase::kLower);
  return name + L".tmp";
}

// The access list of file, and whether it is protected from inheritance; descriptor holds them and
// is the caller's to free with LocalFree. False when they cannot be read.
bool ReadAccessList(HANDLE file, PACL* list, bool* protectedList, PSECURITY_DESCRIPTOR* descriptor) {
  *descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, /*ppsidOwner=*/nullptr,
                      /*ppsidGroup=*/nullptr, list, /*ppSacl=*/nullptr, descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(*descriptor, &control, &revision)) {
    LocalFree(*descriptor);
    *descriptor = nullptr;
    return false;
  }
  *protectedList = (control & SE_DACL_PROTECTED) != 0;
  return true;
}

bool SameAccessList(const ACL* a, bool aProtected, const ACL* b, bool bProtected) {
  if (aProtected != bProtected || (a == nullptr) != (b == nullptr)) return false;
  return a == nullptr || (a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0);
}

// Gives the file named to the access list of the file named from: explicit entries as they are,
// inherited ones from to's own folder. True when to has that list: given, or already its own, as a
// file made in the same folder often has. False when it could not be read or given. The file named
// to may be open with no sharing: a handle that asks only for READ_CONTROL and WRITE_DAC is not held
// to a share mode.
bool CopyAccessList(const std::wstring& from, const std::wstring& to) {
  if (InjectedFailure("access-list")) return false;
  ScopedHandle source(CreateFileW(from.c_str(), READ_CONTROL, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  ScopedHandle target(CreateFileW(to.c_str(), READ_CONTROL | WRITE_DAC, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  if (!source.valid() || !target.valid()) return false;
  PACL list = nullptr;
  bool protectedList = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ReadAccessList(source.get(), &list, &protectedList, &descriptor)) return false;
  PACL had = nullptr;
  bool hadProtected = false;
  PSECURITY_DESCRIPTOR hadDescriptor = nullptr;
  bool copied = ReadAccessList(target.get(), &had, &hadProtected, &hadDescriptor) &&
                SameAccessList(list, protectedList, had, hadProtected);
  LocalFree(hadDescriptor);
  if (!copied) {
    // Set only where it differs: a list set is merged anew with what the folder passes on, and Wine
    // turns it into mode bits of its own. SetSecurityInfo reads the list it merges into, so the handle
    // asks for READ_CONTROL too; with WRITE_DAC alone it is refused.
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        (protectedList ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    copied = SetSecurityInfo(target.get(), SE_FILE_OBJECT, which, /*psidOwner=*/nullptr,
                             /*psidGroup=*/nullptr, list, /*pSacl=*/nullptr) == ERROR_SUCCESS;
  }
  LocalFree(descriptor);
  return copied;
}

// Makes a finished rename survive a crash where the file system keeps folder changes in its cache.
// Not every file system lets a folder be flushed; the rename stands either way.
void FlushFolder(const std::wstring& folder) {
  ScopedHandle handle(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  if (handle.valid()) FlushFileBuffers(handle.get());
}

// A disk handle opened by a device name alone ("\\.\C:", "\\.\PhysicalDrive0") is a volume or a
// disk, not a file in a folder: it is written as it is.
bool NamesWholeDevice(const std::wstring& name) {
  return IsVerbatimOrDevice(name) && name.find(L'\\', 4) == std::wstring::npos;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// The source.

struct SourceFile::Native {
  std::wstring path;  // as given, for the reasons of failures
  ScopedHandle file;
  std::uint64_t size = 0;
  FileIdentity identity;
  FILETIME lastWrite{};         // as WatchForChanges looked at it
  std::uint64_t watchedSize = 0;  // likewise
};

SourceFile::SourceFile() : native_(std::make_unique<Native>()) {}
SourceFile::~SourceFile() = default;

Status SourceFile::Open(const WCHAR* path) {
  native_->path = path;
  return Outcome("open", native_->path, [&]() -> bool {
    native_->file.Reset(CreateFileW(OpenName(path, FullPath(path)).c_str(), GENERIC_READ, kShareAll,
                                    /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, /*hTemplateFile=*/nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!native_->file.valid() || GetFileType(native_->file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(native_->file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      native_->file.Close();
      return false;
    }
    native_->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    native_->identity = IdentityOf(info);
    return true;
  });
}

std::uint64_t SourceFile::Size() const { return native_->size; }

FileIdentity SourceFile::Identity() const { return native_->identity; }

std::string SourceFile::Name() const { return Utf8(native_->path); }

bool SourceFile::IsOpen() const { return native_->file.valid(); }

void SourceFile::Close() { native_->file.Close(); }

Status SourceFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  return Outcome("read", native_->path, [&]() -> bool {
    if (!native_->file.valid()) return false;
    return ReadPieces(native_->file.get(), offset, buffer, count, got);
  });
}

// Where the file system keeps whole seconds (FAT keeps two), a write later in the step the file was
// last changed in would not change its time, and the check before the commit could not see it: let
// that step pass first. A time still to come needs no wait.
void WaitOutCoarseTime(const FILETIME& lastWrite) {
  constexpr std::uint64_t kSecond = 10000000;  // in the 100 ns units of a FILETIME
  const std::uint64_t changed = Join(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime);
  if (changed % kSecond != 0) return;
  const std::uint64_t step = changed % (2 * kSecond) == 0 ? 2 * kSecond : kSecond;
  for (;;) {
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const std::uint64_t now = Join(nowTime.dwHighDateTime, nowTime.dwLowDateTime);
    if (now < changed || now >= changed + step) return;
    Sleep(static_cast<DWORD>((changed + step - now) / 10000 + 1));
  }
}

void SourceFile::WatchForChanges() {
  Native& n = *native_;
  BY_HANDLE_FILE_INFORMATION info;
  if (!n.file.valid() || !GetFileInformationByHandle(n.file.get(), &info)) return;
  n.watchedSize = Join(info.nFileSizeHigh, info.nFileSizeLow);
  n.lastWrite = info.ftLastWriteTime;
  WaitOutCoarseTime(n.lastWrite);
}

Status SourceFile::Unchanged() const {
  const Native& n = *native_;
  BY_HANDLE_FILE_INFORMATION mine;
  if (n.file.valid() && GetFileInformationByHandle(n.file.get(), &mine) &&
      Join(mine.nFileSizeHigh, mine.nFileSizeLow) == n.watchedSize &&
      CompareFileTime(&mine.ftLastWriteTime, &n.lastWrite) == 0 &&
      NameLeadsTo(OpenName(n.path.c_str(), FullPath(n.path.c_str())), n.identity, n.watchedSize, n.lastWrite)) {
    return {};
  }
  return Status::Failed("read", "another program changed it while it was read", Utf8(n.path));
}

// -------------------------------------------------------------------------------------------------
// The destination.

struct DestinationFile::Native {
  std::wstring given;   // the path as it came, opened again when the name gets a new file
  std::wstring name;    // the full name in its extended form; for a link, the name of its target
  std::wstring folder;  // where a new file goes, with the trailing separator
  ScopedHandle file;
  FileFacts facts;
  FILETIME lastWrite{};  // with size, what Unchanged compares
  std::uint64_t size = 0;
  Turn turn;             // this run's turn on the file, from Lock on
};

DestinationFile::DestinationFile() : native_(std::make_unique<Native>()) {}

DestinationFile::~DestinationFile() {
  // The file first: the run whose turn comes next may replace it at once.
  native_->file.Close();
  native_->turn.Release();
}

Status DestinationFile::Open(const WCHAR* path) {
  return Outcome("open", std::wstring(path), [&]() -> bool {
    Native& n = *native_;
    n.file.Close();
    n.given = path;
    n.facts = FileFacts{};
    const std::wstring full = FullPath(path);
    if (full.empty()) return false;
    n.name = ExtendedPath(full);
    n.folder = FolderOf(n.name);

    // Write access tells at once whether the file may be written; a device or a pipe takes no more.
    n.file.Reset(CreateFileW(OpenName(path, full).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                             kShareAll, /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
    if (!n.file.valid()) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
      // No file by that name: the folder it would go in must be there.
      const DWORD folder = GetFileAttributesW(n.folder.c_str());
      if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
      n.facts.kind = FileFacts::Kind::kMissing;
      return true;
    }
    if (GetFileType(n.file.get()) != FILE_TYPE_DISK || NamesWholeDevice(n.name)) {
      n.facts.kind = FileFacts::Kind::kOther;
      n.folder.clear();
      return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(n.file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      // Whoever runs the tool, a file marked read-only is not replaced.
      n.file.Close();
      return false;
    }
    // The name the opened file goes by, links followed: a symbolic link's target is the file replaced,
    // and the link stays. Asked of the handle, not of the name's attributes: Wine shows a Unix symbolic
    // link as a plain file, and replacing the link by name there removes its target.
    std::wstring target = FinalName(n.file.get());
    const DWORD attributes = GetFileAttributesW(n.name.c_str());
    if (!target.empty() || (attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
      if (target.empty()) {
        n.file.Close();
        return false;
      }
      n.name = std::move(target);
      n.folder = FolderOf(n.name);
    } else {
      // The name as the folder spells it: a replacement through "FOO.TXT" or an 8.3 short name leaves
      // the name "foo.txt" as it was.
      WIN32_FIND_DATAW entry;
      const HANDLE search = FindFirstFileW(n.name.c_str(), &entry);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        n.name = n.folder + entry.cFileName;
      }
    }
    n.facts.kind = FileFacts::Kind::kRegular;
    n.facts.identity = IdentityOf(info);
    n.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    n.facts.links = info.nNumberOfLinks;
    n.lastWrite = info.ftLastWriteTime;
    return true;
  });
}

const FileFacts& DestinationFile::Facts() const { return native_->facts; }

Status DestinationFile::Lock(const std::function<void()>& stillWaiting) {
  return Outcome("lock", native_->given, [&]() -> bool {
    Native& n = *native_;
    bool told = false;  // whoever waits is told once, not once a pass
    const std::function<void()> tell = [&] {
      stillWaiting();
      told = true;
    };
    // Each pass waits for the turn on the file the name led to; the run that had it may have put a
    // new file under the name meanwhile, which is then the one to wait for. Every pass waits for
    // another run's whole write, so the bound is never reached in practice.
    for (int pass = 0; pass < 1000; ++pass) {
      // Nothing to lock yet, or nothing that a lock could protect: a device or a pipe.
      if (n.facts.kind != FileFacts::Kind::kRegular) {
        n.turn.Release();
        return true;
      }
      // No handle of ours stays open while we wait: the run that has the turn could not rename over
      // the file.
      const FileIdentity identity = n.facts.identity;
      n.file.Close();
      if (!n.turn.Take(identity, told || !stillWaiting ? nullptr : tell)) return false;
      // Opened again now that the turn is ours, so that the size and time Unchanged compares are the
      // ones left by the run before.
      const std::wstring given = n.given;
      if (!Open(given.c_str())) return false;
      if (n.facts.kind == FileFacts::Kind::kRegular && n.facts.identity == identity) {
        WaitOutCoarseTime(n.lastWrite);
        return true;
      }
    }
    return false;
  });
}

Status DestinationFile::Unchanged() const {
  const auto unchanged = [&]() -> bool {
    const Native& n = *native_;
    switch (n.facts.kind) {
      case FileFacts::Kind::kMissing:
        return GetFileAttributesW(n.name.c_str()) == INVALID_FILE_ATTRIBUTES &&
               GetLastError() == ERROR_FILE_NOT_FOUND;
      case FileFacts::Kind::kOther:
        return true;
      case FileFacts::Kind::kRegular:
        break;
    }
    return n.file.valid() && NameLeadsTo(n.name, n.facts.identity, n.size, n.lastWrite);
  };
  if (unchanged()) return {};
  return Status::Failed("replace", "another program changed it during the run", Utf8(native_->given));
}

Status DestinationFile::WriteAt(FileOffset offset, const void* data, std::uint32_t count) {
  return Outcome("write", native_->given, [&]() -> bool {
    const Native& n = *native_;
    if (!n.file.valid()) return false;
    const bool inOrder = n.facts.kind == FileFacts::Kind::kOther;
    return WritePieces(n.file.get(), inOrder ? nullptr : &offset, data, count);
  });
}

Status DestinationFile::Reserve(FileOffset length, bool* unsupported) {
  return Outcome("claim room for", native_->given, [&]() -> bool {
    *unsupported = false;
    const Native& n = *native_;
    if (n.facts.kind != FileFacts::Kind::kRegular || !n.file.valid()) {
      *unsupported = true;
      return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(n.file.get(), &size)) return false;
    // The blocks up to the end are had already; and an allocation below the end would cut the file.
    if (length <= static_cast<std::uint64_t>(size.QuadPart)) return true;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (SetFileInformationByHandle(n.file.get(), FileAllocationInfo, &allocation, sizeof allocation)) {
      return true;
    }
    const DWORD error = GetLastError();
    *unsupported = error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
                   error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  });
}

// Windows frees the allocation past the end of the file when its handle closes.
void DestinationFile::GiveBackRoom() {}

Status DestinationFile::SetLength(FileOffset length) {
  return Outcome("set the length of", native_->given, [&]() -> bool {
    const Native& n = *native_;
    return n.facts.kind == FileFacts::Kind::kRegular && n.file.valid() &&
           SetEndOfFileAt(n.file.get(), length);
  });
}

Status DestinationFile::Flush() {
  Native& n = *native_;
  // A device or a pipe has no disk.
  return Outcome("flush", n.given, [&]() -> bool {
    return n.file.valid() && (n.facts.kind == FileFacts::Kind::kOther || FlushFileBuffers(n.file.get()));
  });
}

Status DestinationFile::Close() {
  // Checked, not left to the destination's end. The run's turn on the file is not the handle's and
  // stays held until the object goes, as for every other destination.
  return Outcome("close", native_->given, [&]() -> bool {
    const bool closed = native_->file.Close();
    if (closed && InjectedFailure("close")) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    return closed;
  });
}

// -------------------------------------------------------------------------------------------------
// The new file.

struct NewFile::Native {
  // While the file exists, Ctrl-C and Ctrl-Break only ask the writer to stop: it removes the file
  // and ends the run between pieces. A request still pending when the file is gone ends the process.
  std::optional<HeldInterrupts> held;
  std::wstring name;
  ScopedHandle file;
  bool marked = false;  // marked for deletion: the file goes with its last handle, however we end
  bool placed = false;  // put in place of the destination
  std::wstring path;    // the destination's, as given, for the reasons of failures
};

NewFile::NewFile() : native_(std::make_unique<Native>()) {}

NewFile::~NewFile() {
  Native& n = *native_;
  if (!n.placed && !n.name.empty()) {
    n.file.Close();
    if (!n.marked) DeleteFileW(n.name.c_str());
  }
  n.held.reset();
}

NewFile::Made NewFile::Create(const DestinationFile& destination, const SourceFile& /*source*/, Status* why) {
  native_->path = destination.native_->given;
  const auto create = [&]() -> Made {
    Native& n = *native_;
    const DestinationFile::Native& d = *destination.native_;
    if (n.file.valid() || d.folder.empty() || d.facts.kind == FileFacts::Kind::kOther) {
      return Made::kFailed;
    }
    if (InjectedFailure("new-file")) {
      SetLastError(ERROR_ACCESS_DENIED);
      return Made::kRefused;
    }
    if (!n.held) n.held.emplace();
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::wstring name = d.folder + NewFileName();
      HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        n.held.reset();  // no file to remove: a Ctrl-C that came meanwhile ends the process now
        return error == ERROR_ACCESS_DENIED ? Made::kRefused : Made::kFailed;
      }
      n.file.Reset(file);
      n.name = std::move(name);
      // Where the mark cannot be set, the file is removed by name instead.
      n.marked = SetDeleteMark(file, true);
      return Made::kMade;
    }
    n.held.reset();
    return Made::kFailed;
  };
  const Made made = create();
  if (made != Made::kMade && why != nullptr) {
    *why = Status::Failed("make a new file beside", static_cast<int>(GetLastError()), Utf8(native_->path));
  }
  return made;
}

Status NewFile::WriteAt(FileOffset offset, const void* data, std::uint32_t count) {
  return Outcome("write a new file beside", native_->path, [&]() -> bool {
    return native_->file.valid() && WritePieces(native_->file.get(), &offset, data, count);
  });
}

Status NewFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  return Outcome("read a new file beside", native_->path, [&]() -> bool {
    return native_->file.valid() && ReadPieces(native_->file.get(), offset, buffer, count, got);
  });
}

// Block cloning exists only on ReFS, for cluster-aligned ranges; a copy is written instead.
bool NewFile::CloneFrom(const SourceFile& /*source*/) { return false; }

std::uint64_t NewFile::Length() const {
  LARGE_INTEGER size;
  if (!native_->file.valid() || !GetFileSizeEx(native_->file.get(), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status NewFile::SetLength(FileOffset length) {
  return Outcome("set the length of a new file beside", native_->path, [&]() -> bool {
    return native_->file.valid() && SetEndOfFileAt(native_->file.get(), length);
  });
}

// Windows has no call that starts a range's writeback without waiting for it.
void NewFile::StartWriteback(FileOffset /*offset*/, FileOffset /*count*/) {}

LostAttributes NewFile::KeepAttributesOf(const DestinationFile& destination) {
  Native& n = *native_;
  const DestinationFile::Native& d = *destination.native_;
  LostAttributes lost;
  // A new destination gets what a plain create gives: the folder's inherited access list and the
  // archive attribute.
  if (!n.file.valid() || d.facts.kind != FileFacts::Kind::kRegular || !d.file.valid()) return lost;
  BY_HANDLE_FILE_INFORMATION info;
  if (InjectedFailure("attributes") || !GetFileInformationByHandle(d.file.get(), &info)) {
    lost.attributes = true;
  } else {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = info.dwFileAttributes & kKept;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    lost.attributes = !SetFileInformationByHandle(n.file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  // The access list, by name: the new file's handle was not opened to change it. Given now, while the
  // new file is still nobody's, and the rename in PutInPlace takes it along. (Wine turns a copied list
  // into different mode bits.)
  lost.accessList = !CopyAccessList(d.name, n.name);
  return lost;
}

Status NewFile::Flush() {
  return Outcome("flush a new file beside", native_->path,
                 [&] { return native_->file.valid() && FlushFileBuffers(native_->file.get()) != FALSE; });
}

Status NewFile::PutInPlace(const DestinationFile& destination) {
  return Outcome("put a new file in place of", destination.native_->given, [&]() -> bool {
    Native& n = *native_;
    DestinationFile::Native& d = *destination.native_;
    if (!n.file.valid() || n.placed) return false;
    if (!FlushFileBuffers(n.file.get())) return false;
    if (n.marked) {
      if (!SetDeleteMark(n.file.get(), false)) return false;
      n.marked = false;  // from here on, a failure removes the file by name
    }
    // A failed close of a written file is a failed write.
    if (!n.file.Close()) return false;

    if (d.facts.kind == FileFacts::Kind::kMissing) {
      // Without MOVEFILE_REPLACE_EXISTING: a file that took the name meanwhile is left alone.
      n.placed = MoveFileExW(n.name.c_str(), d.name.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
      return n.placed;
    }
    // Windows replaces no file that is still open; our own handle goes first. The turn stays ours
    // until the destination is destroyed, after the rename.
    d.file.Close();
    // One rename over the old file, so that the name never goes missing, whatever ends the process:
    // ReplaceFileW would keep more (streams, the short name) but takes several steps, in one of which
    // the name leads nowhere. The attributes, the creation time and the access list came over in
    // KeepAttributesOf.
    // Anyone else's handle stops it too, even one open for a moment: a run about to wait for its
    // turn opens the file to learn which one the name leads to. Such a moment is waited out, as long
    // as the name still leads to the file we locked, as it was.
    constexpr int kAttempts = 50;
    constexpr DWORD kPauseMs = 20;
    for (int attempt = 1;; ++attempt) {
      n.placed = MoveFileExW(n.name.c_str(), d.name.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
      const DWORD error = GetLastError();
      if (n.placed || attempt == kAttempts ||
          (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
        break;
      }
      Sleep(kPauseMs);
      if (!NameLeadsTo(d.name, d.facts.identity, d.size, d.lastWrite)) break;
    }
    if (n.placed) FlushFolder(d.folder);
    return n.placed;
  });
}

bool IsPathSeparator(WCHAR c) { return c == L'/' || c == L'\\'; }
