// Signal handlers that remove the files of a write in progress.
#include "platform/posix/TemporaryCleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kSlots = 2;

struct Slot {
  volatile sig_atomic_t armed = 0;
  int folder = -1;
  char name[256] = {};  // one file name, never a path: a name is at most 255 bytes
  bool onlyWhileEmpty = false;
  struct stat emptyFile {};
};

Slot gSlots[kSlots];
struct sigaction gPrevious[NSIG];
bool gInstalled = false;

extern "C" void RemoveFilesAndEnd(int signalNumber) {
  for (Slot& slot : gSlots) {
    if (slot.armed && (!slot.onlyWhileEmpty || StillEmpty(slot.folder, slot.name, slot.emptyFile))) {
      unlinkat(slot.folder, slot.name, 0);
    }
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

bool StillEmpty(int folder, const char* name, const struct stat& emptyFile) {
  struct stat now;  // fstatat may be called from a signal handler
  return fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == emptyFile.st_dev &&
         now.st_ino == emptyFile.st_ino && now.st_size == 0;
}

int ArmTemporaryCleanup(int folder, const char* name, const struct stat* emptyFile) {
  if (std::strlen(name) >= sizeof gSlots[0].name) return -1;
  const Blocked blocked;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = gSlots[i];
    if (slot.armed) continue;
    slot.folder = folder;
    std::strcpy(slot.name, name);
    slot.onlyWhileEmpty = emptyFile != nullptr;
    if (emptyFile != nullptr) slot.emptyFile = *emptyFile;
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
