// The platform's own types and the CryptoAPI, by their Windows names: on Windows the real ones,
// elsewhere our own (platform/portable/Win32Api.h), which give them the meaning the program relies
// on. The rest of the seam is in our own words: files (Files.h), the console (Console.h) and
// interrupts (Interrupts.h).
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
