// Times on Windows: the wait until a write is sure to change a file's time, where the file system
// keeps whole seconds.
#include "platform/win32/Handles.h"

void WaitOutCoarseTime(const FILETIME& lastWrite) {
  constexpr std::uint64_t kSecond = 10000000;  // in the 100 ns units of a FILETIME
  const std::uint64_t changed = Join(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime);
  if (changed % kSecond != 0) return;
  const std::uint64_t step = changed % (2 * kSecond) == 0 ? 2 * kSecond : kSecond;
  for (;;) {
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const std::uint64_t now = Join(nowTime.dwHighDateTime, nowTime.dwLowDateTime);
    if (now < changed || now >= changed + step) return;
    Sleep(static_cast<DWORD>((changed + step - now) / 10000 + 1));
  }
}
