// The programs that each platform's entry calls, each on arguments in the core's form (UTF-16 texts,
// the program's name first), returning the process's exit status.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "text/Words.h"

// vornbek: patches a file as its command line says.
int RunVornbek(int argumentCount, const WCHAR* const* arguments);
// The same on words that may be read one at a time past the first few (see Words).
int RunVornbek(const Words& arguments);
// vornbek-make, carrying the page that --html writes (none in a build without it), writing to
// standard output.
int RunVornbekMake(int argumentCount, const WCHAR* const* arguments);
// vornbek-make inside the page. The WebAssembly core cannot carry the page it runs in, so the page
// gives its own text for --html, split where the built-in object goes; without it --html says the
// build has no page. Without --cmd and --html it makes both forms of the line in one reading of the
// files, calling formEnd after each.
int RunVornbekMakeInBrowser(int argumentCount, const WCHAR* const* arguments, std::string_view pageHead,
                            std::string_view pageTail, void (*formEnd)());

// How the page gives the core a line's words: as the text pasted into its box (read as
// ReadPastedLine reads it), as one line of a set (as ReadSetText reads it), or as words already
// apart, each ended by a NUL (PackedWords), as a page with a patch built in holds them. Each in UTF-8.
enum class LineForm { kPasted = 0, kSetLine = 1, kPacked = 2 };

// vornbek on a line of the page, in form. A line that does not split as the page was told it does
// runs no vornbek: -1.
int RunVornbekLine(std::string_view line, LineForm form);
// What the page asks of a line before it runs it, as JSON (see Browser.cpp): its first words and
// what they hold, or why it is not one command.
std::string ReadLineAnswer(std::string_view line, LineForm form);
// What the page asks of a set before it reads a byte of a file, as JSON (see Browser.cpp): its lines
// and their paths, or why the set cannot be applied.
std::string ReadSetAnswer(std::string_view set);
