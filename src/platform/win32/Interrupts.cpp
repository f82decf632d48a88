// Interrupts on Windows: what Ctrl-C and Ctrl-Break do while a write must not be split.
#include "platform/Interrupts.h"

#include <atomic>

#include "platform/Platform.h"

namespace {

// A Ctrl-C or Ctrl-Break came. Set by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> gInterruptRequested{false};
// How many HeldInterrupts live now. While any does, the handler leaves the ending to the writer.
std::atomic<int> gHeld{0};

BOOL WINAPI OnConsoleControl(DWORD controlType) {
  // Closing the console, logging off and shutting down end the process as they always do.
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  // The request is stored before gHeld is read, and ~HeldInterrupts lowers gHeld before it reads
  // the request: one of the two always sees the other, so a Ctrl-C is never lost.
  gInterruptRequested.store(true);
  // FALSE: nothing is held, and the default handler ends the process at once.
  return gHeld.load() > 0 ? TRUE : FALSE;
}

void InstallControlHandler() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleControl, /*Add=*/TRUE) != FALSE;
  static_cast<void>(installed);
}

}  // namespace

HeldInterrupts::HeldInterrupts() {
  InstallControlHandler();
  gHeld.fetch_add(1);
  held_ = true;
}

HeldInterrupts::~HeldInterrupts() {
  if (held_ && gHeld.fetch_sub(1) == 1 && gInterruptRequested.load()) EndAfterInterrupt();
}

bool InterruptRequested() { return gInterruptRequested.load(); }

void EndAfterInterrupt() { ExitProcess(STATUS_CONTROL_C_EXIT); }
