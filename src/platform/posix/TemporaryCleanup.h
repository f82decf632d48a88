// Removal of files of ours that must not outlive the run when SIGINT, SIGTERM, SIGHUP, SIGQUIT or
// another catchable signal ends it. It stays for file systems that make no anonymous file, where
// the new file has a hidden name from the start, and for the list of signals a write holds.
#pragma once

#include <signal.h>

// True for the signals that end the process by default and can be caught: the ones a write must
// hold off, or clean up after. The fault signals (SIGSEGV, SIGABRT and the like) count too: another
// program may send them, and held, they wait like the rest; a fault of our own is not held by the
// system, and still removes our file on its way out. SIGKILL and SIGSTOP cannot be caught; SIGPIPE
// and SIGXFSZ are ignored from the start.
inline bool IsEndingSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: case SIGTERM: case SIGHUP: case SIGQUIT: case SIGXCPU: case SIGALRM:
    case SIGUSR1: case SIGUSR2: case SIGVTALRM: case SIGPROF:
    case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE: case SIGILL: case SIGSEGV: case SIGSYS:
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGIO
    case SIGIO:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return true;
    default:
      // The real-time signals the C library leaves to programs; those below SIGRTMIN are its own.
      return signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX;
  }
}

// Adds every ending signal to set.
inline void AddEndingSignals(sigset_t* set) {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (IsEndingSignal(signalNumber)) sigaddset(set, signalNumber);
  }
}

// From now until the matching DisarmTemporaryCleanup, those signals remove name in folder and then
// end the process as they would have. Signals the caller ignores stay ignored. Returns a slot to
// disarm, or -1 when no slot is free (one file at a time).
int ArmTemporaryCleanup(int folder, const char* name);
void DisarmTemporaryCleanup(int slot);
