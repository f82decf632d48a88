// Console lines on Windows: standard output is a text-mode stream, so each line ends in CR LF.
// Also standard error.
#include "platform/Console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/Platform.h"
#include "text/Utf8.h"


namespace {

// Set once standard output took less than it was given.
bool gOutputLost = false;

}  // namespace

bool OutputLost() { return gOutputLost; }

bool WriteOutput(const char* bytes, std::size_t count) {
  std::fflush(stdout);  // whatever the text stream holds goes first
  HANDLE stream = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    // A piece at a time: a console or an older pipe may refuse one large write.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(stream, bytes, piece, &written, /*lpOverlapped=*/nullptr) || written == 0) {
      gOutputLost = true;
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

CommandLineLimit LongestCommandLine() {
  // CreateProcessW takes a command line of 32,767 characters, its terminating NUL included.
  return {32766, "characters"};
}

std::size_t CommandLineLength(const WCHAR* text) { return wcslen(text); }

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

std::string ToErrorBytes(const WCHAR* text) {
  return Utf16ToUtf8(text, wcslen(text));
}

std::basic_string<WCHAR> FromErrorBytes(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(CP_UTF8, /*dwFlags=*/0, bytes.data(), length, /*lpWideCharStr=*/nullptr,
                                       /*cchWideChar=*/0);
  if (wide <= 0) return {};
  std::basic_string<WCHAR> text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, /*dwFlags=*/0, bytes.data(), length, text.data(), wide);
  return text;
}

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, static_cast<DWORD>(code), /*dwLanguageId=*/0, reinterpret_cast<wchar_t*>(&text),
      /*nSize=*/0, /*Arguments=*/nullptr);
  std::wstring words(text != nullptr ? text : L"", length);
  if (text != nullptr) LocalFree(text);
  // The system ends its words with a full stop and a line end; the line they go in has its own.
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) {
    words.pop_back();
  }
  if (words.empty()) return "error " + std::to_string(code);
  return Utf16ToUtf8(words.c_str(), words.size());
}

void WriteErrorText(const char* text) {
  HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  DWORD mode = 0;
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return;
  if (GetConsoleMode(stream, &mode)) {
    // A console takes UTF-16; the text is UTF-8.
    const int wide = MultiByteToWideChar(CP_UTF8, /*dwFlags=*/0, text, length,
                                         /*lpWideCharStr=*/nullptr, /*cchWideChar=*/0);
    if (wide <= 0) return;
    std::wstring converted(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, /*dwFlags=*/0, text, length, converted.data(), wide);
    WriteConsoleW(stream, converted.data(), static_cast<DWORD>(wide), &written,
                  /*lpReserved=*/nullptr);
    return;
  }
  WriteFile(stream, text, static_cast<DWORD>(length), &written, /*lpOverlapped=*/nullptr);
}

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
  std::string bytes = Utf16ToUtf8(text, wcslen(text)) + "\r\n";
  if (!toError) {
    if (!WriteOutput(bytes.data(), bytes.size())) gOutputLost = true;
    return;
  }
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
