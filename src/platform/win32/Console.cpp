// Console lines on Windows: standard output is a text-mode stream, so each line ends in CR LF.
// Also standard error, and what Ctrl-C and Ctrl-Break do.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/Files.h"
#include "platform/Platform.h"

namespace {

// A Ctrl-C or Ctrl-Break came. Set by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> gInterruptRequested{false};
// How many HeldInterrupts live now. While any does, the handler leaves the ending to the writer.
std::atomic<int> gHeld{0};

BOOL WINAPI OnConsoleControl(DWORD controlType) {
  // Closing the console, logging off and shutting down end the process as they always do.
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  // The request is stored before gHeld is read, and ~HeldInterrupts lowers gHeld before it reads
  // the request: one of the two always sees the other, so a Ctrl-C is never lost.
  gInterruptRequested.store(true);
  // FALSE: nothing is held, and the default handler ends the process at once.
  return gHeld.load() > 0 ? TRUE : FALSE;
}

void InstallControlHandler() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleControl, /*Add=*/TRUE) != FALSE;
  static_cast<void>(installed);
}

}  // namespace

HeldInterrupts::HeldInterrupts() {
  InstallControlHandler();
  gHeld.fetch_add(1);
  held_ = true;
}

HeldInterrupts::~HeldInterrupts() {
  if (held_ && gHeld.fetch_sub(1) == 1 && gInterruptRequested.load()) EndAfterInterrupt();
}

bool InterruptRequested() { return gInterruptRequested.load(); }

void EndAfterInterrupt() { ExitProcess(STATUS_CONTROL_C_EXIT); }

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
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
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return;
  std::string bytes(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
  bytes += "\r\n";
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
