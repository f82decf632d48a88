// The source on Windows: opened once for reading, read at offsets, and watched for changes by
// another program while it is read.
#include "platform/win32/Handles.h"

SourceFile::SourceFile() : native_(std::make_unique<Native>()) {}
SourceFile::~SourceFile() = default;

Status SourceFile::Open(const WCHAR* path) {
  native_->path = path;
  native_->empty = false;
  const std::wstring name = OpenName(path, FullPath(path));
  native_->file.Reset(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, /*lpSecurityAttributes=*/nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, /*hTemplateFile=*/nullptr));
  // Only a file on a disk has a size to prove and bytes that stay put. A folder does not open without
  // backup semantics, and says "access denied": the reason says what it is instead.
  const auto notAFile = [&](const char* what) {
    native_->file.Close();
    return Status::Failed("open", what, Utf8(native_->path));
  };
  if (!native_->file.valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return notAFile("it is a folder");
    }
    return Status::Failed("open", static_cast<int>(error), Utf8(native_->path));
  }
  // The null device (NUL, or \\.\NUL, as every name Windows takes for it leads there in full) is the
  // empty source a new file is made from: it holds no byte, and never will.
  native_->empty = GetFileType(native_->file.get()) == FILE_TYPE_CHAR &&
                   CompareStringOrdinal(FullPath(path).c_str(), /*cchCount1=*/-1, LR"(\\.\NUL)",
                                        /*cchCount2=*/-1, /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
  if (native_->empty) {
    native_->size = 0;
    native_->identity = FileIdentity{};
    return {};
  }
  if (GetFileType(native_->file.get()) != FILE_TYPE_DISK) {
    return notAFile("it is not a regular file (a device, a pipe or a console)");
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(native_->file.get(), &info)) {
    const DWORD error = GetLastError();
    native_->file.Close();
    return Status::Failed("open", static_cast<int>(error), Utf8(native_->path));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return notAFile("it is a folder");
  native_->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  native_->identity = IdentityOf(info);
  return {};
}

std::uint64_t SourceFile::Size() const { return native_->size; }

FileIdentity SourceFile::Identity() const { return native_->identity; }

std::string SourceFile::Name() const { return Utf8(native_->path); }

bool SourceFile::IsOpen() const { return native_->file.valid(); }

bool SourceFile::IsEmptySource() const { return native_->empty; }

void SourceFile::Close() { native_->file.Close(); }

Status SourceFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  return Outcome("read", native_->path, [&]() -> bool {
    if (!native_->file.valid()) return false;
    return ReadPieces(native_->file.get(), offset, buffer, count, got);
  });
}

void SourceFile::WatchForChanges() {
  Native& n = *native_;
  if (n.empty) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (!n.file.valid() || !GetFileInformationByHandle(n.file.get(), &info)) return;
  n.watchedSize = Join(info.nFileSizeHigh, info.nFileSizeLow);
  n.lastWrite = info.ftLastWriteTime;
  WaitOutCoarseTime(n.lastWrite);
}

Status SourceFile::Unchanged() const {
  const Native& n = *native_;
  if (n.empty) return {};
  BY_HANDLE_FILE_INFORMATION mine;
  if (n.file.valid() && GetFileInformationByHandle(n.file.get(), &mine) &&
      Join(mine.nFileSizeHigh, mine.nFileSizeLow) == n.watchedSize &&
      CompareFileTime(&mine.ftLastWriteTime, &n.lastWrite) == 0 &&
      NameLeadsTo(OpenName(n.path.c_str(), FullPath(n.path.c_str())), n.identity, n.watchedSize, n.lastWrite)) {
    return {};
  }
  return Status::Failed("read", "another program changed it while it was read", Utf8(n.path));
}
