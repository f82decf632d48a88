// The entry routine of the system.
#pragma once

#include "text/Text.h"

// The line's arguments by position, the program path being 0; patch codes follow the destination.
enum ArgumentPosition { kSource = 1, kSize, kHash, kNewSize, kDestination, kFixedCount };

// Performs one run on the UTF-16 arguments (program path first) and returns the exit status,
// which is 0 on every path: the outcome is in the messages printed.
int Run(int argumentCount, const WCHAR* const* arguments);
