// Two hashes fed at once, through the system's provider: it has no call that takes both, so one
// after the other.
#include "platform/Platform.h"

BOOL HashDataPair(HCRYPTHASH first, HCRYPTHASH second, const BYTE* data, const BYTE* other, DWORD length) {
  return CryptHashData(first, data, length, /*dwFlags=*/0) && CryptHashData(second, other, length, /*dwFlags=*/0);
}
