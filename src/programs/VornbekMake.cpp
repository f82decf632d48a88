// vornbek-make as a program of its own: the run of make/ with the page this build carries, its bytes
// written to standard output.
#include "make/MakeRun.h"
#include "platform/Console.h"
#include "programs/BuiltPage.h"
#include "programs/Programs.h"

int RunVornbekMake(int argumentCount, const WCHAR* const* arguments) {
  return RunMake(argumentCount, arguments, {BuiltPageHead(), BuiltPageTail(), WriteOutput});
}
