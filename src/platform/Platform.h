// The one seam between vornbek and the operating system. The system's code calls the Win32 file
// interface and the CryptoAPI by their own names; on Windows they are the real ones, elsewhere our
// own layer gives them the meaning the program relies on. A few operations of our own sit beside them.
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

// Returns size zero bytes of memory for a file image, or nullptr when memory cannot be had. Large
// requests are backed by huge pages where the system has them: copying a file-sized buffer of small
// pages into a file costs several times more.
BYTE* AllocateImageMemory(DWORD size);
// Gives back what AllocateImageMemory returned for size.
void FreeImageMemory(BYTE* memory, DWORD size);

// Writes text and a newline to standard output. Failures are ignored: a console message is never
// worth losing the file work for.
void WriteConsoleLine(const char* text);

// Writes UTF-16 text and a newline to standard output, or to standard error, in the platform's
// encoding: on POSIX the bytes the text came from.
void WriteTextLine(bool toError, const WCHAR* text);

// Opens a place to write the new content of path. Where the file can be replaced whole (a regular
// file or a new one), this is a new temporary file beside it; a device, a pipe or a folder that
// takes no new file is written directly. expectedSize is the number of bytes that will be written.
// Returns INVALID_HANDLE_VALUE when path cannot be written at all (a folder, a missing folder).
HANDLE CreateReplacementFileW(LPCWSTR path, DWORD expectedSize);

// Makes what was written the content of path: flushes it to disk, closes it (checked) and moves it
// over path. Returns FALSE, with the temporary file removed and path as it was, when any of that
// fails. The handle is closed in every case.
BOOL CommitReplacementFile(HANDLE file);

// Closes the handle and removes the temporary file; path stays as it was.
void AbandonReplacementFile(HANDLE file);
