// A path on Windows: its full and extended forms, of any length, the name a handle's file goes by
// with links followed, and whether a name still leads to a given file.
#include <cwchar>
#include <string>

#include "platform/win32/Handles.h"
#include "text/PathParts.h"

namespace {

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

// Full paths from this long on are opened in their extended form; shorter ones as they were given,
// so that names Windows treats specially (CON, CONOUT$, NUL) keep their meaning.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// Opens the file that name leads to now, only to learn what it is.
bool InformationByName(const std::wstring& name, BY_HANDLE_FILE_INFORMATION* info) {
  ScopedHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), info);
}

}  // namespace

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

std::wstring ExtendedPath(const std::wstring& full) {
  if (IsVerbatimOrDevice(full)) return full;
  if (StartsWith(full, LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  return full;
}

std::wstring OpenName(const WCHAR* path, const std::wstring& full) {
  if (IsVerbatimOrDevice(path) || full.empty() || full.size() < kLongPath) return path;
  return ExtendedPath(full);
}

std::wstring FolderOf(const std::wstring& name) {
  return PathBeforeLastPart(name, IsFullNameSeparator);
}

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

bool NamesWholeDevice(const std::wstring& name) {
  return IsVerbatimOrDevice(name) && name.find(L'\\', 4) == std::wstring::npos;
}

bool NameLeadsTo(const std::wstring& name, const FileIdentity& identity, std::uint64_t size,
                 const FILETIME& lastWrite) {
  BY_HANDLE_FILE_INFORMATION named;
  return InformationByName(name, &named) && IdentityOf(named) == identity &&
         Join(named.nFileSizeHigh, named.nFileSizeLow) == size &&
         CompareFileTime(&named.ftLastWriteTime, &lastWrite) == 0;
}

bool IsPathSeparator(WCHAR c) { return c == L'/' || c == L'\\'; }

bool StartsInCurrentFolder(const WCHAR* path) {
  const bool letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  return !IsPathSeparator(path[0]) && !(letter && path[1] == L':');
}

bool StaysInCurrentFolder(const WCHAR* path) {
  const std::wstring name(path);
  if (name.empty() || !StartsInCurrentFolder(path)) return false;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < name.size() && !IsPathSeparator(name[end])) ++end;
    const bool last = end == name.size();
    const std::wstring part = name.substr(start, end - start);
    if (part == L"..") return false;
    if (!part.empty() && part != L".") {
      const std::wstring upTo = name.substr(0, end);
      const DWORD attributes = GetFileAttributesW(OpenName(upTo.c_str(), FullPath(upTo.c_str())).c_str());
      // A last part that does not exist is a new file, which leads nowhere else.
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return last && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
      }
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    }
    if (last) return true;
    start = end + 1;
  }
}
