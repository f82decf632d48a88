// The Windows entry point: the start-up code hands over the UTF-16 arguments as they are.
#include "programs/Programs.h"

int wmain(int argc, wchar_t** argv) { return RunVornbek(argc, argv); }
