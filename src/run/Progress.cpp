// The progress line: carriage return and rewrite, so that it stays one line on the terminal.
#include "run/Progress.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/Console.h"

namespace {

// Below this a run is over before a line would help.
constexpr std::uint64_t kShownFrom = 256u << 20;
constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine() : terminal_(ErrorIsTerminal()), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { Erase(); }

void ProgressLine::Update(std::uint64_t done, std::uint64_t total) {
  if (!terminal_ || total < kShownFrom) return;
  const auto now = std::chrono::steady_clock::now();
  if (total != lastTotal_) {
    // A new pass over the file: its speed counts from here.
    lastTotal_ = total;
    start_ = now;
  } else if (now - last_ < kEvery && done < total) {
    return;
  }
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mibPerSecond = seconds > 0 ? static_cast<double>(done) / (1 << 20) / seconds : 0;
  char line[64];
  std::snprintf(line, sizeof line, "\rvornbek: %3u%% %6.0f MiB/s ",
                static_cast<unsigned>(static_cast<double>(done) * 100 / static_cast<double>(total)), mibPerSecond);
  WriteErrorText(line);
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  WriteErrorText("\r                              \r");
  shown_ = false;
  lastTotal_ = 0;  // a pass that follows counts its speed from its own start
}
