// The program's own ASCII words (a message, an option, a line's fixed parts) as Text, the UTF-16 that
// names and paths are held in, to be joined with them.
#pragma once

#include <string_view>

#include "text/Text.h"

// Returns text as Text, each byte one code unit: for ASCII text alone, since it reads no UTF-8.
inline Text Ascii(std::string_view text) { return Text(text.begin(), text.end()); }

// Appends text to out as Ascii makes it.
inline void AppendAscii(Text& out, std::string_view text) { out.append(text.begin(), text.end()); }
