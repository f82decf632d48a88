// The POSIX start-up shared by the programs: makes the process safe to run and hands the arguments
// over as UTF-16 text.
#pragma once

#include "text/Text.h"

using EntryRoutine = int (*)(int argumentCount, const WCHAR* const* arguments);

// Returns what run returns for the process's arguments.
int RunWithArguments(int argc, char** argv, EntryRoutine run);

// True when the caller started the process with standard output closed: /dev/null stands in for it,
// and what is written there reaches nobody.
bool StandardOutputWasClosed();
