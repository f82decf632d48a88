// The file image: the source's size, the zero-filled image, the load and the destination write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Platform.h"

// Returns the full size of the file at path, or 0 when it cannot be opened as a regular file. The
// size is not cut to 32 bits: a file of 4 GiB or more matches no 32-bit size.
std::uint64_t ProbeFileSize(const WCHAR* path);

struct FreeImage {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using Image = std::unique_ptr<std::uint8_t[], FreeImage>;

// Returns imageSize zero bytes (a valid buffer even for 0), or none when memory cannot be had.
Image AllocateImage(std::uint32_t imageSize);

// Returns true when the file at path held exactly count bytes, all of which are now in buffer.
bool ReadFileExact(const WCHAR* path, std::uint32_t count, std::uint8_t* buffer);

// Returns true when path now holds exactly the imageSize bytes of image. On false, path is as it was.
bool WriteImage(const WCHAR* path, const std::uint8_t* image, std::uint32_t imageSize);
