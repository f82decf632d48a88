// The POSIX entry point of vornbek.
#include "platform/linux/Entry.h"
#include "run/Run.h"

int main(int argc, char** argv) { return RunWithArguments(argc, argv, Run); }
