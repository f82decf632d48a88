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
// Holds may end in any order (a set's files each hold from their seal to their rename, inside the
// set's own hold): the mask goes back when the last one ends, whichever that is.
bool gMasked = false;
}  // namespace

HeldInterrupts::HeldInterrupts() {
  held_ = true;
  if (gHoldDepth++ > 0) return;
  sigemptyset(&gHeldSignals);
  AddEndingSignals(&gHeldSignals);
  gMasked = pthread_sigmask(SIG_BLOCK, &gHeldSignals, &gPreviousMask) == 0;
}

HeldInterrupts::~HeldInterrupts() {
  if (--gHoldDepth > 0) return;
  // A signal that came meanwhile is delivered here, and takes effect as it would have.
  if (gMasked) pthread_sigmask(SIG_SETMASK, &gPreviousMask, nullptr);
  gMasked = false;
}

bool InterruptRequested() { return false; }

void EndAfterInterrupt() {
  raise(SIGINT);
  _exit(130);
}
