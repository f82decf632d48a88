// The Windows entry point: the start-up code hands over the UTF-16 arguments as they are. Memory that
// cannot be had, wherever the run asks for it, ends the run with "Memory error" as any failure ends
// it, never in an abort.
#include <new>

#include "programs/Programs.h"
#include "run/Run.h"

int wmain(int argc, wchar_t** argv) {
  try {
    return RunVornbek(argc, argv);
  } catch (const std::bad_alloc&) {
    return EndRunWithoutMemory(/*bannerPrinted=*/true);
  }
}
