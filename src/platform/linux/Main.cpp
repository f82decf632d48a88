// The POSIX entry point of vornbek.
#include "platform/posix/Entry.h"
#include "run/Run.h"

int main(int argc, char** argv) { return RunWithArguments(argc, argv, Run); }
