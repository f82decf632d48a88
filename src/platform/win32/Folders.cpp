// A folder's entries on Windows, from FindFirstFileW and FindNextFileW: a link or a junction as
// itself, never what it leads to.
#include <memory>

#include "platform/win32/Handles.h"

namespace {

struct CloseFind {
  void operator()(HANDLE find) const { FindClose(find); }
};

FolderEntry::Kind KindOf(const WIN32_FIND_DATAW& found) {
  // dwReserved0 holds the reparse point's tag. A name surrogate (a symbolic link, a junction) names
  // another file; other reparse points (deduplicated or cloud files) are files of their own.
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0)) {
    return FolderEntry::Kind::kLink;
  }
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FolderEntry::Kind::kFolder;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return FolderEntry::Kind::kOther;
  return FolderEntry::Kind::kRegular;
}

}  // namespace

bool IsFolder(const WCHAR* path) {
  const DWORD attributes = GetFileAttributesW(OpenName(path, FullPath(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity) {
  entries->clear();
  *identity = FileIdentity{};  // the listing names no file numbers
  const std::wstring full = FullPath(path);
  if (full.empty()) return Status::Failed("list", static_cast<int>(GetLastError()), Utf8(path));
  std::wstring pattern = ExtendedPath(full);
  if (pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found;
  const HANDLE first = FindFirstFileW(pattern.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    // A drive's root folder lists no "." or "..": empty, it lists nothing at all.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return Status::Failed("list", static_cast<int>(GetLastError()), Utf8(path));
  }
  const std::unique_ptr<void, CloseFind> find(first);
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries->push_back({name, KindOf(found), FileIdentity{}});
  } while (FindNextFileW(first, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return Status::Failed("list", static_cast<int>(GetLastError()), Utf8(path));
  return {};
}
