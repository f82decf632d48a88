// Image memory on Windows: a zeroed allocation from the C runtime.
#include <cstdlib>

#include "platform/Platform.h"

BYTE* AllocateImageMemory(DWORD size) { return static_cast<BYTE*>(std::calloc(size == 0 ? 1 : size, 1)); }

void FreeImageMemory(BYTE* memory, DWORD /*size*/) { std::free(memory); }
