// The one type for a file's size and an offset in it, above the file layer and below it: 64-bit on
// every build, the 32-bit one included.
#pragma once

#include <cstdint>

using FileOffset = std::uint64_t;
