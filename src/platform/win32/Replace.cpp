// Whole-or-nothing replacement of the destination on Windows: a temporary file in the destination's
// folder, flushed, then moved over the destination with MoveFileExW.
#include <string>

#include "platform/Platform.h"

namespace {

// The replacement in progress; a run makes one at a time.
struct Replacement {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool direct = false;  // the destination itself is being written
  std::wstring temporaryPath;
  std::wstring targetPath;
} gReplacement;

// A Ctrl-C or Ctrl-Break while the temporary file exists removes it before the process ends.
BOOL WINAPI RemoveTemporaryOnBreak(DWORD /*controlType*/) {
  if (!gReplacement.direct && gReplacement.file != INVALID_HANDLE_VALUE) {
    CloseHandle(gReplacement.file);
    gReplacement.file = INVALID_HANDLE_VALUE;
    DeleteFileW(gReplacement.temporaryPath.c_str());
  }
  return FALSE;  // the default handler ends the process
}

std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    // "C:name" lives in the current folder of drive C.
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
  }
  return path.substr(0, slash + 1);
}

HANDLE Begin(HANDLE file, bool direct, std::wstring temporaryPath, std::wstring targetPath) {
  gReplacement = Replacement{file, direct, std::move(temporaryPath), std::move(targetPath)};
  if (!direct) SetConsoleCtrlHandler(RemoveTemporaryOnBreak, TRUE);
  return file;
}

void End() {
  if (!gReplacement.direct) SetConsoleCtrlHandler(RemoveTemporaryOnBreak, FALSE);
  gReplacement = Replacement{};
}

// Writes over the destination itself, cutting it to length on commit.
HANDLE OpenDirect(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, /*dwShareMode=*/FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  return Begin(file, /*direct=*/true, L"", path);
}

}  // namespace

HANDLE CreateReplacementFileW(LPCWSTR path, DWORD /*expectedSize*/) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return INVALID_HANDLE_VALUE;
  }
  // A device (NUL, CON, a pipe) is written as it is.
  HANDLE existing = CreateFileW(path, GENERIC_WRITE, /*dwShareMode=*/FILE_SHARE_READ,
                                /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) return Begin(existing, true, L"", path);
    CloseHandle(existing);
  }

  wchar_t temporary[MAX_PATH + 1];
  if (GetTempFileNameW(FolderOf(path).c_str(), L"vbk", 0, temporary) == 0) {
    // No new file can be made in the folder; the destination itself may still be writable.
    return GetLastError() == ERROR_ACCESS_DENIED ? OpenDirect(path) : INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileW(temporary, GENERIC_WRITE, /*dwShareMode=*/0,
                            /*lpSecurityAttributes=*/nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(temporary);
    return INVALID_HANDLE_VALUE;
  }
  return Begin(file, /*direct=*/false, temporary, path);
}

BOOL CommitReplacementFile(HANDLE file) {
  bool ok = file == gReplacement.file;
  if (ok && gReplacement.direct) {
    // Devices take no end of file; only a disk file is cut to what was written.
    if (GetFileType(file) == FILE_TYPE_DISK) ok = SetEndOfFile(file) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
  } else if (ok) {
    ok = FlushFileBuffers(file) != FALSE;
    ok = CloseHandle(file) && ok;
    gReplacement.file = INVALID_HANDLE_VALUE;
    ok = ok && MoveFileExW(gReplacement.temporaryPath.c_str(), gReplacement.targetPath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(gReplacement.temporaryPath.c_str());
  }
  End();
  return ok ? TRUE : FALSE;
}

void AbandonReplacementFile(HANDLE file) {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!gReplacement.direct) DeleteFileW(gReplacement.temporaryPath.c_str());
  End();
}
