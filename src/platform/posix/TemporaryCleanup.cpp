// Signal handlers that remove the temporary file of a replacement in progress.
#include "platform/posix/TemporaryCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written only while the handlers are not installed; read by the handler.
char gTemporaryPath[4096];
struct sigaction gPrevious[kSignalCount];
volatile sig_atomic_t gArmed = 0;

extern "C" void RemoveTemporaryAndEnd(int signalNumber) {
  if (gArmed) unlink(gTemporaryPath);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

void ArmTemporaryCleanup(const char* path) {
  if (gArmed || std::strlen(path) >= sizeof gTemporaryPath) return;
  std::strcpy(gTemporaryPath, path);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndEnd;
  sigfillset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &gPrevious[i]);
    gArmed = 1;
    if (gPrevious[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

void DisarmTemporaryCleanup() {
  if (!gArmed) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  gArmed = 0;
}
