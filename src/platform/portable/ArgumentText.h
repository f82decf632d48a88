// Lossless conversion between the bytes of POSIX arguments and paths and the UTF-16 text the
// system works on. Valid UTF-8 becomes the same characters; every other byte b becomes the lone code
// unit 0xDC00 + b and converts back to b, so any byte string survives the round trip.
#pragma once

#include <string>
#include <string_view>

std::u16string BytesToUtf16(std::string_view bytes);
// Converts NUL-terminated UTF-16 text back to the bytes it came from.
std::string Utf16ToBytes(const char16_t* text);
