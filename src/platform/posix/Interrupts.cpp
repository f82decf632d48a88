// Interrupts on POSIX: the signals that end a process are blocked while a write must not be split,
// and take effect when it is done.
#include "platform/Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/TemporaryCleanup.h"

namespace {
sigset_t gHeldSignals;
sigset_t gPreviousMask;
int gHoldDepth = 0;
}  // namespace

HeldInterrupts::HeldInterrupts() {
  if (gHoldDepth++ > 0) return;
  sigemptyset(&gHeldSignals);
  AddEndingSignals(&gHeldSignals);
  held_ = pthread_sigmask(SIG_BLOCK, &gHeldSignals, &gPreviousMask) == 0;
}

HeldInterrupts::~HeldInterrupts() {
  if (--gHoldDepth > 0) return;
  // A signal that came meanwhile is delivered here, and takes effect as it would have.
  if (held_) pthread_sigmask(SIG_SETMASK, &gPreviousMask, nullptr);
}

bool InterruptRequested() { return false; }

void EndAfterInterrupt() {
  raise(SIGINT);
  _exit(130);
}
