// The entry routine of vornbek-make.
#pragma once

#include "platform/Platform.h"

// Prints the vornbek command that turns ORIGINAL into MODIFIED, or says on standard error why it
// cannot. Returns 0 on success, 2 on a command line that does not say what to do, 1 on any other error.
int RunMake(int argumentCount, const WCHAR* const* arguments);
