// Interrupts in vornbek's own words: holding off Ctrl-C and the signals that end a process while a
// write must not be split, each written natively for every system.
#pragma once

// Keeps SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C and Ctrl-Break on Windows) from ending the
// process while it lives; one that came meanwhile takes effect when it ends.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

 private:
  bool held_ = false;
};

// True when an interrupt asked the run to stop and the writer must end it: on Windows a Ctrl-C or
// Ctrl-Break only sets a flag that the writer checks between pieces. On POSIX, signals end the
// process by themselves, and this is always false.
bool InterruptRequested();
// Ends the process as the interrupt would have.
[[noreturn]] void EndAfterInterrupt();
