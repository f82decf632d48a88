// Console lines on Windows: standard output is a text-mode stream, so each line ends in CR LF.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/Platform.h"

void WriteConsoleLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void WriteTextLine(bool toError, const WCHAR* text) {
  HANDLE stream = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(stream, &mode)) {
    // A console takes the UTF-16 text as it is.
    WriteConsoleW(stream, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
    WriteConsoleW(stream, L"\r\n", 2, &written, nullptr);
    return;
  }
  // A file or a pipe gets UTF-8.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return;
  std::string bytes(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
  bytes += "\r\n";
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
