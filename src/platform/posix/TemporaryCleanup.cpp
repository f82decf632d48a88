// Signal handlers that remove the files of a write in progress.
#include "platform/posix/TemporaryCleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kSlots = 1;  // one new file per run

struct Slot {
  volatile sig_atomic_t armed = 0;
  int folder = -1;
  char name[256] = {};  // one file name, never a path: a name is at most 255 bytes
};

Slot gSlots[kSlots];
struct sigaction gPrevious[NSIG];
bool gInstalled = false;

extern "C" void RemoveFilesAndEnd(int signalNumber) {
  for (Slot& slot : gSlots) {
    if (slot.armed) unlinkat(slot.folder, slot.name, 0);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Blocks the signals while the slots change, so that the handler never sees half a slot.
class Blocked {
 public:
  Blocked() {
    sigset_t set;
    sigemptyset(&set);
    AddEndingSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~Blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

}  // namespace

int ArmTemporaryCleanup(int folder, const char* name) {
  if (std::strlen(name) >= sizeof gSlots[0].name) return -1;
  const Blocked blocked;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = gSlots[i];
    if (slot.armed) continue;
    slot.folder = folder;
    std::strcpy(slot.name, name);
    slot.armed = 1;
    if (!gInstalled) {
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = RemoveFilesAndEnd;
      sigfillset(&action.sa_mask);
      for (int s = 1; s < NSIG; ++s) {
        if (!IsEndingSignal(s)) continue;
        sigaction(s, nullptr, &gPrevious[s]);
        if (gPrevious[s].sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
      }
      gInstalled = true;
    }
    return i;
  }
  return -1;
}

void DisarmTemporaryCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  const Blocked blocked;
  gSlots[slot].armed = 0;
  for (const Slot& other : gSlots) {
    if (other.armed) return;
  }
  if (gInstalled) {
    for (int s = 1; s < NSIG; ++s) {
      if (IsEndingSignal(s)) sigaction(s, &gPrevious[s], nullptr);
    }
    gInstalled = false;
  }
}
