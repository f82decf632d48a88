// A folder on Windows: its entries, read through the folder's own handle (FileIdBothDirectoryInfo),
// each with its file number, a link or a junction as itself, never what it leads to; and its flush,
// which makes the names in it survive a crash.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/win32/Handles.h"

namespace {

// Room for a good many entries at each call; LONGLONG keeps the entries' 8-byte alignment.
constexpr DWORD kListingRoom = 64 * 1024;

FolderEntry::Kind KindOf(DWORD attributes, DWORD reparseTag) {
  // A name surrogate (a symbolic link, a junction) names another file; other reparse points
  // (deduplicated or cloud files) are files of their own.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag)) {
    return FolderEntry::Kind::kLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FolderEntry::Kind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FolderEntry::Kind::kOther;
  return FolderEntry::Kind::kRegular;
}

}  // namespace

bool IsFolder(const WCHAR* path) {
  const DWORD attributes = GetFileAttributesW(OpenName(path, FullPath(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileIdentity CurrentFolder() {
  const ScopedHandle folder(CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, /*lpSecurityAttributes=*/nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return folder.valid() && GetFileInformationByHandle(folder.get(), &info) ? IdentityOf(info) : FileIdentity{};
}

Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity) {
  entries->clear();
  const auto failed = [path](DWORD error) { return Status::Failed("list", static_cast<int>(error), Utf8(path)); };
  // Backup semantics open a folder; the name is followed as the listing of a path would follow it.
  const std::wstring name = OpenName(path, FullPath(path));
  ScopedHandle folder(CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  /*hTemplateFile=*/nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return failed(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failed(ERROR_DIRECTORY);
  *identity = IdentityOf(info);
  const std::unique_ptr<LONGLONG[]> room(new (std::nothrow) LONGLONG[kListingRoom / sizeof(LONGLONG)]);
  if (!room) return failed(ERROR_NOT_ENOUGH_MEMORY);
  FILE_INFO_BY_HANDLE_CLASS from = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder.get(), from, room.get(), kListingRoom)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return {};
      return failed(error);
    }
    from = FileIdBothDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(room.get());
    for (;;) {
      FILE_ID_BOTH_DIR_INFO found;
      std::memcpy(&found, at, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
      std::wstring entry(found.FileNameLength / sizeof(WCHAR), L'\0');
      std::memcpy(entry.data(), at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName), entry.size() * sizeof(WCHAR));
      if (entry != L"." && entry != L"..") {
        // For a reparse point, EaSize holds its tag.
        // A link's target is not read here: two links are never taken as alike.
        FolderEntry listed;
        listed.name = std::move(entry);
        listed.kind = KindOf(found.FileAttributes, found.EaSize);
        listed.identity =
            FileIdentity{info.dwVolumeSerialNumber, static_cast<std::uint64_t>(found.FileId.QuadPart)};
        if (listed.kind == FolderEntry::Kind::kRegular) listed.size = static_cast<FileOffset>(found.EndOfFile.QuadPart);
        entries->push_back(std::move(listed));
      }
      if (found.NextEntryOffset == 0) break;
      at += found.NextEntryOffset;
    }
  }
}

void FlushFolder(const std::wstring& folder) {
  ScopedHandle handle(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  if (handle.valid()) FlushFileBuffers(handle.get());
}

Status FlushFolderOf(const DestinationFile& destination) {
  if (!destination.Handles().folder.empty()) FlushFolder(destination.Handles().folder);
  return {};
}
