// The Windows entry point of vornbek-make.
#include "make/BuiltPage.h"
#include "make/MakeRun.h"
#include "platform/Console.h"

int wmain(int argc, wchar_t** argv) {
  return RunMake(argc, argv, {BuiltPageHead(), BuiltPageTail(), WriteOutput});
}
