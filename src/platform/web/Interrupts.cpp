// Interrupts in the browser: closing the page ends the Worker at once, between any two of its
// steps, and nothing it wrote is offered before the commit; there is nothing to hold.
#include "platform/Interrupts.h"

#include <cstdlib>

HeldInterrupts::HeldInterrupts() { held_ = false; }

HeldInterrupts::~HeldInterrupts() = default;

bool InterruptRequested() { return false; }

void EndAfterInterrupt() { std::abort(); }
