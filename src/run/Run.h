// The entry routine of the system.
#pragma once

#include "patch/Arguments.h"
#include "text/Text.h"
#include "text/Words.h"

// Performs one run on the line's words, the program path first, of which the first kFixedCount (or
// all, where there are fewer) are at hand by position. Returns the exit status, which is 0 on every
// path: the outcome is in the messages printed.
int Run(const Words& arguments);

// Ends a run that could not have memory it asked for, wherever that was: prints "Memory error",
// after the banner where the run had not printed it yet, and says why where reasons are shown. For
// an entry that catches the failed allocation once the run's objects are gone, which leave nothing
// of theirs behind as on any failure. Returns the exit status, 0 as on every path.
int EndRunWithoutMemory(bool bannerPrinted);
