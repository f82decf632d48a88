// Console lines on Windows: standard output is a text-mode stream, so each line ends in CR LF.
#include <cstdio>

#include "platform/Platform.h"

void WriteConsoleLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
