// The new file on Windows: made hidden beside the destination, marked for deletion, written, read
// back, sealed (flushed, unmarked, closed, the close checked), committed (renamed, folder flushed);
// and its hidden names, told apart from any other.
#include "platform/win32/Handles.h"

#include <ntsecapi.h>

#include <atomic>
#include <string>
#include <utility>

namespace {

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

}  // namespace

// The form NewFileName gives.
bool IsWaitingName(const std::string& name) {
  static const std::string kPrefix = ".vornbek-";
  static const std::string kSuffix = ".tmp";
  if (name.size() != kPrefix.size() + 16 + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  return IsHexText(std::string_view(name).substr(kPrefix.size(), 16), HexCase::kLower);
}

bool RenameOver(const std::wstring& from, DestinationFile::Native& d) {
  // Windows replaces no file that is still open; our own handle goes first. The turn stays ours
  // until the destination is destroyed, after the rename.
  d.file.Close();
  // One rename over the old file, so that the name never goes missing, whatever ends the process:
  // ReplaceFileW would keep more (streams, the short name) but takes several steps, in one of which
  // the name leads nowhere.
  // Anyone else's handle stops it too, even one open for a moment: a run about to wait for its
  // turn opens the file to learn which one the name leads to. Such a moment is waited out, as long
  // as the name still leads to the file we locked, as it was.
  constexpr int kAttempts = 50;
  constexpr DWORD kPauseMs = 20;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), d.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (attempt == kAttempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return false;
    Sleep(kPauseMs);
    if (!NameLeadsTo(d.name, d.facts.identity, d.size, d.lastWrite)) {
      SetLastError(error);
      return false;
    }
  }
}

NewFile::NewFile() : native_(std::make_unique<Native>()) {}

NewFile::~NewFile() {
  Native& n = *native_;
  if (!n.placed && !n.kept && !n.name.empty()) {
    n.file.Close();
    if (!n.marked) DeleteFileW(n.name.c_str());
  }
  n.held.reset();
}

NewFile::Made NewFile::Create(const DestinationFile& destination, const SourceFile& /*source*/, Status* why) {
  native_->path = destination.Handles().given;
  const auto create = [&]() -> Made {
    Native& n = *native_;
    const DestinationFile::Native& d = destination.Handles();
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

Status NewFile::Flush() {
  return Outcome("flush a new file beside", native_->path,
                 [&] { return native_->file.valid() && FlushFileBuffers(native_->file.get()) != FALSE; });
}

Status NewFile::Seal(const DestinationFile& destination) {
  return Outcome("put a new file in place of", destination.Handles().given, [&]() -> bool {
    Native& n = *native_;
    if (!n.file.valid() || n.placed) return false;
    if (!FlushFileBuffers(n.file.get())) return false;
    if (n.marked) {
      if (!SetDeleteMark(n.file.get(), false)) return false;
      n.marked = false;  // from here on, a failure removes the file by name
    }
    // A failed close of a written file is a failed write.
    if (!n.file.Close()) return false;
    n.sealed = true;
    return true;
  });
}

Status NewFile::Commit(const DestinationFile& destination) {
  return Outcome("put a new file in place of", destination.Handles().given, [&]() -> bool {
    Native& n = *native_;
    DestinationFile::Native& d = destination.Handles();
    if (!n.sealed || n.placed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (d.facts.kind == FileFacts::Kind::kMissing) {
      // Without MOVEFILE_REPLACE_EXISTING: a file that took the name meanwhile is left alone.
      n.placed = MoveFileExW(n.name.c_str(), d.name.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
      return n.placed;
    }
    // The attributes, the creation time and the access list came over in KeepAttributesOf.
    n.placed = RenameOver(n.name, d);
    if (n.placed) FlushFolder(d.folder);
    return n.placed;
  });
}

// The file has its hidden name from Create on: the record can name it at any time before it is placed.
std::string NewFile::WaitingName() {
  const Native& n = *native_;
  if (n.name.empty() || n.placed) return std::string();
  return Utf8(LastPathPart(n.name, IsFullNameSeparator));
}

Status NewFile::FlushName(const DestinationFile& destination) {
  const Native& n = *native_;
  if (!n.sealed || n.placed) {
    return Status::Failed("flush the folder of", ERROR_INVALID_HANDLE, Utf8(destination.Handles().given));
  }
  // The file was flushed, its name with it where the file system logs its folders' changes (NTFS);
  // the folder's own flush is what the rest allow, as after a rename.
  FlushFolder(destination.Handles().folder);
  return {};
}

void NewFile::KeepWaiting() {
  Native& n = *native_;
  if (n.sealed && !n.placed) n.kept = true;
}

Status NewFile::Look(FileLook* look) const {
  const Native& n = *native_;
  BY_HANDLE_FILE_INFORMATION info;
  if (!n.file.valid() || !GetFileInformationByHandle(n.file.get(), &info)) {
    return Status::Failed("look at a new file beside", static_cast<int>(GetLastError()), Utf8(n.path));
  }
  *look = LookOf(info, FileFacts::Kind::kRegular);
  return {};
}

// The file is moved in under the destination's name: it keeps no hidden second name.
const Status& NewFile::LeftBehind() const {
  static const Status none;
  return none;
}

// A new file is moved in under the destination's name, never linked: it keeps no second name.
void RemoveHiddenNamesOf(const DestinationFile&) {}
