// The POSIX entry point of vornbek-make.
#include "platform/posix/Entry.h"
#include "programs/Programs.h"

int main(int argc, char** argv) { return RunWithArguments(argc, argv, RunVornbekMake); }
