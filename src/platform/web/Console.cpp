// Console lines in the browser: each line goes to the page, which shows it as it is.
#include "platform/Console.h"

#include <cstring>
#include <string>

#include "platform/portable/ArgumentText.h"
#include "platform/web/Imports.h"

namespace {

constexpr int kOutput = 1;
constexpr int kError = 2;

void Show(int stream, const std::string& text) {
  vornbek_console_line(stream, text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

void WriteConsoleLine(const char* text) { Show(kOutput, text); }

void WriteTextLine(bool toError, const WCHAR* text) { Show(toError ? kError : kOutput, Utf16ToBytes(text)); }

// The page keeps every line it is given.
bool OutputLost() { return false; }

// Bytes on standard output (the page that vornbek-make --html writes) go to the page as they are,
// which keeps them as a file.
bool WriteOutput(const char* bytes, std::size_t count) {
  return vornbek_output_write(bytes, static_cast<std::uint32_t>(count)) == 0;
}

CommandLineLimit LongestCommandLine() {
  // The line the page prints is run by a shell elsewhere; the tightest of the shells it names,
  // Linux's one argument to `sh -c`, holds for all.
  return {131070, "bytes"};
}

std::size_t CommandLineLength(const WCHAR* text) { return Utf16ToBytes(text).size(); }

// The page is the terminal: whoever runs the tool there is told why.
bool ErrorIsTerminal() { return true; }

std::string ToErrorBytes(const WCHAR* text) { return Utf16ToBytes(text); }

std::basic_string<WCHAR> FromErrorBytes(const std::string& bytes) { return BytesToUtf16(bytes); }

std::string SystemErrorText(int code) {
  char text[256];
  const std::uint32_t length = vornbek_error_text(-code, text, sizeof text);
  return std::string(text, length < sizeof text ? length : sizeof text);
}

void WriteErrorText(const char* text) {
  // The progress line's carriage returns have no place in the page, which draws its own bar.
  if (std::strchr(text, '\r') != nullptr) return;
  // The page shows lines: each one apart, without its newline.
  const std::string all(text);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    Show(kError, all.substr(start, end - start));
    start = end + 1;
  }
}
