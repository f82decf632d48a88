// The text the program holds: an argument, a path, a line to print, as UTF-16 code units.
#pragma once

#include <string>

#include "platform/Platform.h"

// UTF-16 text as the program holds it. On POSIX a byte of a name that is not UTF-8 is the lone code
// unit 0xDC00 + byte (platform/portable/ArgumentText.h).
using Text = std::basic_string<WCHAR>;
