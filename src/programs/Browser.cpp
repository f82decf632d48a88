// vornbek-make as the browser's page runs it: the run of make/ without a page to write.
#include "make/MakeRun.h"
#include "programs/Programs.h"

int RunVornbekMakeInBrowser(int argumentCount, const WCHAR* const* arguments) {
  // The page carries no page of its own to write: --html says so.
  return RunMake(argumentCount, arguments, PageOutput{});
}
