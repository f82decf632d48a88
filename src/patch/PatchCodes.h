// Recognition and application of patch codes.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// Writes every argument that has the form of a patch code and fits inside the image into it, in
// argument order; every other argument is passed over without a word.
void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize);
