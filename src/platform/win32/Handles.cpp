// The helpers that the file operations on Windows share: reads and writes in pieces, a handle's
// length and delete mark, and the text that the reasons of failures name a file by; and the room a
// process has for open handles.
#include "platform/win32/Handles.h"
#include "text/Utf8.h"

#include <algorithm>

namespace {

OVERLAPPED At(FileOffset offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

std::string Utf8(const std::wstring& text) { return Utf16ToUtf8(text.c_str(), text.size()); }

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

// Windows gives a process handles as it needs them, far past what a set opens.
bool MakeRoomForOpenFiles(std::size_t) { return true; }
