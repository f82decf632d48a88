// The POSIX entry point of vornbek. Memory that cannot be had, wherever the run asks for it, ends the
// run with "Memory error" as any failure ends it, never in an abort.
#include <new>

#include "platform/posix/Entry.h"
#include "programs/Programs.h"
#include "run/Run.h"

namespace {

bool gRunStarted = false;  // the arguments are text and the run has begun, its banner first

int RunVornbekOnText(int argumentCount, const WCHAR* const* arguments) {
  gRunStarted = true;
  return RunVornbek(argumentCount, arguments);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunWithArguments(argc, argv, RunVornbekOnText);
  } catch (const std::bad_alloc&) {
    return EndRunWithoutMemory(/*bannerPrinted=*/gRunStarted);
  }
}
