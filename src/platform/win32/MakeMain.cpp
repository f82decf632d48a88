// The Windows entry point of vornbek-make.
#include "programs/Programs.h"

int wmain(int argc, wchar_t** argv) { return RunVornbekMake(argc, argv); }
