// vornbek: the run sequence, as every platform's entry starts it.
#include "programs/Programs.h"
#include "run/Run.h"

int RunVornbek(int argumentCount, const WCHAR* const* arguments) { return Run(Words(argumentCount, arguments)); }

int RunVornbek(const Words& arguments) { return Run(arguments); }
