// One owner for a file descriptor, the mirror of ScopedHandle on Windows.
#pragma once

#include <unistd.h>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives up ownership without closing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes fd. Only for a descriptor nothing was written
  // through, or on a way out that has failed already: a written file is closed with Close.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor; false when the close failed, which for a written file is a failed write.
  // Never retried: Linux releases the descriptor whatever close returns.
  bool Close() {
    if (fd_ < 0) return true;
    const bool closed = close(Release()) == 0;
    return closed;
  }

 private:
  int fd_ = -1;
};
