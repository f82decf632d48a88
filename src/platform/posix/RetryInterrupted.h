// The one way a system call interrupted by a signal is made again.
#pragma once

#include <cerrno>

// Makes call, a system call that returns -1 and sets errno on failure, again for as long as it
// fails with EINTR (a signal came before it did anything), and returns its last result: a count or
// 0 on success, -1 with errno for a real failure.
//   RetryInterrupted([&] { return write(fd, bytes, count); })
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
