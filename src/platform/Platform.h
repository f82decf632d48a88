// The CryptoAPI and the few Win32 types it uses, by their Windows names, for the digest and the
// platform layer alone: on Windows the system's headers (which the Windows layer takes from here,
// with NOMINMAX), elsewhere our own (platform/portable/Win32Api.h), which give them the meaning the
// program relies on. The core's text unit is in text/Text.h; the rest of the seam is in our own
// words: files (Files.h), the console (Console.h) and interrupts (Interrupts.h).
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include "platform/portable/Win32Api.h"
#endif

// Hashes length bytes of data into first and as many of other into second: one call, so that our own
// MD5 runs the two in step, at little more than the cost of one; Windows' provider takes them in turn.
BOOL HashDataPair(HCRYPTHASH first, HCRYPTHASH second, const BYTE* data, const BYTE* other, DWORD length);
