// Console lines on Linux: one write of the text and "\n" to standard output or standard error.
#include "platform/Console.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/posix/Entry.h"
#include "platform/posix/ReadWrite.h"
#include "platform/portable/ArgumentText.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/TestHooks.h"
#endif

namespace {

#ifdef VORNBEK_TEST_HOOKS
std::string* gCapture = nullptr;
#endif

// Set once standard output took less than it was given.
bool gOutputLost = false;

// Writes every byte of text, as far as the output takes it. A closed or full output loses the line,
// not the run; OutputLost tells of standard output's.
void WriteText(int fd, const std::string& text) {
  if (!WriteAll(fd, /*positional=*/false, /*offset=*/0, text.data(), text.size()) && fd == STDOUT_FILENO) {
    gOutputLost = true;
  }
}

}  // namespace

void WriteConsoleLine(const char* text) {
#ifdef VORNBEK_TEST_HOOKS
  if (gCapture != nullptr) {
    gCapture->append(text).push_back('\n');
    return;
  }
#endif
  WriteText(STDOUT_FILENO, std::string(text) + "\n");
}

void WriteTextLine(bool toError, const WCHAR* text) {
  WriteText(toError ? STDERR_FILENO : STDOUT_FILENO, Utf16ToBytes(text) + "\n");
}

bool WriteOutput(const char* bytes, std::size_t count) {
  if (WriteAll(STDOUT_FILENO, /*positional=*/false, /*offset=*/0, bytes, count)) return true;
  gOutputLost = true;
  return false;
}

bool OutputLost() { return gOutputLost || StandardOutputWasClosed(); }

CommandLineLimit LongestCommandLine() {
  // The kernel takes no single argument longer than 32 pages, its NUL included (MAX_ARG_STRLEN),
  // and `sh -c LINE` hands the whole line over as one: the line as printed, its newline too.
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t oneArgument = 32 * static_cast<std::size_t>(page > 0 ? page : 4096) - 2;
  const long argumentList = sysconf(_SC_ARG_MAX);
  const std::size_t half = static_cast<std::size_t>(argumentList > 0 ? argumentList : _POSIX_ARG_MAX) / 2;
  return {std::min(oneArgument, half), "bytes"};
}

std::size_t CommandLineLength(const WCHAR* text) { return Utf16ToBytes(text).size(); }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string ToErrorBytes(const WCHAR* text) { return Utf16ToBytes(text); }

std::basic_string<WCHAR> FromErrorBytes(const std::string& bytes) { return BytesToUtf16(bytes); }

std::string SystemErrorText(int code) {
  char text[256];
  // The GNU strerror_r, which may return a text of its own instead of filling the buffer.
  return strerror_r(code, text, sizeof text);
}

void WriteErrorText(const char* text) {
  WriteText(STDERR_FILENO, text);
}

#ifdef VORNBEK_TEST_HOOKS
void CaptureConsoleForTesting(std::string* sink) { gCapture = sink; }
#endif
