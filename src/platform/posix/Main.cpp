// The POSIX entry point of vornbek.
#include "platform/posix/Entry.h"
#include "programs/Programs.h"

int main(int argc, char** argv) { return RunWithArguments(argc, argv, RunVornbek); }
