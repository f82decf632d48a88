// The POSIX entry point of vornbek-make.
#include "make/BuiltPage.h"
#include "make/MakeRun.h"
#include "platform/Console.h"
#include "platform/posix/Entry.h"

int main(int argc, char** argv) {
  return RunWithArguments(argc, argv, [](int argumentCount, const WCHAR* const* arguments) {
    // RunMake takes the arguments together with the built page's head, its tail and WriteOutput,
    // passed as one braced argument.
    return RunMake(argumentCount, arguments, {BuiltPageHead(), BuiltPageTail(), WriteOutput});
  });
}
