// Console lines on POSIX: one write of the text and "\n" to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/TestHooks.h"

namespace {
std::string* gCapture = nullptr;
}

void WriteConsoleLine(const char* text) {
  std::string line(text);
  line.push_back('\n');
  if (gCapture != nullptr) {
    gCapture->append(line);
    return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a closed or full standard output loses the message, not the run
    done += static_cast<std::size_t>(put);
  }
}

void CaptureConsoleForTesting(std::string* sink) { gCapture = sink; }
