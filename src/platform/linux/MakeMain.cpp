// The POSIX entry point of vornbek-make.
#include "make/MakeRun.h"
#include "platform/linux/Entry.h"

int main(int argc, char** argv) { return RunWithArguments(argc, argv, RunMake); }
