// Recognition and application of patch codes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Platform.h"

// One usable patch code: its bytes go to offset and on, inside the new file.
struct PatchCode {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Returns every argument that has the form of a patch code and fits inside a new file of imageSize
// bytes, decoded, in argument order; every other argument is passed over without a word.
std::vector<PatchCode> CollectPatchCodes(int argumentCount, const WCHAR* const* arguments,
                                         std::uint32_t imageSize);

// Writes the part of each code that falls inside the window of count bytes that starts at offset
// windowStart of the new file, in order, so that a later code wins where two overlap.
void ApplyPatchCodes(const std::vector<PatchCode>& codes, std::uint64_t windowStart,
                     std::uint8_t* window, std::uint32_t count);

// Writes every usable patch code into the image of imageSize bytes, in argument order.
void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize);
