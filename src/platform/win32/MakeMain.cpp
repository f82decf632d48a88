// The Windows entry point of vornbek-make.
#include "make/MakeRun.h"

int wmain(int argc, wchar_t** argv) { return RunMake(argc, argv); }
