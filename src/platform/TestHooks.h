// Ways for tests to reach inside the platform layer of systems without Windows (the portable digest,
// the Linux files and console): failures on purpose, the console captured. Only the testing build of
// the platform layer has them; the program itself never calls these.
#pragma once

#include <string>

#include "platform/Platform.h"

enum class CryptCall { kAcquireContext, kCreateHash, kHashData, kGetHashParam };

// Makes the nth call of that kind from now on (counting from 1) fail, and the times - 1 such calls
// after it. For kGetHashParam only the calls that ask for param are counted. One kind is armed at a
// time.
void FailCryptCallForTesting(CryptCall call, int nth, DWORD param = 0, int times = 1);
void ClearCryptFailureForTesting();
// Provider and hash handles acquired and not yet released.
int LiveCryptHandlesForTesting();

// Sends console lines to sink instead of standard output; nullptr restores standard output.
void CaptureConsoleForTesting(std::string* sink);

// From now on, no new file can be made beside a destination, as in a folder that takes none: the
// direct paths run. false restores the usual behaviour.
void RefuseNewFilesForTesting(bool refuse);
// Makes the destination's direct writes (WriteAt, SetLength, Flush) fail, the nth from now on
// (counting from 1) and the times - 1 after it; times 0 clears.
void FailDestinationWritesForTesting(int nth, int times);
// Makes the destination's close after a direct write fail, once the descriptor is gone, as a late
// error from the disk would; false restores the usual behaviour.
void FailDestinationCloseForTesting(bool fail);
