// Removal of files of ours that must not outlive the run when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends it.
#pragma once

#include <signal.h>
#include <sys/stat.h>

// The signals that end the process and can be caught: the ones a write must hold off, or clean up
// after. SIGKILL and SIGSTOP cannot be caught; SIGPIPE and SIGXFSZ are ignored from the start.
inline constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXCPU,
                                         SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

// From now until the matching DisarmTemporaryCleanup, those signals remove name in folder and then
// end the process as they would have. Signals the caller ignores stay ignored. With emptyFile, the
// name is removed only while it still leads to that file and the file is still empty: another
// program may have written to it since. Returns a slot to disarm, or -1 when no slot is free (two
// files at most).
int ArmTemporaryCleanup(int folder, const char* name, const struct stat* emptyFile = nullptr);
// True when name in folder still leads to the file emptyFile describes, and that file is still empty.
// Safe to call from a signal handler.
bool StillEmpty(int folder, const char* name, const struct stat& emptyFile);
void DisarmTemporaryCleanup(int slot);
