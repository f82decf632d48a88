// Conversion of the size and newsize arguments.
#pragma once

#include "platform/FileOffset.h"
#include "text/Text.h"

// Converts text to a file size with automatic base: ASCII white space skipped, one optional sign, 0x
// or 0X for base 16, a leading 0 for base 8, else base 10; digits run to the first character that
// is not one, and the rest is ignored. Text without digits is 0. A value past 64 bits becomes
// 2^64 - 1. A minus sign negates a value of 32 bits modulo 2^32 (-1 is 4294967295, the largest
// 32-bit size), so that every line whose numbers fit in 32 bits means one thing to every reader of
// 32-bit sizes; before a longer value it gives 1. No size is negative.
FileOffset ConvertSize(const WCHAR* text);

// True when the whole of text is read as a number by ConvertSize: at least one digit, and nothing
// after the digits but white space. "bar.txt", "120abc", "0189" and "0x" are not.
bool IsWholeSize(const WCHAR* text);
