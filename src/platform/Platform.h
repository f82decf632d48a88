// The one seam between vornbek and the operating system. The digest calls the CryptoAPI by its own
// names; on Windows it is the real one, elsewhere our own layer gives it the meaning the program
// relies on. Files are reached through our own operations (platform/Files.h), and the console here.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include "platform/posix/Win32Api.h"
#endif

// Writes text and a newline to standard output. Failures are ignored: a console message is never
// worth losing the file work for.
void WriteConsoleLine(const char* text);

// Writes UTF-16 text and a newline to standard output, or to standard error, in the platform's
// encoding: on POSIX the bytes the text came from.
void WriteTextLine(bool toError, const WCHAR* text);
