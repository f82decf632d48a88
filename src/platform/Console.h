// The console in vornbek's own words: lines on standard output and standard error, each written
// natively for every system.
#pragma once

#include <string>

#include "platform/Platform.h"

// Writes text and a newline to standard output. Failures are ignored: a console message is never
// worth losing the file work for.
void WriteConsoleLine(const char* text);

// Writes UTF-16 text and a newline to standard output, or to standard error, in the platform's
// encoding: on POSIX the bytes the text came from.
void WriteTextLine(bool toError, const WCHAR* text);

// True when standard error is a terminal (a console on Windows).
bool ErrorIsTerminal();
// Writes text to standard error as it is, with no newline added. Failures are ignored.
void WriteErrorText(const char* text);
// text as standard error takes it: on POSIX the bytes it came from, on Windows UTF-8.
std::string ToErrorBytes(const WCHAR* text);
// The system's own words, in UTF-8, for one of its error codes (errno, or GetLastError on Windows).
std::string SystemErrorText(int code);
