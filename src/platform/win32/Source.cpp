// The source on Windows: opened once for reading, read at offsets, and watched for changes by
// another program while it is read.
#include "platform/win32/Handles.h"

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
