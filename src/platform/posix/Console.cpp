// Console lines on POSIX: one write of the text and "\n" to standard output.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/ArgumentText.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/posix/TestHooks.h"
#endif

namespace {

#ifdef VORNBEK_TEST_HOOKS
std::string* gCapture = nullptr;
#endif

void WriteAll(int fd, std::string line) {
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = write(fd, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a closed or full output loses the line, not the run
    done += static_cast<std::size_t>(put);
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
  WriteAll(STDOUT_FILENO, text);
}

void WriteTextLine(bool toError, const WCHAR* text) {
  WriteAll(toError ? STDERR_FILENO : STDOUT_FILENO, Utf16ToBytes(text));
}

#ifdef VORNBEK_TEST_HOOKS
void CaptureConsoleForTesting(std::string* sink) { gCapture = sink; }
#endif
