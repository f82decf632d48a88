// A set's record on Windows: the file that names the new files waiting to be put in place, written,
// read and removed beside the first destination, the set's turn on its folder, and finishing or
// undoing the commit it names after a crash.
#include "platform/win32/Handles.h"

#include <aclapi.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// The record's file, as the reasons of failures name it: beside the destination as it was given.
std::string RecordPath(const DestinationFile& beside, const std::string& name) {
  const std::wstring& given = beside.Handles().given;
  std::wstring folder = PathBeforeLastPart(given, IsPathSeparator);
  if (folder.empty() && given.size() >= 2 && given[1] == L':') folder = given.substr(0, 2);  // "C:name"
  return Utf8(folder) + name;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The full name of a file in the destination's folder. Only names of our own making come here: a
// record's, or a hidden one that IsWaitingName accepted, ASCII without a separator.
std::wstring InFolder(const DestinationFile& beside, const std::string& name) {
  return beside.Handles().folder + Wide(name);
}

// Opens a file in a folder for access, a link itself rather than what it leads to.
HANDLE OpenToRead(const std::wstring& name, DWORD access = GENERIC_READ) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ, /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
}

// True when the handle is a plain file on a disk: no folder, device or link.
bool IsPlainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, info) &&
         (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The failure of operation on file, for the system's last error.
Status LastError(const char* operation, std::string file) {
  return Status::Failed(operation, static_cast<int>(GetLastError()), std::move(file));
}

// True when the file's owner is the one this process gives the files it makes: the user, or for an
// elevated administrator the Administrators group.
bool OwnedByThisUser(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, /*ppsidGroup=*/nullptr,
                      /*ppDacl=*/nullptr, /*ppSacl=*/nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, which, nullptr, 0, &size);
      std::string buffer(size, '\0');
      if (size == 0 || !GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
      const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
      mine = mine || EqualSid(sid, owner);
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return mine;
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

Status WriteRecord(const DestinationFile& beside, const std::string& name, const std::string& bytes) {
  // A device or a pipe has no folder to keep a record in.
  if (beside.Handles().folder.empty()) return Status::Failed("write the record", ERROR_INVALID_PARAMETER, name);
  const std::wstring path = InFolder(beside, name);
  std::wstring next = path + L".new";
  // What an earlier run left under the next record's name was never the record: it goes.
  DeleteFileW(next.c_str());
  const auto create = [&] {
    return CreateFileW(next.c_str(), GENERIC_WRITE, /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  };
  ScopedHandle file(create());
  if (!file.valid() && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // A name someone else made there and we may not remove (a shared folder): one of our own instead.
    std::uint64_t bits = (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64();
    next = path + L".";
    AppendHexDigits(next, bits, 16, HexCase::kLower);
    file.Reset(create());
  }
  if (!file.valid()) return LastError("write the record", RecordPath(beside, name));
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::uint32_t step = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, kPiece));
    const FileOffset at = done;
    ok = WritePieces(file.get(), &at, bytes.data() + done, step);
    done += step;
  }
  ok = ok && FlushFileBuffers(file.get());
  // A failed close of a written file is a failed write.
  ok = file.Close() && ok;
  ok = ok && MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    const Status why = LastError("write the record", RecordPath(beside, name));
    DeleteFileW(next.c_str());
    return why;
  }
  FlushFolder(beside.Handles().folder);
  return {};
}

Status TakeSetTurn(const DestinationFile& beside, const StillWaiting& stillWaiting, const WaitStart* since) {
  static Turn held;  // to the end of the process
  const DestinationFile::Native& d = beside.Handles();
  const char* const operation = "take the set's turn in the folder of";
  // A device or a pipe is in no folder, and no record is kept beside it: the set refuses such a line
  // before it writes anything, as one that can only be written directly.
  if (d.folder.empty()) return {};
  BY_HANDLE_FILE_INFORMATION info;
  const ScopedHandle handle(CreateFileW(d.folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        /*hTemplateFile=*/nullptr));
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
    // A folder that cannot be looked at has no identity to name a turn by. Where the first file exists,
    // its own turn, held to the end of the run, gives the set its turn; a new one has none, and two
    // runs at once would each write the one record over the other's.
    if (d.facts.kind == FileFacts::Kind::kRegular) return {};
    return LastError(operation, Utf8(d.given));
  }
  if (InjectedFailure("set-turn")) {
    SetLastError(ERROR_INVALID_HANDLE);
    return LastError(operation, Utf8(d.given));
  }
  // The folder's identity names the turn, as a file's names its own; the two never meet.
  if (held.Take(IdentityOf(info), stillWaiting, TurnDeadline(since))) return {};
  if (GetLastError() != ERROR_TIMEOUT) return LastError(operation, Utf8(d.given));
  return Status::Failed(operation, TurnWaitedOut(since), Utf8(d.given));
}

Status ReadRecord(const DestinationFile& beside, const std::string& name, std::size_t limit, std::string* bytes,
                  bool* found) {
  bytes->clear();
  *found = false;
  if (beside.Handles().folder.empty()) return {};  // a device or a pipe, beside which no record is kept
  const ScopedHandle file(OpenToRead(InFolder(beside, name)));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return {};
    return Status::Failed("read the record", static_cast<int>(error), RecordPath(beside, name));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!IsPlainFile(file.get(), &info) || Join(info.nFileSizeHigh, info.nFileSizeLow) > limit) {
    return Status::Failed("read the record", "it is not a record this program wrote", RecordPath(beside, name));
  }
  // Only a record this user wrote is followed: one that another user put there could name their own
  // file to go in place of ours.
  if (info.nNumberOfLinks != 1 || !OwnedByThisUser(file.get())) {
    return Status::Failed("read the record", "it was not written by this user alone, so it is not followed",
                          RecordPath(beside, name));
  }
  bytes->resize(static_cast<std::size_t>(Join(info.nFileSizeHigh, info.nFileSizeLow)));
  std::uint32_t got = 0;
  if (!ReadPieces(file.get(), 0, bytes->data(), static_cast<std::uint32_t>(bytes->size()), &got)) {
    return LastError("read the record", RecordPath(beside, name));
  }
  bytes->resize(got);
  *found = true;
  return {};
}

Status RemoveRecord(const DestinationFile& beside, const std::string& name) {
  if (beside.Handles().folder.empty()) return {};
  if (!DeleteFileW(InFolder(beside, name).c_str())) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return {};
    return Status::Failed("remove the record", static_cast<int>(error), RecordPath(beside, name));
  }
  FlushFolder(beside.Handles().folder);
  return {};
}

namespace {

// What a handle's file is, in the record's terms.
FileLook LookOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = IsPlainFile(file, &info);
  if (!plain && !GetFileInformationByHandle(file, &info)) {
    FileLook look;
    look.kind = FileFacts::Kind::kOther;
    return look;
  }
  return LookOf(info, plain ? FileFacts::Kind::kRegular : FileFacts::Kind::kOther);
}

Status LookAt(const std::wstring& name, const std::string& path, FileLook* look) {
  *look = FileLook{};
  // A handle that needs no permission to read: a destination may be write-only.
  const ScopedHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, /*lpSecurityAttributes=*/nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      /*hTemplateFile=*/nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return {};
    return Status::Failed("look at", static_cast<int>(error), path);
  }
  *look = LookOf(file.get());
  return {};
}

}  // namespace

Status LookBeside(const DestinationFile& destination, const std::string& name, FileLook* look) {
  if (!IsWaitingName(name) || destination.Handles().folder.empty()) {
    return Status::Failed("look beside", ERROR_INVALID_PARAMETER, Utf8(destination.Handles().given));
  }
  return LookAt(InFolder(destination, name), RecordPath(destination, name), look);
}

Status LookAtDestination(const DestinationFile& destination, FileLook* look) {
  const DestinationFile::Native& d = destination.Handles();
  if (d.folder.empty()) return Status::Failed("look at", ERROR_INVALID_PARAMETER, Utf8(d.given));
  return LookAt(d.name, Utf8(d.given), look);
}

Status RenameWaitingOver(const DestinationFile& destination, const std::string& hidden) {
  DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(hidden) || d.folder.empty()) {
    return Status::Failed("rename a new file over", ERROR_INVALID_PARAMETER, Utf8(d.given));
  }
  if (RenameOver(InFolder(destination, hidden), d)) return {};
  return LastError("rename a new file over", Utf8(d.given));
}

Status LinkWaitingIn(const DestinationFile& destination, const std::string& hidden) {
  const DestinationFile::Native& d = destination.Handles();
  if (!IsWaitingName(hidden) || d.folder.empty()) return Status::Failed("make", ERROR_INVALID_PARAMETER, Utf8(d.given));
  // Without MOVEFILE_REPLACE_EXISTING: a file that took the name meanwhile is left alone.
  if (MoveFileExW(InFolder(destination, hidden).c_str(), d.name.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return LastError("make", Utf8(d.given));
}

Status RemoveBeside(const DestinationFile& destination, const std::string& name) {
  if (!IsWaitingName(name) || destination.Handles().folder.empty()) {
    return Status::Failed("remove", ERROR_INVALID_PARAMETER, RecordPath(destination, name));
  }
  if (DeleteFileW(InFolder(destination, name).c_str())) return {};
  const DWORD error = GetLastError();
  if (IsMissing(error)) return {};
  return Status::Failed("remove", static_cast<int>(error), RecordPath(destination, name));
}
