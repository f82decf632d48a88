// Removal of files of ours that must not outlive the run when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends it.
#pragma once

// From now until the matching DisarmTemporaryCleanup, those signals remove name in folder and then
// end the process as they would have. Signals the caller ignores stay ignored. Returns a slot to
// disarm, or -1 when no slot is free (two files at most).
int ArmTemporaryCleanup(int folder, const char* name);
void DisarmTemporaryCleanup(int slot);
