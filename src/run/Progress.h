// The line on standard error that shows how a long run is getting on.
#pragma once

#include <chrono>
#include <cstdint>

// Shows percent done and speed on one line of standard error, updated a few times a second, when
// standard error is a terminal and the work is large; erases it when done. Standard output never
// sees it.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Tells the bytes done so far out of total.
  void Update(std::uint64_t done, std::uint64_t total);
  // Erases the line, if one is shown.
  void Erase();

 private:
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t lastTotal_ = 0;
};
