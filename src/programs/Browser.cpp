// vornbek-make as the page runs it: the run of make/, with --html writing the page it runs in, which
// the page gives, through the page's standard output.
#include "make/MakeRun.h"
#include "platform/Console.h"
#include "programs/Programs.h"

int RunVornbekMakeInBrowser(int argumentCount, const WCHAR* const* arguments, std::string_view pageHead,
                            std::string_view pageTail, void (*formEnd)()) {
  return RunMake(argumentCount, arguments, {pageHead, pageTail, WriteOutput}, formEnd);
}
