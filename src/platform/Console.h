// The console in vornbek's own words: lines on standard output and standard error, each written
// natively for every system.
#pragma once

#include <cstddef>
#include <string>

#include "text/Text.h"

// Writes text and a newline to standard output. Failures are ignored: a console message is never
// worth losing the file work for.
void WriteConsoleLine(const char* text);

// Writes UTF-16 text and a newline to standard output, or to standard error, in the platform's
// encoding: on POSIX the bytes the text came from.
void WriteTextLine(bool toError, const WCHAR* text);

// True once a line or bytes meant for standard output did not all get there (a full disk, a closed
// output): for a program whose output is the work, such as a set, that is a failure to say.
bool OutputLost();

// Writes count bytes to standard output as they are, nothing added or converted, a console too.
// Returns false when not all of them got there, and always in the browser, which shows only lines.
bool WriteOutput(const char* bytes, std::size_t count);

// The longest line the system runs as one command, for a program that prints one to be run.
struct CommandLineLimit {
  std::size_t longest;  // in the units CommandLineLength counts
  const char* unit;     // those units' name in a message: "characters" or "bytes"
};

// Returns the limit on a command line: on Windows the 32,766 characters of a process's command
// line; on POSIX what a shell takes as the one argument of `sh -c LINE`, even with the line's newline
// (on Linux 32 pages less that newline and the closing NUL: 131,070 bytes with 4 KiB pages), and
// never more than half of what one argument list may hold (sysconf(_SC_ARG_MAX)), which leaves the
// rest for the environment and the pointers to the line's words when the shell runs them.
CommandLineLimit LongestCommandLine();

// Returns text's length as the system counts a command line: UTF-16 code units on Windows, and on
// POSIX the bytes that WriteTextLine writes.
std::size_t CommandLineLength(const WCHAR* text);

// True when standard error is a terminal (a console on Windows).
bool ErrorIsTerminal();
// Writes text to standard error as it is, with no newline added. Failures are ignored.
void WriteErrorText(const char* text);
// text as standard error takes it: on POSIX the bytes it came from, on Windows UTF-8.
std::string ToErrorBytes(const WCHAR* text);
// The text that ToErrorBytes made bytes of: on POSIX lossless (a byte that is not UTF-8 comes back as
// 0xDC00 + byte), on Windows from UTF-8.
std::basic_string<WCHAR> FromErrorBytes(const std::string& bytes);
// The system's own words, in UTF-8, for one of its error codes (errno, or GetLastError on Windows).
std::string SystemErrorText(int code);
