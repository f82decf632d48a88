// Writing the destination directly on Windows: its writes, the room claimed for them, its length,
// its flush and its checked close.
#include "platform/win32/Handles.h"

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
