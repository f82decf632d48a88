// The entry routine of the system.
#pragma once

#include "text/Text.h"

// Performs one run on the UTF-16 arguments (program path first) and returns the exit status,
// which is 0 on every path: the outcome is in the messages printed.
int Run(int argumentCount, const WCHAR* const* arguments);
