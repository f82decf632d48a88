// Image memory on POSIX: fresh anonymous pages, which the kernel hands out zeroed, on huge pages
// where the request is large enough to use them.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/Platform.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Below this, a plain allocation is cheaper than a mapping of its own. Under AddressSanitizer every
// image comes from the heap, where the sanitizer watches its bounds.
constexpr DWORD kMappedFrom = kAddressSanitizer ? 0xFFFFFFFF : 1u << 20;

}  // namespace

BYTE* AllocateImageMemory(DWORD size) {
  if (size < kMappedFrom) return static_cast<BYTE*>(std::calloc(size == 0 ? 1 : size, 1));
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // Only advice: without huge pages the memory works the same, just slower to fill and to copy out.
  madvise(memory, size, MADV_HUGEPAGE);
  return static_cast<BYTE*>(memory);
}

void FreeImageMemory(BYTE* memory, DWORD size) {
  if (memory == nullptr) return;
  if (size < kMappedFrom) {
    std::free(memory);
  } else {
    munmap(memory, size);
  }
}
