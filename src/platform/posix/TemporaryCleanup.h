// Removal of the temporary file when SIGINT, SIGTERM or SIGHUP ends the run while it exists.
#pragma once

// From now until DisarmTemporaryCleanup, those signals remove path and then end the process as
// they would have. Signals the caller ignores stay ignored.
void ArmTemporaryCleanup(const char* path);
void DisarmTemporaryCleanup();
